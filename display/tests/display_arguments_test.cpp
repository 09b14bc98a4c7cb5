// SPDX-License-Identifier: Apache-2.0
#include "display/display_arguments.h"

#include <gtest/gtest.h>

namespace tessaly::display {
namespace {

// Feeds argument lists to ParseDisplayArguments and checks the returned kind together with the
// options struct it fills. Accepted lists must yield Run and the parsed values, with the value of
// an option given either as the next argument or after an equals sign. Refused lists must yield
// UsageError and the exact message.
TEST(DisplayArguments, TakesItsOptions) {
    DisplayArguments a;
    EXPECT_EQ(ParseDisplayArguments({"--connect", "10.0.0.5:9767", "--headless"}, a).kind,
              ParseResult::Kind::Run);
    ASSERT_TRUE(a.connect);
    EXPECT_EQ(a.connect->host, "10.0.0.5");
    EXPECT_EQ(a.connect->port, 9767);
    EXPECT_TRUE(a.headless);

    DisplayArguments m;
    EXPECT_EQ(ParseDisplayArguments({"--meter=8"}, m).kind, ParseResult::Kind::Run);
    EXPECT_EQ(m.meterNumber, 8);
    EXPECT_FALSE(m.connect);
}

TEST(DisplayArguments, RefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Port 80 is a valid number but lies outside 9762 to 9769. 0 and 9 sit just beyond both ends
    // of the meter range.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--meter", "0"}, "--meter wants a number from 1 to 8, not '0'"},
        {{"--meter", "9"}, "--meter wants a number from 1 to 8, not '9'"},
        {{"--meter", "2x"}, "--meter wants a number from 1 to 8, not '2x'"},
        {{"--meter", ""}, "--meter wants a number from 1 to 8, not ''"},
        {{"--connect", "10.0.0.5:80"},
         "--connect wants HOST[:PORT], an IPv4 address and a port from 9762 to 9769, not "
         "'10.0.0.5:80'"},
        {{"--connect", "127.0.0.1", "--meter", "2"}, "use either --connect or --meter"},
        {{"127.0.0.1"}, "unexpected argument '127.0.0.1'"},
    };
    for (const Case& c : cases) {
        // A fresh struct per case keeps options of one list from reaching the next.
        DisplayArguments a;
        const ParseResult r = ParseDisplayArguments(c.args, a);
        EXPECT_EQ(r.kind, ParseResult::Kind::UsageError) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

} // namespace
} // namespace tessaly::display
