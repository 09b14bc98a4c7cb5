// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/tests/test_environment.h"

#include <cstdlib>
#include <stdexcept>

namespace tessaly::ndi::test {

std::string UsePrivateRuntimeFolder() {
    std::string tmpl = "/tmp/tessaly-ndi-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
    ::setenv("TESSALY_NDI_CONFIG", "/dev/null", 1);
    // Our own runtime even where the vendor's is installed; the tests of the choice
    // set their own.
    ::setenv("TESSALY_NDI_RUNTIME", "own", 1);
    // Settings files too: a test must never read or overwrite the user's own.
    ::setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    ::unsetenv("TESSALY_CONF");
    // The meters' event logs, too, stay out of the user's home.
    ::setenv("XDG_STATE_HOME", (tmpl + "/state").c_str(), 1);
    return tmpl;
}

} // namespace tessaly::ndi::test
