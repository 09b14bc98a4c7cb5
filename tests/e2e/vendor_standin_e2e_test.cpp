// SPDX-License-Identifier: Apache-2.0
// The programs as a user with the vendor's NDI runtime installed runs them: our own
// runtime built as a shared library is put where the vendor's would be
// ($NDI_RUNTIME_DIR_V6/libndi.so.6), and the programs run with no runtime setting at
// all, so every call and every descriptor crosses into a loaded library.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "meter/settings/settings_block.h"
#include "meter/settings/tests/settings_file_bytes.h"
#include "platform/wave/wave_out.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/test_source.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;
using tessaly::test::TestSource;

namespace {

namespace fs = std::filesystem;

class VendorStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "tessaly-standin-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
        UseLibrary(TESSALY_NDI_STANDIN);
        ::setenv("NDI_RUNTIME_DIR_V6", dir_.c_str(), 1);
        ::unsetenv("NDI_RUNTIME_DIR_V5");
        ::unsetenv("TESSALY_NDI_RUNTIME"); // the default: auto
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("NDI_RUNTIME_DIR_V6");
        ::setenv("TESSALY_NDI_RUNTIME", "own", 1);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void UseLibrary(const std::string& library) {
        std::error_code ignored;
        fs::remove(Library(), ignored);
        fs::create_symlink(library, Library());
    }
    std::string Library() const { return dir_ + "/libndi.so.6"; }
    std::string VendorLine() const { return "NDI runtime: vendor 0.1.0 (" + Library() + ")\n"; }
    std::string RejectedLine(const std::string& why) const {
        return "NDI runtime: rejected " + Library() + ": " + why + "; using own 0.1.0\n";
    }

    std::string dir_;
};

TEST_F(VendorStandIn, ToolListsSendsAndReceivesThroughTheLoadedLibrary) {
    ChildProcess version(TESSALY_NDI_TOOL, {"--version"});
    ASSERT_EQ(version.Wait(5s), 0) << version.Output();
    EXPECT_NE(version.Output().find(VendorLine()), std::string::npos) << version.Output();

    // RGBA sent; our receiver asks for BGR order, so BGRA arrives.
    TestSource source("Standin Cam", {"--video", "64x36", "--fourcc", "RGBA", "--seconds", "20"});
    ASSERT_TRUE(source.WaitForOutput(VendorLine(), 5s)) << source.Output();

    ChildProcess list(TESSALY_NDI_TOOL, {"list", "--wait", "1"});
    ASSERT_EQ(list.Wait(10s), 0) << list.Output();
    EXPECT_NE(list.Output().find("(Standin Cam)\n"), std::string::npos) << list.Output();
    EXPECT_NE(list.Output().find(VendorLine()), std::string::npos) << list.Output();

    ChildProcess recv(TESSALY_NDI_TOOL, {"recv", "standin cam", "--seconds", "2"});
    ASSERT_EQ(recv.Wait(15s), 0) << recv.Output();
    EXPECT_NE(recv.Output().find("video 64 36 BGRA "), std::string::npos) << recv.Output();
    EXPECT_NE(recv.Output().find("audio 48000 2 "), std::string::npos) << recv.Output();

    // Asked for, our own runtime is used although the library is there.
    ChildProcess own(TESSALY_NDI_TOOL, {"--runtime", "own", "--version"});
    ASSERT_EQ(own.Wait(10s), 0) << own.Output();
    EXPECT_NE(own.Output().find("NDI runtime: own 0.1.0\n"), std::string::npos) << own.Output();
}

TEST_F(VendorStandIn, BrokenLibraryFallsBackUnderAutoAndIsRefusedUnderVendor) {
    UseLibrary(TESSALY_BROKEN_MISSING);
    ChildProcess fallback(TESSALY_NDI_TOOL, {"--version"});
    ASSERT_EQ(fallback.Wait(5s), 0) << fallback.Output();
    EXPECT_NE(fallback.Output().find(RejectedLine("lacks NDIlib_recv_capture_v2")),
              std::string::npos)
        << fallback.Output();

    ChildProcess refused(TESSALY_NDI_TOOL, {"list", "--runtime", "vendor"});
    EXPECT_EQ(refused.Wait(5s), 1) << refused.Output();
    EXPECT_NE(refused.Output().find("vendor's NDI runtime was asked for"), std::string::npos)
        << refused.Output();
    EXPECT_NE(refused.Output().find("lacks NDIlib_recv_capture_v2"), std::string::npos)
        << refused.Output();

    ChildProcess bad(TESSALY_NDI_TOOL, {"list", "--runtime", "sometimes"});
    EXPECT_EQ(bad.Wait(5s), 2) << bad.Output();

    // The meter refuses too, with a message box, and its start-up ends there.
    ::setenv("TESSALY_NDI_RUNTIME", "vendor", 1);
    ChildProcess meter(TESSALY_METER, {});
    EXPECT_TRUE(meter.WaitForOutput("lacks NDIlib_recv_capture_v2", 10s)) << meter.Output();
    // Its message box now waits for OK, which no one here can press; the test ends it.
}

