// SPDX-License-Identifier: Apache-2.0
// The alert hooks' pieces without Qt: their lines of tessaly.conf, the addresses logs and
// metrics may show, and the hook families of the metrics text.
#include <gtest/gtest.h>

#include <cmath>

#include "exposition_parser.h"
#include "meter/monitoring/hook_config.h"
#include "meter/monitoring/hook_metrics.h"
#include "meter/monitoring/hook_payload.h"

using namespace tessaly::meter;
using namespace tessaly::meter::net;
using tessaly::meter::net::test::ParseExposition;

TEST(HookAddresses, OnlySchemeHostAndPortAreShown) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"http://user:secret@Hooks.Example/token/abc?key=1", "http://hooks.example:80/"},
        {"https://hooks.example/x", "https://hooks.example:443/"},
        {"https://a:b@c@hooks.example:08443#frag", "https://hooks.example:8443/"},
        {"http://[::1]:9000/p", "http://[::1]:9000/"},
        {"http://127.0.0.1:1?q", "http://127.0.0.1:1/"},
    };
    for (auto [url, origin] : cases) {
        EXPECT_TRUE(ParseWebhookUrl(url).value) << url;
        EXPECT_EQ(WebhookOrigin(url), origin) << url;
    }
    // Refused, and the error repeats nothing of the address.
    for (const char* bad :
         {"file:///etc/passwd", "ftp://x/", "http://", "http:///x", "http://a b/",
          "http://user:pa/ss@host/", "http://host:0/", "http://host:65536/", "http://host:8o/",
          "http://[::1/", "http://[zz]/", "http://u:secret@/x"}) {
        Parsed<std::string> got = ParseWebhookUrl(bad);
        EXPECT_FALSE(got.value) << bad;
        EXPECT_EQ(got.error.find("ss@"), std::string::npos) << got.error;
        EXPECT_EQ(got.error.find("secret"), std::string::npos) << got.error;
    }
}

