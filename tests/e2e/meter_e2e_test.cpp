// SPDX-License-Identifier: Apache-2.0
// The meter as users run it: a test source from tessaly-ndi, and tessaly picking it
// with --source, offscreen.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "meter/model/connection_texts.h"
#include "meter/settings/settings_block.h"
#include "meter/settings/tests/settings_file_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/test_source.h"
#include "tools/send_script.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::TestSource;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder of the settings files, as the meter started by this test finds it.
fs::path SettingsFolder() {
    const fs::path folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tessaly";
    fs::create_directories(folder);
    return folder;
}

TEST(MeterEndToEnd, SendsItsConnectionTextsAndEndsCleanlyOnSigterm) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    TestSource source("E2E Cam", {"--video", "320x180"});
    ChildProcess meter(TESSALY_METER, {"--source", "e2e cam"});
    ASSERT_TRUE(meter.Started());

    const std::string format =
        "metadata: " + tessaly::tools::EscapeLineFeeds(tessaly::meter::FormatConnectionText()) +
        "\n";
    const std::string product = "metadata: " + tessaly::meter::ProductConnectionText() + "\n";
    ASSERT_TRUE(source.WaitForOutput(product, 20s)) << source.Output() << meter.Output();
    std::string printed = source.Output();
    auto at = printed.find(format);
    ASSERT_NE(at, std::string::npos) << printed;
    EXPECT_EQ(printed.find(product), at + format.size()) << "format text first, then product";

    auto start = std::chrono::steady_clock::now();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(2s), 0) << meter.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(MeterEndToEnd, BothRelayChannelsOpenAfterSigterm) {
    const std::string relayLog =
        ::testing::TempDir() + "tessaly-exit-relay-" + std::to_string(::getpid()) + ".log";
    std::remove(relayLog.c_str());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);
    TestSource source("Exit Cam", {"--video", "64x36", "--audio", "tone:-10"});
    ChildProcess meter(TESSALY_METER, {"--source", "exit cam"});
    ::unsetenv("TESSALY_RELAY_SIM");
    // OK AUDIO closes the OK contact (channel 2).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadFile(relayLog).find("2 on") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(ReadFile(relayLog).find("2 on"), std::string::npos) << meter.Output();

    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    const std::string log = ReadFile(relayLog);
    EXPECT_TRUE(log.ends_with("1 off\n2 off\n")) << log;
    std::remove(relayLog.c_str());
}

TEST(MeterEndToEnd, NoMessageBoxBlocksAHeadlessMeter) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare for a full file system of its own";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    // The settings folder is a full file system in a mount namespace of the meter's own:
    // the save at exit fails with the disk full, which is reported.
    const fs::path folder = SettingsFolder();
    fs::remove_all(folder);
    fs::create_directories(folder);
    ChildProcess meter("/usr/bin/unshare",
                       {"-m", "--", "/bin/sh", "-c",
                        "mount -t tmpfs -o size=16k tmpfs \"$1\" && "
                        "(cat /dev/zero > \"$1/fill\" 2>/dev/null; true) && exec \"$2\"",
                        "sh", folder.string(), TESSALY_METER});
    ASSERT_TRUE(meter.WaitForOutput("NDI runtime:", 10s)) << meter.Output();
    // The settings are saved at exit only once they have been loaded (0.1 s after start).
    std::this_thread::sleep_for(1500ms);

    // The failed save on SIGTERM is written out, and the meter still ends at once.
    const auto start = std::chrono::steady_clock::now();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(meter.Output().find("Save File: Problem"), std::string::npos) << meter.Output();
    EXPECT_FALSE(fs::exists(folder / "last.kvx")) << "the mount was the meter's alone";
}

TEST(MeterEndToEnd, AShortSettingsFileIsAppliedHeadless) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    // Signature and block only (72 bytes): the values count, the missing text is reported.
    tessaly::meter::SettingsBlock block;
    block.okHigh = 20;
    block.timeout = 5;
    std::vector<uint8_t> bytes = tessaly::meter::testing::SettingsFileBytes(block, u"");
    bytes.resize(72);
    const fs::path file = SettingsFolder() / "last.kvx";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    ChildProcess meter(TESSALY_METER, {});
    ASSERT_TRUE(meter.WaitForOutput("Something went wrong reading NDI alert text", 10s))
        << meter.Output();
    meter.Signal(SIGTERM);
    ASSERT_EQ(meter.Wait(5s), 0) << meter.Output();
    const std::string saved = ReadFile(file);
    ASSERT_EQ(saved.size(), 136u);
    std::array<uint8_t, tessaly::meter::kSettingsBlockSize> raw;
    std::copy(saved.begin() + 8, saved.begin() + 8 + raw.size(), raw.begin());
    const auto loaded = tessaly::meter::SettingsBlock::Decode(raw);
    EXPECT_EQ(loaded.okHigh, 20u) << "the file's values were applied, not the defaults";
    EXPECT_EQ(loaded.timeout, 5u);
    fs::remove(file);
}

} // namespace
