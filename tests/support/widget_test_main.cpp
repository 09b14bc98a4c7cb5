// SPDX-License-Identifier: Apache-2.0
// The main of every widget test program: offscreen, with a private runtime folder (the
// NDI registry and the local bus are the test's own) and no runtime configuration.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/ndi/tests/test_environment.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A silent default sound device unless a test asks otherwise.
    ::setenv("TESSALY_WAVE_SILENT", "1", 0);
    std::string folder = tessaly::ndi::test::UsePrivateRuntimeFolder();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
