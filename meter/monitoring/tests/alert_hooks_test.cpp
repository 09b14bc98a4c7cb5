// SPDX-License-Identifier: Apache-2.0
// Webhooks against loopback receivers and hook programs run for real.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

#include "event_loop.h"
#include "hook_receiver.h"
#include "meter/monitoring/alert_hooks.h"
#include "meter/monitoring/event_makers.h"
#include "tests/support/temp_folder.h"

using namespace tessaly::meter::net;
using namespace tessaly::meter::net::test;
using namespace tessaly::meter::events;
namespace fs = std::filesystem;

namespace {

EventRecord Change(uint64_t number, const char* from, const char* to, double level = -40.5) {
    EventDraft d = AlertStateChangedEvent(from, to, level, 1500);
    return EventRecord{number, 1781234567890, d.kind, d.fields};
}

MeterIdentity Identity() {
    return MeterIdentity{3, "Tessaly 3", "HOST (Cam 1)", "rack7"};
}

WebhookOptions Fast() {
    WebhookOptions o;
    o.timeoutMs = 5000;
    o.backoffMs = {50, 50};
    return o;
}

using tessaly::test::TempFolder;

std::map<std::string, std::string> ReadEnvFile(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && line.starts_with("TESSALY_"))
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

} // namespace

TEST(HookPayload, SplitsCommandLinesWithoutAShell) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        std::optional<Words> want;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/notify  --to ops", Words{"/usr/bin/notify", "--to", "ops"}},
        {"prog 'a b' \"c d\" e\\ f", Words{"prog", "a b", "c d", "e f"}},
        {"prog '$HOME;rm -rf /' `x` >out", Words{"prog", "$HOME;rm -rf /", "`x`", ">out"}},
        {R"(prog "say \"hi\" \\ \n")", Words{"prog", R"(say "hi" \ \n)"}},
        {"prog 'it'\"'\"'s' ''", Words{"prog", "it's", ""}},
        {"\tprog\t", Words{"prog"}},
        {"prog 'open", std::nullopt},
        {"prog \"open", std::nullopt},
        {"prog \\", std::nullopt},
        {"   ", std::nullopt},
        {"'' arg", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = SplitCommandLine(c.text);
        EXPECT_EQ(got.value, c.want) << c.text;
        EXPECT_EQ(got.error.empty(), c.want.has_value()) << c.text;
    }
}

TEST(HookPayload, WebhookBodyIsTheEventWithTheMeter) {
    EXPECT_EQ(
        WebhookBody(Change(9, "ok", "no_audio"), Identity()),
        R"j({"idempotency_key":"9","meter":{"number":3,"title":"Tessaly 3",)j"
        R"j("source":"HOST (Cam 1)","host":"rack7"},)j"
        R"("event":{"number":9,"time":"2026-06-12T03:22:47.890Z","kind":"alert_state_changed",)"
        R"("details":{"from":"ok","to":"no_audio","level_dbu":-40.5,"previous_lasted_ms":1500}}})");
    // With the run known, the key is unique across runs, and the run is in the body.
    EventRecord record = Change(9, "ok", "no_audio");
    record.identity = std::make_shared<const RunIdentity>(RunIdentity{"5eed", 3, "rack7"});
    const std::string body = WebhookBody(record, Identity());
    EXPECT_TRUE(body.starts_with(R"({"idempotency_key":"5eed-9","meter":{)")) << body;
    EXPECT_NE(body.find(R"("host":"rack7","run":"5eed"},"event":)"), std::string::npos) << body;
    EXPECT_EQ(IdempotencyKeyOfBody(body), "5eed-9");
    EXPECT_EQ(IdempotencyKeyOfBody(R"({"meter":{"idempotency_key":"x"}})"), "");
}

TEST(Webhooks, EachStateChangeArrivesOnceInOrder) {
    HookReceiver receiver(200);
    AlertHooks hooks({{receiver.Url()}, {}}, Identity, {}, Fast());
    const std::vector<std::pair<const char*, const char*>> changes = {
        {"no_source", "ok"}, {"ok", "no_audio"}, {"no_audio", "ok"}, {"ok", "high_audio"}};
    uint64_t n = 0;
    for (auto [from, to] : changes)
        hooks.OnEvent(Change(++n, from, to));
    hooks.OnEvent(EventRecord{99, 0, EventKind::RelaySwitched, {}}); // not an alarm change
    ASSERT_TRUE(SpinUntil([&] { return hooks.Webhooks().Delivered() == 4; }));
    ASSERT_EQ(receiver.received.size(), 4u);
    const WebhookStats stats = hooks.Stats().webhooks.at(0);
    EXPECT_EQ(stats.address, "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/");
    EXPECT_EQ(stats.deliverySeconds.count, 4u);
    EXPECT_EQ(stats.failed, 0u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(receiver.received[i].head.starts_with("POST /hook HTTP/1.1"))
            << receiver.received[i].head;
        EXPECT_NE(receiver.received[i].head.find("application/json"), std::string::npos);
        EXPECT_NE(
            receiver.received[i].head.find("Idempotency-Key: " + std::to_string(i + 1) + "\r\n"),
            std::string::npos)
            << receiver.received[i].head;
        EXPECT_EQ(receiver.received[i].body,
                  WebhookBody(Change(i + 1, changes[i].first, changes[i].second), Identity()));
    }
    SpinUntil([] { return false; }, 200);
    EXPECT_EQ(receiver.received.size(), 4u);
}

