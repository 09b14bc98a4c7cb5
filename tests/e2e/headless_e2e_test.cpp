// SPDX-License-Identifier: Apache-2.0
// The meter as a service runs it: tessaly --headless with no display at all, a test
// source from tessaly-ndi, a status client over TCP, the simulated relay board, the
// settings file and the command line's settings.

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "meter/settings/settings_file.h"
#include "meter/settings/tests/settings_file_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/test_source.h"
#include "tests/support/wav_writer.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;
using tessaly::test::TestSource;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path SettingsFolder() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "tessaly";
}

// No display of any kind, no platform named: the program chooses its own.
struct NoDisplay {
    NoDisplay() {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            ::unsetenv(name);
        ::setenv("TESSALY_WAVE_SILENT", "1", 1);
        std::error_code ignored;
        fs::remove_all(SettingsFolder(), ignored);
    }
    ~NoDisplay() {
        std::error_code ignored;
        fs::remove_all(SettingsFolder(), ignored);
    }
};

// Everything a status client on the meter's port receives within limit.
std::string StatusLines(int port, const std::string& until, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string got;
    int fd = -1;
    while (std::chrono::steady_clock::now() < deadline && got.find(until) == std::string::npos) {
        if (fd < 0 && (fd = ConnectLoopback(port)) < 0) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
        std::this_thread::sleep_for(20ms);
    }
    if (fd >= 0) ::close(fd);
    return got;
}

TEST(HeadlessEndToEnd, WatchesAlarmsOnEveryOutputAndSavesTheCommandLinesSettings) {
    NoDisplay env;
    const std::string relayLog =
        ::testing::TempDir() + "tessaly-headless-" + std::to_string(::getpid()) + ".log";
    std::remove(relayLog.c_str());
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);

    TestSource source("Rack Cam", {"--video", "64x36", "--script", "tone:-10:40"});
    ChildProcess meter(TESSALY_METER,
                       {"--headless", "--source", "rack cam", "--timeout", "5", "--ok-high", "20",
                        "--ident", "Rack 3", "--ident-output", "on", "--alerts-on-aux", "on"});
    ASSERT_TRUE(meter.Started());

    // The status server reports audio OK (state 4 of instance 0).
    const std::string status = StatusLines(9769, "AM 04x00", 20s);
    EXPECT_NE(status.find("AM 04x00"), std::string::npos) << status << meter.Output();
    // The alert sender publishes the meter's own source.
    ChildProcess recv(TESSALY_NDI_TOOL, {"recv", "KORVEX VelmoraMeter 1", "--seconds", "2"});
    EXPECT_EQ(recv.Wait(30s), 0) << recv.Output() << meter.Output();

    const auto start = std::chrono::steady_clock::now();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ::unsetenv("TESSALY_RELAY_SIM");

    // Channel B on for OK; at the end both channels off, so the OK contact opens.
    const std::string relay = ReadText(relayLog);
    EXPECT_NE(relay.find("2 on\n"), std::string::npos) << relay;
    EXPECT_TRUE(relay.ends_with("1 off\n2 off\n")) << relay;
    std::remove(relayLog.c_str());
    // The journal's lines: the pick and the state, and no message box.
    const std::string out = meter.Output();
    EXPECT_NE(out.find("Source: 127.0.0.1:"), std::string::npos) << out;
    EXPECT_NE(out.find("Alert: audio OK"), std::string::npos) << out;
    EXPECT_EQ(out.find("Save File"), std::string::npos) << out;

    // The options are saved at exit like any change.
    tessaly::meter::IdentFileText buffer{};
    const auto load = tessaly::meter::LoadSettingsFile(SettingsFolder() / "last.kvx", buffer);
    ASSERT_TRUE(load.block) << out;
    EXPECT_EQ(load.block->timeout, 5u);
    EXPECT_EQ(load.block->okHigh, 20u);
    EXPECT_EQ(load.block->okLow, 15u); // untouched: the default
    EXPECT_EQ(load.block->identOutputOn, 1);
    EXPECT_EQ(load.block->alertsOnAux, 1);
    ASSERT_TRUE(load.identText);
    EXPECT_EQ(*load.identText, u"Rack 3");
}

