// SPDX-License-Identifier: Apache-2.0
#include "meter/app/help_file.h"

namespace tessaly::meter {

std::string HelpTarget(const HelpPlaces& places,
                       const std::function<bool(const std::string&)>& exists) {
    if (!places.programDir.empty() && !places.docFromBin.empty()) {
        // With programDir "/usr/bin" and docFromBin "../share/doc/tessaly" this gives
        // "/usr/bin/../share/doc/tessaly/USER-GUIDE.md". Were either part empty, the path would
        // point somewhere else, so this place is then skipped.
        const std::string installed =
            places.programDir + "/" + places.docFromBin + "/" + std::string(kUserGuideName);
        if (exists(installed)) return installed;
    }
    if (!places.sourceGuide.empty() && exists(places.sourceGuide)) return places.sourceGuide;
    return "man:tessaly(1)";
}

} // namespace tessaly::meter