TEST(Webhooks, PictureConditionsArePostedAndRunLikeAlarms) {
    HookReceiver receiver(200);
    TempFolder tmp;
    const fs::path out = tmp.Path() / "env.txt";
    AlertHooks hooks({{receiver.Url()}, {"/bin/sh -c 'env > \"$0\"' " + out.string()}}, Identity,
                     {}, Fast());
    const EventDraft set = VideoConditionEvent(EventKind::VideoFrozen, true, "HOST (Cam 1)");
    const EventDraft clear =
        VideoConditionEvent(EventKind::VideoFrozen, false, "HOST (Cam 1)", 2280);
    hooks.OnEvent(EventRecord{7, 1781234567890, set.kind, set.fields});
    ASSERT_TRUE(SpinUntil([&] { return hooks.Programs().Running() == 0 && fs::exists(out); }));
    hooks.OnEvent(EventRecord{8, 1781234569890, clear.kind, clear.fields});
    ASSERT_TRUE(SpinUntil([&] { return hooks.Webhooks().Delivered() == 2; }));
    EXPECT_NE(receiver.received[0].body.find(R"("kind":"video_frozen")"), std::string::npos);
    EXPECT_NE(receiver.received[0].body.find(R"x("source":"HOST (Cam 1)","state":"set")x"),
              std::string::npos)
        << receiver.received[0].body;
    EXPECT_NE(receiver.received[1].body.find(R"("state":"clear","lasted_ms":2280)"),
              std::string::npos)
        << receiver.received[1].body;
    ASSERT_TRUE(SpinUntil([&] { return hooks.Programs().Running() == 0; }));
    EXPECT_NE(ReadEnvFile(out)["TESSALY_EVENT"].find(R"("kind":"video_frozen")"),
              std::string::npos);
}

TEST(Webhooks, AFailingReceiverIsTriedThreeTimesAndAHangingOneHoldsUpOnlyItself) {
    HookReceiver failing(500), hanging(0), good(204);
    std::vector<std::string> reports;
    WebhookOptions o = Fast();
    o.timeoutMs = 1500;
    o.queueLimit = 2;
    WebhookSender sender({failing.Url(), hanging.Url(), good.Url()}, o,
                         [&](const std::string& r) { reports.push_back(r); });
    for (int i = 1; i <= 5; ++i)
        sender.Post("{\"n\":" + std::to_string(i) + "}");

    // The good receiver gets what its own queue kept, in order, while the hanging one
    // still holds its first request.
    ASSERT_TRUE(SpinUntil([&] { return good.received.size() == 2; }, 5000));
    EXPECT_EQ(hanging.received.size(), 1u);
    EXPECT_EQ(good.received[0].body, "{\"n\":1}");
    EXPECT_EQ(good.received[1].body, "{\"n\":5}");

    // Each of the three queues kept two of five; the failing one gives each up after three tries.
    EXPECT_EQ(sender.Dropped(), 9u);
    ASSERT_TRUE(SpinUntil([&] { return sender.Idle(); }, 20000));
    EXPECT_EQ(failing.received.size(), 6u);
    EXPECT_EQ(hanging.received.size(), 6u);
    EXPECT_EQ(sender.GivenUp(), 4u);
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_NE(reports.front().find("answered 500"), std::string::npos) << reports.front();
    std::vector<WebhookStats> stats = sender.Stats();
    ASSERT_EQ(stats.size(), 3u);
    for (const WebhookStats& s : stats)
        EXPECT_EQ(s.dropped, 3u) << s.address;
    EXPECT_EQ(stats[0].failed, 6u);
    EXPECT_EQ(stats[1].failed, 6u);
    EXPECT_EQ(stats[2].delivered, 2u);
}

