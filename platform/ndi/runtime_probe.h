// SPDX-License-Identifier: Apache-2.0
// Trying a vendor library in a child process before the program loads it: loading and
// initialising a library runs its code, which may hang or crash, and a call that never
// returns cannot be cancelled in the process that made it. The child loads the library,
// resolves every function, initialises it and makes a finder; the parent waits for its
// verdict for a limited time and then ends it. The child dies with its parent, so a
// signal that ends the program during the trial ends the trial too.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tessaly::ndi {

inline constexpr std::chrono::seconds kProbeLimit{5};

struct ProbeResult {
    enum class Verdict {
        Absent,   // the dynamic linker found no such library
        Repeated, // the same file as one already rejected
        Rejected, // there, but not usable (why says so)
        Usable,
    };
    Verdict verdict = Verdict::Absent;
    std::string path; // the file found, when one was
    std::string why;  // for Absent and Rejected
};

// rejectedPaths: canonical paths of libraries already rejected in this search, so that a
// library reached by several names is tried (and waited for) once.
ProbeResult ProbeVendorLibrary(const std::string& candidate,
                               const std::vector<std::string>& rejectedPaths,
                               std::chrono::milliseconds limit = kProbeLimit);

} // namespace tessaly::ndi