TEST(HeadlessEndToEnd, MessagesGoToStandardErrorAndTheDefaultIsTaken) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare for a full file system of its own";
    NoDisplay env;
    // A file cut off after its block (72 bytes): the load message.
    tessaly::meter::SettingsBlock block;
    block.okHigh = 7;
    std::vector<uint8_t> file = tessaly::meter::testing::SettingsFileBytes(block, u"x");
    file.resize(72);
    const fs::path shortFile = fs::temp_directory_path() / "tessaly-headless-short.kvx";
    std::ofstream(shortFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const fs::path folder = SettingsFolder();
    fs::create_directories(folder);

    // The settings folder is a full file system in a mount namespace of the meter's own,
    // holding the short file: the save at exit fails with the disk full.
    ChildProcess meter("/usr/bin/unshare",
                       {"-m", "--", "/bin/sh", "-c",
                        "mount -t tmpfs -o size=16k tmpfs \"$1\" && cp \"$2\" \"$1/last.kvx\" && "
                        "(cat /dev/zero > \"$1/fill\" 2>/dev/null; true) && exec \"$3\" --headless",
                        "sh", folder.string(), shortFile.string(), TESSALY_METER});
    ASSERT_TRUE(meter.WaitForOutput("Load File: ", 10s)) << meter.Output();
    // The settings are saved at exit only once they have been loaded.
    std::this_thread::sleep_for(500ms);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    fs::remove(shortFile);
    const std::string out = meter.Output();
    EXPECT_NE(out.find("Load File: Something went wrong reading NDI alert text\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Save File: Problem"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(folder / "last.kvx")) << "the mount was the meter's alone";
}

TEST(HeadlessEndToEnd, NoSaveLeavesTheFileAndBadValuesAreUsageErrors) {
    NoDisplay env;
    ChildProcess meter(TESSALY_METER, {"--headless", "--no-save", "--ok-low", "3"});
    ASSERT_TRUE(meter.WaitForOutput("(on port", 10s)) << meter.Output();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    EXPECT_FALSE(fs::exists(SettingsFolder() / "last.kvx"));

    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--ok-high", "25"}, "--ok-high 25: Please enter a value between 0 & 24."},
        {{"--timeout", "0"}, "--timeout 0: Please enter a value between 1 & 20."},
        {{"--low-no", "-3"}, "--low-no -3: Enter a positive integer."},
        {{"--swap-relay", "yes"}, "--swap-relay yes: Please enter on or off."},
        {{"--main-device", "no such card"}, "No output device \"no such card\""},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess bad(TESSALY_METER, args);
        EXPECT_EQ(bad.Wait(10s), 2) << c.message;
        EXPECT_NE(bad.Output().find(c.message), std::string::npos) << bad.Output();
    }
    EXPECT_FALSE(fs::exists(SettingsFolder() / "last.kvx"));
}

TEST(HeadlessEndToEnd, EachChannelIsJudgedSoADeadLegRaisesNoAudio) {
    NoDisplay env;
    const std::string relayLog =
        ::testing::TempDir() + "tessaly-rules-" + std::to_string(::getpid()) + ".log";
    std::remove(relayLog.c_str());
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);

    // Four channels: a tone at about -6 dBu on 1 to 3, silence on 4.
    const fs::path wav = fs::temp_directory_path() / "tessaly-four-channels.wav";
    std::vector<int16_t> samples;
    for (int i = 0; i < 24000; ++i) {
        const auto tone = int16_t(10000.0 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
        samples.insert(samples.end(), {tone, tone, tone, 0});
    }
    tessaly::test::WriteWav(wav, 48000, 4, samples);
    // The file judges each channel but names only the louder two; the command line's
    // channels win. (Channels 1-2 alone would read OK.) Its bad line is reported.
    fs::create_directories(SettingsFolder());
    std::ofstream(SettingsFolder() / "tessaly.conf") << "# rules\n[meter 1]\nchannels = 1-2\n"
                                                        "channel_mode = each\n"
                                                        "restore_delay = soon\n";

    TestSource source("Four Leg", {"--video", "none", "--wav", wav.string()});
    ChildProcess meter(TESSALY_METER,
                       {"--headless", "--no-save", "--source", "four leg", "--channels", "1-4"});
    ASSERT_TRUE(meter.Started());
    // NO AUDIO (bright, state 2 of instance 0) on the status port.
    const std::string status = StatusLines(9769, "AM 02x00", 20s);
    EXPECT_NE(status.find("AM 02x00"), std::string::npos) << status << meter.Output();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    ::unsetenv("TESSALY_RELAY_SIM");
    fs::remove(wav);

    // The relay: OK while the silent channel's timeout runs, then NO AUDIO's bright
    // phase (B off, A on).
    const std::string relay = ReadText(relayLog);
    std::remove(relayLog.c_str());
    EXPECT_NE(relay.find("2 off\n1 on\n"), std::string::npos) << relay;
    EXPECT_NE(meter.Output().find("tessaly.conf:5: restore_delay: \"soon\""), std::string::npos)
        << meter.Output();
}

} // namespace