TEST(Webhooks, AnEndlessAnswerIsCutShortAndJudgedByItsStatus) {
    EndlessReceiver ok(200), failing(503);
    std::vector<std::string> reports;
    WebhookOptions o = Fast();
    WebhookSender sender({ok.Url(), failing.Url()}, o,
                         [&](const std::string& r) { reports.push_back(r); });
    sender.Post("{\"n\":1}");
    sender.Post("{\"n\":2}");
    const bool idle = SpinUntil([&] { return sender.Idle(); }, 20000);
    std::vector<WebhookStats> stats = sender.Stats();
    for (const WebhookStats& s : stats)
        std::printf("%s delivered %llu failed %llu given up %llu queued %zu\n", s.address.c_str(),
                    (unsigned long long)s.delivered, (unsigned long long)s.failed,
                    (unsigned long long)s.givenUp, s.queued);
    ASSERT_TRUE(idle);
    EXPECT_EQ(stats[0].delivered, 2u);
    EXPECT_EQ(stats[0].failed, 0u);
    EXPECT_EQ(ok.requests, 2);
    EXPECT_EQ(stats[1].delivered, 0u);
    EXPECT_EQ(stats[1].givenUp, 2u);
    EXPECT_EQ(failing.requests, 6);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("answered 503"), std::string::npos) << reports[0];
    // Each answer was read up to 64 KiB and let go: what the receivers could send is
    // the socket buffers' worth, not the gigabytes of five seconds.
    const uint64_t sent = ok.bytesSent + failing.bytesSent;
    const int requests = ok.requests + failing.requests;
    std::printf("endless answers: %d requests, %.1f MiB taken in all\n", requests,
                double(sent) / (1 << 20));
    EXPECT_LT(sent / uint64_t(requests), uint64_t(16) << 20) << sent;
}

TEST(Webhooks, ARedirectIsNotADeliveryAndIsNotFollowed) {
    HookReceiver elsewhere(200);
    std::vector<std::unique_ptr<HookReceiver>> redirecting;
    std::vector<std::string> urls;
    const std::vector<int> codes = {301, 302, 303, 307, 308};
    for (int code : codes) {
        redirecting.push_back(std::make_unique<HookReceiver>(
            code, "Location: http://user:pw@127.0.0.1:" + std::to_string(elsewhere.Port()) +
                      "/token/abc\r\n"));
        urls.push_back("http://who:secret@127.0.0.1:" + std::to_string(redirecting.back()->Port()) +
                       "/hook/s3cr3t?key=k3y");
    }
    std::vector<std::string> reports;
    WebhookSender sender(urls, Fast(), [&](const std::string& r) { reports.push_back(r); });
    sender.Post("{\"n\":1}");
    ASSERT_TRUE(SpinUntil([&] { return sender.Idle(); }, 20000));
    EXPECT_EQ(sender.Delivered(), 0u);
    EXPECT_EQ(sender.GivenUp(), codes.size());
    EXPECT_TRUE(elsewhere.received.empty());
    ASSERT_EQ(reports.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(redirecting[i]->received.size(), 3u) << codes[i];
        const std::string port = std::to_string(redirecting[i]->Port());
        const auto it = std::find_if(reports.begin(), reports.end(), [&](const std::string& r) {
            return r.find(":" + port + "/:") != std::string::npos;
        });
        ASSERT_NE(it, reports.end()) << port;
        const std::string& r = *it;
        EXPECT_NE(r.find("Webhook http://127.0.0.1:" + port + "/: given up after 3 tries: "),
                  std::string::npos)
            << r;
        EXPECT_NE(r.find("redirected (" + std::to_string(codes[i]) +
                         ") to http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/"),
                  std::string::npos)
            << r;
        for (const char* secret : {"who", "secret", "s3cr3t", "k3y", "pw@", "token"})
            EXPECT_EQ(r.find(secret), std::string::npos) << r;
    }
}

