// SPDX-License-Identifier: Apache-2.0
#include "meter/app/help_file.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaly::meter {
namespace {

TEST(HelpFile, PrefersTheInstalledUserGuide) {
    // The installed path is the first two places joined as text, so the expected target keeps its
    // "..". The third place is a complete file path, used as it stands.
    const HelpPlaces places{"/usr/bin", "../share/doc/tessaly", "/src/tessaly/docs/USER-GUIDE.md"};
    struct Case {
        std::set<std::string> files;
        std::string target;
    };
    const Case cases[] = {
        {{"/usr/bin/../share/doc/tessaly/USER-GUIDE.md", "/src/tessaly/docs/USER-GUIDE.md"},
         "/usr/bin/../share/doc/tessaly/USER-GUIDE.md"},
        {{"/src/tessaly/docs/USER-GUIDE.md"}, "/src/tessaly/docs/USER-GUIDE.md"},
        {{}, "man:tessaly(1)"},
    };
    for (const Case& c : cases) {
        // Stands in for the file system and compares paths letter by letter, so a differently
        // spelled but equivalent path would count as absent. The empty set leaves only the manual
        // page.
        auto exists = [&](const std::string& path) { return c.files.count(path) > 0; };
        EXPECT_EQ(HelpTarget(places, exists), c.target);
    }
    // Without a source tree compiled in, only the installed file counts.
    EXPECT_EQ(HelpTarget({"/opt/t/bin", "../share/doc/tessaly", ""},
                         [](const std::string& p) { return p == "USER-GUIDE.md"; }),
              "man:tessaly(1)");
}

} // namespace
} // namespace tessaly::meter
