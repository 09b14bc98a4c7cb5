/*
 * Runs ParseMeterArguments on argument lists it accepts and on lists it refuses, comparing the
 * returned kind, the filled-in values and the exact error text.
 */
#include "meter/core/meter_arguments.h"

#include <gtest/gtest.h>

namespace tessaly::meter {
namespace {

TEST(MeterArguments, TakesItsOptions) {
    MeterArguments a;
    EXPECT_EQ(ParseMeterArguments({"--source", "Cam 1", "--headless"}, a).kind,
              ParseResult::Kind::Run);
    EXPECT_EQ(a.source, "Cam 1");
    EXPECT_TRUE(a.headless);

    // An empty list is a valid run and leaves the source empty and headless off.
    MeterArguments none;
    EXPECT_EQ(ParseMeterArguments({}, none).kind, ParseResult::Kind::Run);
    EXPECT_EQ(none.source, "");
    EXPECT_FALSE(none.headless);
}

TEST(MeterArguments, RefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--sauce", "x"}, "unknown option '--sauce'"},
        {{"--source"}, "--source needs a value (TEXT)"},
        {{"--source", ""}, "--source needs a non-empty TEXT"},
        {{"Cam"}, "unexpected argument 'Cam'"},
        {{"--headless=yes"}, "--headless takes no value"},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps values parsed by one case from reaching the next.
        MeterArguments a;
        const ParseResult r = ParseMeterArguments(c.args, a);
        EXPECT_EQ(r.kind, ParseResult::Kind::UsageError) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

} // namespace
} // namespace tessaly::meter