// The user and password go in a Basic authorization line, and only there; an https
// address never carries the event in the clear, even to a receiver that speaks plain HTTP.
TEST(Webhooks, FailuresAreLoggedWithoutTheAddresssSecrets) {
    HookReceiver failing(404), plain(200);
    // A port nothing listens on: bound, never listened to, closed at the end.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const uint16_t closedPort = probe.serverPort();
    probe.close();
    const std::string failingPort = std::to_string(failing.Port());
    const std::string closed = std::to_string(closedPort);
    const std::string plainPort = std::to_string(plain.Port());
    const std::vector<std::string> urls = {
        "http://admin:hunter2@127.0.0.1:" + failingPort + "/hooks/T0KEN",
        "http://admin:hunter2@127.0.0.1:" + closed + "/hooks/T0KEN?sig=S1G",
        "https://admin:hunter2@127.0.0.1:" + plainPort + "/hooks/T0KEN",
    };
    std::vector<std::string> reports;
    WebhookOptions o = Fast();
    o.timeoutMs = 1000; // the plain receiver never finishes the TLS handshake
    WebhookSender sender(urls, o, [&](const std::string& r) { reports.push_back(r); });
    sender.Post("{\"secret\":1}");
    ASSERT_TRUE(SpinUntil([&] { return sender.Idle(); }, 20000));
    ASSERT_EQ(reports.size(), 3u);
    auto reportOf = [&](const std::string& origin) {
        for (const std::string& r : reports)
            if (r.starts_with("Webhook " + origin + ": given up after 3 tries: ")) return r;
        return std::string();
    };
    EXPECT_TRUE(reportOf("http://127.0.0.1:" + failingPort + "/").ends_with("answered 404"));
    EXPECT_TRUE(reportOf("http://127.0.0.1:" + closed + "/").ends_with("Connection refused"));
    EXPECT_NE(reportOf("https://127.0.0.1:" + plainPort + "/"), "");
    for (const std::string& r : reports) {
        for (const char* secret : {"admin", "hunter2", "T0KEN", "S1G", "hooks"})
            EXPECT_EQ(r.find(secret), std::string::npos) << r;
    }
    ASSERT_EQ(failing.received.size(), 3u);
    EXPECT_TRUE(failing.received[0].head.starts_with("POST /hooks/T0KEN HTTP/1.1\r\n"));
    EXPECT_NE(failing.received[0].head.find("\r\nAuthorization: Basic " +
                                            QByteArray("admin:hunter2").toBase64().toStdString()),
              std::string::npos)
        << failing.received[0].head;
    EXPECT_TRUE(plain.received.empty());
}

TEST(ExecHooks, AProgramGetsTheEventInItsEnvironment) {
    TempFolder tmp;
    fs::path out = tmp.Path() / "env.txt";
    fs::path flood = tmp.Path() / "flood-done";
    std::vector<std::string> reports;
    AlertHooks hooks(
        {{},
         {"/bin/sh -c 'env > \"$0\"' " + out.string(),
          // 20 MB on standard output would fill any pipe many times over.
          "/bin/sh -c 'head -c 20000000 /dev/zero; touch \"$0\"' " + flood.string(),
          std::string("/nonexistent/hook")}},
        [] {
            return MeterIdentity{3, "T", "HOST (Cam \"1\")", "h"};
        },
        [&](const std::string& r) { reports.push_back(r); });
    hooks.OnEvent(Change(4, "ok", "no_audio", -70.25));
    ASSERT_TRUE(SpinUntil([&] { return hooks.Programs().Running() == 0 && fs::exists(flood); }));
    auto env = ReadEnvFile(out);
    EXPECT_EQ(env["TESSALY_STATE"], "no_audio");
    EXPECT_EQ(env["TESSALY_PREVIOUS_STATE"], "ok");
    EXPECT_EQ(env["TESSALY_LEVEL_DBU"], "-70.3");
    EXPECT_EQ(env["TESSALY_METER"], "3");
    EXPECT_EQ(env["TESSALY_SOURCE"], "HOST (Cam \"1\")");
    EXPECT_EQ(env["TESSALY_TIME"], "2026-06-12T03:22:47.890Z");
    EXPECT_TRUE(env["TESSALY_EVENT"].starts_with(R"({"number":4,)"));
    EXPECT_EQ(hooks.Programs().Killed(), 0u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("/nonexistent/hook"), std::string::npos);
}

