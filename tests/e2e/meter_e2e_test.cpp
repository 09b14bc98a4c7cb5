// The meter as users run it: a test source from tessaly-ndi, and tessaly picking it
// with --source, offscreen.

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

#include "meter/core/connection_texts.h"
#include "tests/support/child_process.h"
#include "tools/send_script.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;

namespace {

TEST(MeterEndToEnd, SendsItsConnectionTextsAndEndsCleanlyOnSigterm) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    ChildProcess source(TESSALY_NDI_TOOL, {"send", "--name", "E2E Cam", "--video", "320x180"});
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

} // namespace
