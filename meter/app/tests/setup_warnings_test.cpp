// SPDX-License-Identifier: Apache-2.0
#include "meter/app/setup_warnings.h"

#include <gtest/gtest.h>

namespace tessaly::meter {
namespace {

// Bit 0 stands for channel 1, so 0b1100 judges channels 3 and 4. With two channels sent, both are
// missing and the text says no judged channel is present. 0b0110 still has channel 2, so only
// channel 3 is reported, as reading silent.
TEST(SetupWarnings, RuleChannelsTheSourceLacks) {
    struct Case {
        uint64_t judged;
        int sourceChannels;
        const char* expected; // nullptr: no warning
    } cases[] = {
        {0b11, 2, nullptr},
        {0b1111, 4, nullptr},
        {0b11, 0, nullptr}, // format not known yet
        {0b1100, 2,
         "judge channel 3-4, which the source does not send (it sends 2): no judged "
         "channel is present"},
        {0b0110, 2,
         "judge channel 3, which the source does not send (it sends 2): those "
         "channels read as silence"},
        {0b11, 1, "judge channel 2, which the source does not send (it sends 1)"},
        {uint64_t(1) << 63, 8, "judge channel 64,"},
        {uint64_t(1) << 63, 64, nullptr},
    };
    for (const Case& c : cases) {
        const auto warning = MissingRuleChannelsWarning(c.judged, c.sourceChannels);
        if (!c.expected) {
            // The message is built only when the check fails, so the empty optional is not
            // dereferenced on a pass.
            EXPECT_FALSE(warning) << *warning;
            continue;
        }
        // ASSERT leaves the test here, since the lines below dereference the warning.
        ASSERT_TRUE(warning) << c.expected;
        // A search rather than an equality, so a case may give just the part of the text that
        // matters.
        EXPECT_NE(warning->find(c.expected), std::string::npos) << *warning;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(warning->rfind("tessaly: ", 0), 0u);
    }
}

TEST(SetupWarnings, IdentLongerThanTheSettingsFileKeeps) {
    EXPECT_FALSE(IdentCutWarning(u"Studio 1"));
    EXPECT_FALSE(IdentCutWarning(std::u16string(31, u'x')));
    const auto cut = IdentCutWarning(u"Camera 12 on the north gallery ceiling");
    ASSERT_TRUE(cut);
    // The 31st character is the space after "gallery", which is why a space stands before the
    // closing quote.
    EXPECT_NE(cut->find("--ident has 38 characters; the settings file keeps the first 31: "
                        "'Camera 12 on the north gallery '"),
              std::string::npos)
        << *cut;
    // Counted in characters as stored, and shown in UTF-8.
    const auto accents = IdentCutWarning(std::u16string(32, u'\u00e9'));
    // 32 of these letters are 32 stored characters but 64 bytes in UTF-8. A limit counted in bytes
    // would cut far too early.
    ASSERT_TRUE(accents);
    std::string kept;
    for (int i = 0; i < 31; ++i)
        kept += "\xc3\xa9";
    EXPECT_NE(accents->find("'" + kept + "'"), std::string::npos) << *accents;
}

// The number passed in must come back as the section name in the advice.
TEST(SetupWarnings, HeadlessWithoutSourceSaysHowToGiveOne) {
    const std::string text = HeadlessWithoutSourceText(3);
    EXPECT_NE(text.find("--headless without --source"), std::string::npos);
    EXPECT_NE(text.find("'source = TEXT' under [meter 3]"), std::string::npos);
}

} // namespace
} // namespace tessaly::meter
