#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

#include "platform/ndi/tests/test_environment.h"

namespace tessaly::ndi::test {

std::string UsePrivateRuntimeFolder() {
    std::string tmpl = "/tmp/tessaly-ndi-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
    ::setenv("TESSALY_NDI_CONFIG", "/dev/null", 1);
    return tmpl;
}

} // namespace tessaly::ndi::test

int main(int argc, char** argv) {
    std::string folder = tessaly::ndi::test::UsePrivateRuntimeFolder();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
