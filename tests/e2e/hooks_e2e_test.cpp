// SPDX-License-Identifier: Apache-2.0
// Alert hooks of a real meter under hostile conditions: a hook that never ends beside one
// that records, webhooks that redirect or answer without end, a configuration with
// thousands of webhook lines, and a hook that cannot start for lack of descriptors.

#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "meter/monitoring/tests/exposition_parser.h"
#include "meter/monitoring/tests/hook_receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/meter_home.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::meter::net::test::EndlessReceiver;
using tessaly::meter::net::test::HookReceiver;
using tessaly::test::ChildProcess;
using tessaly::test::Count;
using tessaly::test::Lines;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using tessaly::test::Get;
using tessaly::test::ReadText;
// A home whose tessaly.conf the test writes.
struct MeterHome : tessaly::test::MeterHome {
    MeterHome() : tessaly::test::MeterHome("hooks-e2e") {}
};

long RssKiB(pid_t pid) {
    for (const std::string& line : Lines(ReadText("/proc/" + std::to_string(pid) + "/status")))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// Keeps Qt's loop (the receivers) turning until done() or the limit.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return tessaly::test::WaitUntilPumping(done, limit);
}

// "STATE EVENT_TIME_MS NOW_NS" lines of the recording hook.
const char* kRecorder =
    "exec = /bin/sh -c 'echo \"$TESSALY_STATE $TESSALY_TIME $(date +%s%N)\" >> \"$0\"' ";

TEST(HooksEndToEnd, NeverEndingHookHostileWebhooksAndAHugeListCostTheMeterNothing) {
    MeterHome home;
    HookReceiver good(200);
    HookReceiver redirecting(302, "Location: http://127.0.0.1:" + std::to_string(good.Port()) +
                                      "/moved/t0ken\r\n");
    EndlessReceiver endless(200);
    const fs::path record = home.root / "record.txt";
    std::string conf =
        "exec_timeout = 3\nexec = /bin/sleep 100000\n" + std::string(kRecorder) + record.string() +
        "\nwebhook = http://ops:s3cret@127.0.0.1:" + std::to_string(redirecting.Port()) +
        "/hooks/t0ken\nwebhook = " + endless.Url() + "\nwebhook = " + good.Url() + "\n";
    // 32 webhooks in all, then lines short enough for 33,824 to stay under the 1 MiB cap.
    for (int i = 0; i < 29; ++i)
        conf += "webhook = http://127.0.0.1:" + std::to_string(good.Port()) + "/pad\n";
    for (int i = 0; i < 33792; ++i)
        conf += "webhook=http://a:1\n";
    home.Conf(conf);

    TestSource source("Hook Cam", {"--script", "tone:-10:8,silence:6,tone:-10:60"});
    ChildProcess meter(TESSALY_METER,
                       {"--headless", "--source", "hook cam", "--http", "127.0.0.1:9775"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9775", 15s)) << meter.Output();
    const long rssStart = RssKiB(meter.Pid());
    long rssMost = rssStart;
    auto hookPosts = [&] {
        return std::count_if(good.received.begin(), good.received.end(),
                             [](const auto& r) { return r.head.starts_with("POST /hook "); });
    };
    const bool done = Pump(
        [&] {
            rssMost = std::max(rssMost, RssKiB(meter.Pid()));
            return meter.Output().find("from=no_audio to=ok") != std::string::npos &&
                   Lines(ReadText(record)).size() >= 3 && hookPosts() >= 3 &&
                   good.received.size() >= 3 + 29 * 3 && endless.requests >= 3;
        },
        60s);
    // The answers reach the meter a moment after the receivers have the requests.
    std::string metrics;
    Pump(
        [&] {
            metrics = Get(9775, "/metrics");
            return tessaly::meter::net::test::ParseExposition(metrics).Value(
                       "tessaly_webhook_delivery_seconds_count", {{"index", "3"}}) == 3;
        },
        5s);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    ASSERT_TRUE(done) << meter.Output();
    const std::string out = meter.Output();

    // The list was cut at 32 webhooks with one line; the 29 kept pads each got every change.
    EXPECT_EQ(Count(out, "at most 32 webhook lines"), 1u) << out;
    EXPECT_NE(out.find("tessaly.conf:36: at most 32 webhook lines are used; this one and the "
                       "33791 after it are left out"),
              std::string::npos);
    EXPECT_EQ(good.received.size() - size_t(hookPosts()), 29u * 3u);

    // The recording hook ran once per change, in order, without waiting for the sleeper.
    std::vector<std::string> states;
    std::vector<double> delaysMs;
    for (const std::string& line : Lines(ReadText(record))) {
        char state[32] = {};
        char time[64] = {};
        long long nowNs = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%31s %63s %lld", state, time, &nowNs), 3) << line;
        states.push_back(state);
        // TESSALY_TIME is ISO 8601 UTC with milliseconds.
        std::tm tm{};
        int ms = 0;
        ASSERT_TRUE(::strptime(time, "%Y-%m-%dT%H:%M:%S", &tm)) << line;
        std::sscanf(time + 20, "%3d", &ms);
        const double eventMs = double(::timegm(&tm)) * 1000 + ms;
        delaysMs.push_back(double(nowNs) / 1e6 - eventMs);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"ok", "no_audio", "ok"}));
    for (double d : delaysMs)
        EXPECT_LT(d, 3000) << "a run waited for the never-ending hook's timeout";
    std::printf("recording hook's delays beside a never-ending hook:");
    for (double d : delaysMs)
        std::printf(" %.0f ms", d);
    std::printf("\nmeter resident memory: %ld KiB at start, %ld KiB at most; endless answers: "
                "%d, %.1f MiB taken\n",
                rssStart, rssMost, endless.requests.load(),
                double(endless.bytesSent.load()) / (1 << 20));
    EXPECT_NE(out.find("Hook 1 (/bin/sleep) still running after 3 s: stopped"), std::string::npos)
        << out;
    EXPECT_LT(rssMost - rssStart, 100 * 1024) << "the endless answer was kept";

    // Metrics per address and per hook; nothing of the credentials or the paths.
    const auto parsed = tessaly::meter::net::test::ParseExposition(metrics);
    EXPECT_EQ(parsed.error, "") << metrics;
    const std::string redirectAddress =
        "http://127.0.0.1:" + std::to_string(redirecting.Port()) + "/";
    EXPECT_EQ(parsed.Value("tessaly_webhooks_delivered_total", {{"index", "1"}}), 0);
    EXPECT_GE(parsed.Value("tessaly_webhooks_failed_total",
                           {{"index", "1"}, {"webhook", redirectAddress}}),
              1);
    EXPECT_EQ(parsed.Value("tessaly_webhooks_delivered_total", {{"index", "2"}}), 3);
    EXPECT_EQ(parsed.Value("tessaly_webhooks_delivered_total", {{"index", "3"}}), 3);
    EXPECT_EQ(parsed.Value("tessaly_webhook_delivery_seconds_count", {{"index", "3"}}), 3);
    EXPECT_GE(
        parsed.Value("tessaly_exec_hooks_killed_total", {{"index", "1"}, {"program", "sleep"}}), 1);
    EXPECT_EQ(parsed.Value("tessaly_exec_hooks_started_total", {{"index", "2"}, {"program", "sh"}}),
              3);
    EXPECT_TRUE(redirecting.received.size() >= 1 && good.received.size() >= 3);
    for (const char* secret : {"s3cret", "t0ken", "ops:", "/hooks", "/moved"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
        EXPECT_EQ(metrics.find(secret), std::string::npos) << secret;
    }
    // Prometheus's own checker, where it is installed.
    if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
        const fs::path file = home.root / "metrics.txt";
        std::ofstream(file) << metrics;
        EXPECT_EQ(std::system(("promtool check metrics < " + file.string()).c_str()), 0);
    }
}