// A library whose start never returns costs the time limit, once, and is named; asked for
// alone, it is refused with the reason. Both programs at once: the two waits overlap.
TEST_F(VendorStandIn, HangingLibraryIsRejectedWithinTheLimit) {
    UseLibrary(TESSALY_BROKEN_HANG);
    const std::string why = "NDIlib_initialize did not return within 5 s";
    ChildProcess tool(TESSALY_NDI_TOOL, {"--version"});
    ChildProcess refused(TESSALY_NDI_TOOL, {"list", "--runtime", "vendor"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--no-save"});

    EXPECT_EQ(tool.Wait(15s), 0) << tool.Output();
    EXPECT_NE(tool.Output().find(RejectedLine(why)), std::string::npos) << tool.Output();
    EXPECT_EQ(refused.Wait(15s), 1) << refused.Output();
    EXPECT_NE(refused.Output().find("vendor's NDI runtime was asked for"), std::string::npos)
        << refused.Output();
    EXPECT_NE(refused.Output().find(Library() + ": " + why), std::string::npos) << refused.Output();

    // The meter goes on with its own runtime and still ends in order.
    ASSERT_TRUE(meter.WaitForOutput(RejectedLine(why), 15s)) << meter.Output();
    ASSERT_TRUE(meter.WaitForOutput("only sources of Tessaly programs", 5s)) << meter.Output();
    std::this_thread::sleep_for(1s);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
}

// SIGTERM while the library is being tried ends the program at once, and the trial with
// it: nothing is left hanging.
TEST_F(VendorStandIn, StopSignalDuringTheTrialEndsProgramAndTrial) {
    UseLibrary(TESSALY_BROKEN_HANG);
    const std::string pidFile = dir_ + "/hanging.pid";
    ::setenv("TESSALY_HANG_PIDFILE", pidFile.c_str(), 1);
    ChildProcess meter(TESSALY_METER, {"--headless", "--no-save"});
    ::unsetenv("TESSALY_HANG_PIDFILE");
    pid_t trial = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (trial <= 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream(pidFile) >> trial;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(trial, 0) << meter.Output();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(2s), 128 + SIGTERM) << meter.Output();
    // Gone, or a zombie waiting for whoever adopted it.
    auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(trial) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended());
}

// A library that starts but gives no finder: under auto the meter names it and runs on
// our own runtime; asked for, the meter says why it stops.
TEST_F(VendorStandIn, LibraryWithoutFinderFallsBackOrStopsTheMeterWithTheReason) {
    UseLibrary(TESSALY_BROKEN_FINDER);
    const std::string why = "NDIlib_find_create_v2 gives no finder";
    ::setenv("TESSALY_NDI_RUNTIME", "vendor", 1);
    ChildProcess stopped(TESSALY_METER, {"--headless", "--no-save"});
    EXPECT_EQ(stopped.Wait(15s), 1) << stopped.Output();
    EXPECT_NE(stopped.Output().find("vendor's NDI runtime was asked for"), std::string::npos)
        << stopped.Output();
    EXPECT_NE(stopped.Output().find(Library() + ": " + why), std::string::npos) << stopped.Output();

    ::unsetenv("TESSALY_NDI_RUNTIME");
    ChildProcess meter(TESSALY_METER, {"--headless", "--no-save"});
    ASSERT_TRUE(meter.WaitForOutput(RejectedLine(why), 10s)) << meter.Output();
    std::this_thread::sleep_for(1s);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
}

// Reads the status server's "AM 0Sx.." lines for up to `limit`, until `done` says so.
std::string WatchStates(int port, std::chrono::seconds limit,
                        const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline)
        if ((fd = ConnectLoopback(port)) < 0) std::this_thread::sleep_for(100ms);
    std::string got;
    while (fd >= 0 && std::chrono::steady_clock::now() < deadline && !done(got)) {
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
        if (n == 0) break;
        std::this_thread::sleep_for(20ms);
    }
    if (fd >= 0) ::close(fd);
    return got;
}

TEST_F(VendorStandIn, MeterWatchesAToneSourceWithNoConfiguration) {
    // Its own source (the ident output) on, to see it published through the library too.
    tessaly::meter::SettingsBlock block;
    block.identOutputOn = 1;
    block.deviceCount = uint8_t(tessaly::wave::WaveOutGetNumDevs());
    const auto bytes = tessaly::meter::testing::SettingsFileBytes(block, u"Standin ident");
    const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tessaly" / "last.kvx";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    ChildProcess meter(TESSALY_METER, {"--source", "standin tone"});
    ASSERT_TRUE(meter.WaitForOutput(VendorLine(), 10s)) << meter.Output();
    TestSource source("Standin Tone",
                      {"--video", "64x36", "--script", "tone:-10:8,silence:6,tone:-10:20"});

    // OK, then NO AUDIO (either phase of its flash) on silence, then OK again.
    auto sequence = [](const std::string& s) {
        size_t ok = s.find("AM 04x");
        if (ok == std::string::npos) return std::string::npos;
        size_t none = std::min(s.find("AM 01x", ok), s.find("AM 02x", ok));
        if (none == std::string::npos) return std::string::npos;
        return s.find("AM 04x", none);
    };
    std::string states = WatchStates(
        9769, 45s, [&](const std::string& s) { return sequence(s) != std::string::npos; });
    EXPECT_NE(sequence(states), std::string::npos) << states << meter.Output();

    // The meter's own source is published through the loaded library as well.
    ChildProcess alert(TESSALY_NDI_TOOL, {"recv", "KORVEX VelmoraMeter 1", "--seconds", "3"});
    ASSERT_EQ(alert.Wait(20s), 0) << alert.Output();
    EXPECT_NE(alert.Output().find("\nvideo "), std::string::npos) << alert.Output();

    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
}

} // namespace
