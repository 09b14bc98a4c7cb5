// SPDX-License-Identifier: Apache-2.0
// Which help F1 opens: the user guide installed beside the program, else the one of the
// source tree it was built from (a run from the build folder), else the manual page.
// Qt-free.
#pragma once

#include <functional>
#include <string>

namespace tessaly::meter {

// The user guide's file name, installed and in the source tree's docs folder.
inline constexpr const char* kUserGuideName = "USER-GUIDE.md";

struct HelpPlaces {
    std::string programDir;  // the folder the running program is in
    std::string docFromBin;  // the documentation folder relative to it ("../share/doc/tessaly")
    std::string sourceGuide; // the user guide of the source tree; may be missing
};

// A local file path, or "man:tessaly(1)" when no user guide can be found.
std::string HelpTarget(const HelpPlaces& places,
                       const std::function<bool(const std::string&)>& exists);

} // namespace tessaly::meter