TEST(HookConfig, ReadsTheTimeoutAndBoundsEachKindOfHook) {
    std::string text = "exec_timeout = 2.5\nexec = /bin/true\nexec = 'open\n";
    for (int i = 0; i < 33824; ++i)
        text += "webhook = http://127.0.0.1:9/" + std::to_string(i) + "\n";
    for (int i = 0; i < 40; ++i)
        text += "exec = /usr/bin/hook" + std::to_string(i) + " --token s3cr3t\n";
    text += "webhook = http://user:secret@/x\n";
    ConfFile conf = ParseConf(text);
    std::vector<ConfError> errors;
    AlertHookConfig config = ReadAlertHookConfig(conf.global, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(config.execTimeoutMs, 2500);
    CheckedHooks hooks = CheckAlertHooks(config, errors);
    ASSERT_EQ(hooks.urls.size(), 32u);
    EXPECT_EQ(hooks.urls.back(), "http://127.0.0.1:9/31");
    ASSERT_EQ(hooks.commands.size(), 32u);
    EXPECT_EQ(hooks.commands.front(), std::vector<std::string>{"/bin/true"});
    EXPECT_EQ(hooks.commands.back().front(), "/usr/bin/hook30");
    // The unterminated quote, one line for the webhooks beyond 32, one for the execs.
    ASSERT_EQ(errors.size(), 3u);
    std::vector<std::string> shown;
    for (const ConfError& e : errors)
        shown.push_back(FormatConfError(e));
    EXPECT_EQ(shown[0], "tessaly.conf:3: exec: unterminated ' (left out)");
    EXPECT_EQ(shown[1], "tessaly.conf:36: at most 32 webhook lines are used; this one and the "
                        "33792 after it are left out");
    EXPECT_EQ(shown[2], "tessaly.conf:33859: at most 32 exec lines are used; this one and the "
                        "8 after it are left out");
    for (const std::string& s : shown)
        EXPECT_EQ(s.find("s3cr3t"), std::string::npos) << s;

    struct Case {
        const char* value;
        int wantMs;
        bool error;
    };
    for (const Case& c : std::vector<Case>{{"10", 10000, false},
                                           {"0.1", 100, false},
                                           {"86400", 86400000, false},
                                           {"0", kDefaultExecTimeoutMs, true},
                                           {"-1", kDefaultExecTimeoutMs, true},
                                           {"1e9", kDefaultExecTimeoutMs, true},
                                           {"nan", kDefaultExecTimeoutMs, true},
                                           {"5 s", kDefaultExecTimeoutMs, true},
                                           {"", kDefaultExecTimeoutMs, true}}) {
        std::vector<ConfError> e;
        AlertHookConfig got =
            ReadAlertHookConfig(ParseConf(std::string("\nexec_timeout = ") + c.value).global, e);
        EXPECT_EQ(got.execTimeoutMs, c.wantMs) << c.value;
        ASSERT_EQ(e.size(), c.error ? 1u : 0u) << c.value;
        if (c.error) {
            EXPECT_EQ(e[0].line, 2);
        }
    }
}

TEST(HookMetrics, EachAddressAndProgramHasItsSeries) {
    HookStats stats;
    WebhookStats a;
    a.index = 1;
    a.address = "https://hooks.example:443/";
    a.delivered = 3;
    a.failed = 4;
    a.givenUp = 1;
    a.dropped = 2;
    a.queued = 5;
    for (double s : {0.04, 0.3, 0.3, 12.0})
        a.deliverySeconds.Add(s);
    WebhookStats b = a;
    b.index = 2; // the same address with another token: a series of its own
    b.delivered = 7;
    b.deliverySeconds = {};
    stats.webhooks = {a, b};
    ExecHookStats e;
    e.index = 1;
    e.program = "notify \"x\"";
    e.started = 9;
    e.failedToStart = 1;
    e.exitedNonZero = 2;
    e.killed = 3;
    e.dropped = 4;
    e.queued = 6;
    e.running = true;
    stats.execs = {e};

    ExpositionBuilder builder;
    AddHookMetrics(builder, {{"meter", "2"}}, stats);
    const auto parsed = ParseExposition(builder.Text());
    ASSERT_EQ(parsed.error, "") << builder.Text();
    const std::map<std::string, std::string> one = {{"index", "1"}, {"webhook", a.address}};
    EXPECT_EQ(parsed.Value("tessaly_webhooks_delivered_total", one), 3);
    EXPECT_EQ(parsed.Value("tessaly_webhooks_delivered_total", {{"index", "2"}}), 7);
    EXPECT_EQ(parsed.Value("tessaly_webhooks_failed_total", one), 4);
    EXPECT_EQ(parsed.Value("tessaly_webhooks_given_up_total", one), 1);
    EXPECT_EQ(parsed.Value("tessaly_webhooks_dropped_total", one), 2);
    EXPECT_EQ(parsed.Value("tessaly_webhooks_queued", one), 5);
    EXPECT_EQ(parsed.types.at("tessaly_webhook_delivery_seconds"), "histogram");
    struct Bucket {
        const char* le;
        double want;
    };
    for (const Bucket& k : std::vector<Bucket>{
             {"0.05", 1}, {"0.25", 1}, {"0.5", 3}, {"10", 3}, {"30", 4}, {"+Inf", 4}}) {
        auto labels = one;
        labels["le"] = k.le;
        EXPECT_EQ(parsed.Value("tessaly_webhook_delivery_seconds_bucket", labels), k.want) << k.le;
    }
    EXPECT_NEAR(parsed.Value("tessaly_webhook_delivery_seconds_sum", one), 12.64, 1e-9);
    EXPECT_EQ(parsed.Value("tessaly_webhook_delivery_seconds_count", one), 4);
    const std::map<std::string, std::string> hook = {
        {"meter", "2"}, {"index", "1"}, {"program", "notify \"x\""}};
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_started_total", hook), 9);
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_start_failures_total", hook), 1);
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_exited_nonzero_total", hook), 2);
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_killed_total", hook), 3);
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_dropped_total", hook), 4);
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_queued", hook), 6);
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_running", hook), 1);
}
