/*
 * Chooses the help target by testing the candidate places in order through the caller's exists
 * function.
 */
#include "meter/core/help_file.h"

namespace tessaly::meter {

std::string HelpTarget(const HelpPlaces& places,
                       const std::function<bool(const std::string&)>& exists) {
    if (!places.programDir.empty() && !places.docFromBin.empty()) {
        // "/usr/bin" with "../share/doc/tessaly" gives "/usr/bin/../share/doc/tessaly/README.md".
        const std::string installed = places.programDir + "/" + places.docFromBin + "/README.md";
        if (exists(installed)) return installed;
    }
    if (!places.sourceReadme.empty() && exists(places.sourceReadme)) return places.sourceReadme;
    return "man:tessaly(1)";
}

} // namespace tessaly::meter
