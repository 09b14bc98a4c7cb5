// SPDX-License-Identifier: Apache-2.0
// A display beside a real meter and a test source: it follows the meter over TCP and over
// the local bus, and reports a meter that goes away exactly once.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ndi/tests/test_environment.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::ndi::test::WaitFor;
using tessaly::test::ChildProcess;
using tessaly::test::Count;
using tessaly::test::TestSource;

namespace {

bool PortOpen(int port) {
    const int fd = tessaly::test::ConnectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

bool SetChildEnvironment() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    ::setenv("ORLITH_LOG_STATES", "1", 1);
    ::setenv("ORLITH_LOG_MESSAGES", "1", 1);
    return true;
}

class OrlithEndToEnd : public ::testing::Test {
protected:
    // Before the children below start, which inherit it.
    bool environment_ = SetChildEnvironment();
    // A steady tone at -14 dBu: the meter says OK AUDIO (code 4).
    TestSource source{"orlith source", {"--video", "64x36", "--script", "tone:-10:120"}};
    ChildProcess meter{TESSALY_METER, {"--source", "orlith source"}};
};

TEST_F(OrlithEndToEnd, FollowsTheMeterOverTcpAndReportsItsEndOnce) {
    ASSERT_TRUE(WaitFor([] { return PortOpen(9769); }, 20s));
    // A local bus of its own: only the TCP connection can tell this display anything.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string ownBus = runtime + "/display-only";
    ::mkdir(ownBus.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", ownBus.c_str(), 1);
    ChildProcess display(ORLITH_PROGRAM, {"--connect", "127.0.0.1:9769"});
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_TRUE(display.WaitForOutput("state: 4", 20s)) << display.Output();

    meter.Signal(SIGKILL);
    const std::string lost =
        "message: Client Disconnected: Connction lost to\\n\\nNDI VelmoraMeter 1";
    ASSERT_TRUE(display.WaitForOutput(lost, 10s)) << display.Output();
    // A meter that is gone is not shown green.
    const std::string out = display.Output();
    EXPECT_NE(out.find("state: 0", out.find("state: 4")), std::string::npos) << out;

    // The meter comes back on the same port: the display finds it again by itself.
    ChildProcess restarted(TESSALY_METER, {"--source", "orlith source"});
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string now = display.Output();
            return now.find("state: 4", now.find(lost)) != std::string::npos;
        },
        40s))
        << display.Output();
    display.Signal(SIGTERM);
    EXPECT_EQ(display.Wait(10s), 0);
    EXPECT_EQ(Count(display.Output(), "message: "), 1u) << display.Output();
}

TEST_F(OrlithEndToEnd, FollowsTheLocalMeterOverTheBusWithoutConnection) {
    ChildProcess display(ORLITH_PROGRAM, {"--meter", "1"});
    ASSERT_TRUE(display.WaitForOutput("state: 4", 30s)) << display.Output();
    // The meter ends in order: the display shows that nothing is watched.
    meter.Signal(SIGTERM);
    ASSERT_EQ(meter.Wait(10s), 0);
    size_t exitAt = std::string::npos;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string out = display.Output();
            exitAt = out.find("state: 0", out.find("state: 4"));
            return exitAt != std::string::npos;
        },
        10s))
        << display.Output();
    // And it follows the meter's restart.
    ChildProcess restarted(TESSALY_METER, {"--source", "orlith source"});
    ASSERT_TRUE(WaitFor(
        [&] { return display.Output().find("state: 4", exitAt) != std::string::npos; }, 30s))
        << display.Output();
    display.Signal(SIGTERM);
    EXPECT_EQ(display.Wait(10s), 0);
    EXPECT_EQ(Count(display.Output(), "message: "), 0u) << display.Output();
}

TEST_F(OrlithEndToEnd, ShowsAKilledLocalMeterAsGoneWithinThreeSeconds) {
    ChildProcess display(ORLITH_PROGRAM, {"--meter", "1"});
    ASSERT_TRUE(display.WaitForOutput("state: 4", 30s)) << display.Output();
    // The meter's repeats keep a quiet but living meter followed.
    const size_t okAt = display.Output().find("state: 4");
    WaitFor([] { return false; }, 4s);
    EXPECT_EQ(display.Output().find("state: 0", okAt), std::string::npos) << display.Output();
    // Repeats of an unchanged state are not shown again.
    EXPECT_EQ(Count(display.Output(), "state: 4"), 1u) << display.Output();

    // A killed meter cannot say it has gone: its silence does.
    const size_t killedAt = display.Output().size();
    const auto start = std::chrono::steady_clock::now();
    meter.Signal(SIGKILL);
    ASSERT_TRUE(WaitFor(
        [&] { return display.Output().find("state: 0", killedAt) != std::string::npos; }, 10s))
        << display.Output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("killed meter shown as state 0 after %lld ms\n", (long long)took.count());
    // Three seconds after the last repeat, with two level ticks to spare for the load.
    EXPECT_LT(took, 3000ms + 560ms);

    // Its successor is followed again.
    ChildProcess restarted(TESSALY_METER, {"--source", "orlith source"});
    ASSERT_TRUE(WaitFor(
        [&] { return display.Output().find("state: 4", killedAt) != std::string::npos; }, 30s))
        << display.Output();
    display.Signal(SIGTERM);
    EXPECT_EQ(display.Wait(10s), 0);
}

} // namespace
