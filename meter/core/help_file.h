// Which help F1 opens: the README installed beside the program, else the one of the
// source tree it was built from (a run from the build folder), else the manual page.
// Qt-free.
#pragma once

#include <functional>
#include <string>

namespace tessaly::meter {

struct HelpPlaces {
    std::string programDir;   // the folder the running program is in
    std::string docFromBin;   // the documentation folder relative to it ("../share/doc/tessaly")
    std::string sourceReadme; // the README of the source tree; may be missing
};

// A local file path, or "man:tessaly(1)" when no README can be found.
std::string HelpTarget(const HelpPlaces& places,
                       const std::function<bool(const std::string&)>& exists);

} // namespace tessaly::meter
