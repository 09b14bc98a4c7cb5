// SPDX-License-Identifier: Apache-2.0
#include "tests/support/test_source.h"

namespace tessaly::test {

namespace {

// Puts `send --name NAME` in front of the caller's options and passes the list to the ChildProcess
// base, whose constructor starts the tool and whose destructor ends it.
std::vector<std::string> SendArguments(const std::string& name,
                                       const std::vector<std::string>& more) {
    std::vector<std::string> args{"send", "--name", name};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace

TestSource::TestSource(const std::string& name, const std::vector<std::string>& more)
    : ChildProcess(TESSALY_NDI_TOOL, SendArguments(name, more)) {}

} // namespace tessaly::test
