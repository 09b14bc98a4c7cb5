// SPDX-License-Identifier: Apache-2.0
// A test source for end-to-end tests: `tessaly-ndi send --name NAME ...` as a child
// process, on the test's own registry, ended by its id with the object.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tessaly::test {

class TestSource : public ChildProcess {
public:
    // `more`: the send command's other options (--video, --script, --seconds, ...).
    TestSource(const std::string& name, const std::vector<std::string>& more);
};

} // namespace tessaly::test
