// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "platform/ndi/tests/test_environment.h"

// Runs the registered tests against a private runtime folder, set up before they start and deleted
// afterwards; a failed deletion leaves the exit code alone.
int main(int argc, char** argv) {
    std::string folder = tessaly::ndi::test::UsePrivateRuntimeFolder();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