// The lowest descriptor number the process does not use: with its limit there, every
// open fails.
rlim_t LowestFreeDescriptor(pid_t pid) {
    std::set<rlim_t> used;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(rlim_t(std::stoul(e.path().filename().string())));
    rlim_t n = 0;
    while (used.count(n))
        ++n;
    return n;
}

TEST(HooksEndToEnd, AHookThatCannotStartDoesNotCrashTheMeter) {
    MeterHome home;
    const fs::path record = home.root / "record.txt";
    home.Conf(std::string(kRecorder) + record.string() + "\n");
    TestSource source("Fd Cam", {"--script", "tone:-10:8,silence:6,tone:-10:60"});
    // (The sanitizer build leaves out the vptr check, which needs descriptors of its own.)
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "fd cam", "--http", "off"});
    ASSERT_TRUE(meter.WaitForOutput("to=ok", 20s)) << meter.Output();
    ASSERT_TRUE(Pump([&] { return Lines(ReadText(record)).size() == 1; }, 10s));

    // No descriptor left for the meter while the alarm comes.
    rlimit saved{};
    ASSERT_EQ(::prlimit(meter.Pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = LowestFreeDescriptor(meter.Pid());
    ASSERT_EQ(::prlimit(meter.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    const bool refused = meter.WaitForOutput("could not start", 40s);
    ::prlimit(meter.Pid(), RLIMIT_NOFILE, &saved, nullptr);
    ASSERT_TRUE(refused) << meter.Output();
    EXPECT_EQ(meter.Wait(0ms), -1) << "the meter ended\n" << meter.Output();

    // Descriptors back: the next change runs the hook again.
    ASSERT_TRUE(meter.WaitForOutput("from=no_audio to=ok", 40s)) << meter.Output();
    ASSERT_TRUE(Pump([&] { return Lines(ReadText(record)).size() == 2; }, 10s))
        << ReadText(record) << meter.Output();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    const std::vector<std::string> lines = Lines(ReadText(record));
    EXPECT_TRUE(lines[0].starts_with("ok ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("ok ")) << lines[1];
    EXPECT_NE(meter.Output().find("Hook 1 (/bin/sh) could not start"), std::string::npos);
    EXPECT_NE(meter.Output().find("Hook 1 (/bin/sh) runs well again"), std::string::npos);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