// A hook that never ends is stopped after the timeout (SIGTERM, then SIGKILL for one that
// ignores it), with the children it started; the hook beside it runs once per event, in
// order, without waiting for it.
TEST(ExecHooks, ANeverEndingHookDelaysNoOtherAndIsStoppedWithItsChildren) {
    TempFolder tmp;
    const fs::path record = tmp.Path() / "record";
    const fs::path childPids = tmp.Path() / "children";
    ExecHookOptions o;
    o.timeoutMs = 2500; // clear of five short runs of the recording hook on a loaded machine
    o.graceMs = 500;
    o.queueLimit = 2;
    std::vector<std::string> reports;
    ExecHooks hooks(
        {// Ignores SIGTERM, as does its child: only the SIGKILL ends them.
         {"/bin/sh", "-c", "trap '' TERM; sleep 100000 & echo $! >> \"$0\"; wait",
          childPids.string()},
         {"/bin/sh", "-c", "echo \"$TESSALY_STATE $(date +%s%N)\" >> \"$0\"", record.string()},
         {"/bin/sh", "-c", "exit 3"}},
        o, [&](const std::string& r) { reports.push_back(r); });
    using Clock = std::chrono::system_clock;
    std::vector<int64_t> runAt;
    for (int i = 1; i <= 5; ++i) {
        runAt.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count());
        hooks.Run({{"TESSALY_STATE", "s" + std::to_string(i)}});
        SpinUntil([] { return false; }, 100);
    }
    // Five runs of the never-ending hook: one runs, two wait, two were dropped.
    std::vector<ExecHookStats> stats = hooks.Stats();
    EXPECT_TRUE(stats[0].running);
    EXPECT_EQ(stats[0].queued, 2u);
    EXPECT_EQ(stats[0].dropped, 2u);
    EXPECT_EQ(stats[1].dropped, 0u);

    auto recorded = [&] {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    ASSERT_TRUE(SpinUntil([&] { return recorded().size() == 5; }, 5000));
    EXPECT_EQ(hooks.Stats()[0].killed, 0u) << "the recording waited for the never-ending hook";
    std::vector<double> delaysMs;
    const std::vector<std::string> lines = recorded();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("s" + std::to_string(i + 1) + " ")) << lines[i];
        delaysMs.push_back(double(std::stoll(lines[i].substr(lines[i].find(' ') + 1)) - runAt[i]) /
                           1e6);
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    std::printf("recording hook beside a never-ending one: median %.0f ms, max %.0f ms\n",
                delaysMs[2], delaysMs[4]);

    // Three runs of three seconds each (timeout and grace), one after the other.
    ASSERT_TRUE(SpinUntil([&] { return hooks.Running() == 0 && hooks.Waiting() == 0; }, 20000));
    stats = hooks.Stats();
    EXPECT_EQ(stats[0].started, 3u);
    EXPECT_EQ(stats[0].killed, 3u);
    EXPECT_EQ(stats[0].exitedNonZero, 0u);
    EXPECT_EQ(stats[1].started, 5u);
    EXPECT_EQ(stats[1].exitedNonZero, 0u);
    EXPECT_EQ(stats[2].started, 5u);
    EXPECT_EQ(stats[2].exitedNonZero, 5u);
    EXPECT_EQ(
        std::count_if(reports.begin(), reports.end(),
                      [](const std::string& r) { return r == "Hook 3 (/bin/sh) exited with 3"; }),
        1)
        << "said once, not on every event";
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& r) {
                                return r == "Hook 1 (/bin/sh) still running after 2.5 s: stopped";
                            }),
              3);
    // The hooks' own children went with them.
    std::ifstream in(childPids);
    int children = 0;
    for (pid_t pid = 0; in >> pid; ++children) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string ignored, name, state;
        if (stat >> ignored >> name >> state) {
            EXPECT_EQ(state, "Z") << "child " << pid;
        }
    }
    EXPECT_EQ(children, 3);
}

// With no descriptor left, QProcess fails inside start() itself; the hook is reported and
// runs again once descriptors are back.
TEST(ExecHooks, AHookThatCannotStartIsReportedAndRunsWhenItCanAgain) {
    TempFolder tmp;
    const fs::path record = tmp.Path() / "record";
    std::vector<std::string> reports;
    ExecHooks hooks({{"/bin/sh", "-c", "echo \"$TESSALY_STATE\" >> \"$0\"", record.string()}}, {},
                    [&](const std::string& r) { reports.push_back(r); });
    // One run first, as in a meter that has been running: the sanitizers' own first
    // checks of a type need a descriptor too.
    hooks.Run({{"TESSALY_STATE", "ok"}});
    ASSERT_TRUE(SpinUntil([&] { return hooks.Stats()[0].started == 1 && hooks.Running() == 0; }));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    hooks.Run({{"TESSALY_STATE", "no_audio"}});
    hooks.Run({{"TESSALY_STATE", "ok"}});
    SpinUntil([&] { return hooks.Running() == 0 && hooks.Waiting() == 0; }, 5000);
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_FALSE(held.empty());
    std::vector<ExecHookStats> stats = hooks.Stats();
    EXPECT_EQ(stats[0].failedToStart, 2u);
    EXPECT_EQ(stats[0].started, 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("Hook 1 (/bin/sh) could not start: ")) << reports[0];

    hooks.Run({{"TESSALY_STATE", "low_audio"}});
    ASSERT_TRUE(SpinUntil([&] { return hooks.Stats()[0].started == 2 && hooks.Running() == 0; }));
    std::ifstream in(record);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "ok");
    EXPECT_EQ(second, "low_audio");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "Hook 1 (/bin/sh) runs well again");
}
