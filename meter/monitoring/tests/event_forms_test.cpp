// SPDX-License-Identifier: Apache-2.0
// The JSON, readable and CSV forms of events.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meter/monitoring/event_csv.h"
#include "meter/monitoring/event_json.h"
#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/event_text.h"
#include "meter/monitoring/json_text.h"

using namespace tessaly::meter::events;

namespace {

// A draft carries only a kind and fields, so number and time are supplied here and the expected
// texts can be exact. The draft comes by value, which lets its fields be moved out. The identity
// keeps its default.
EventRecord Make(uint64_t number, int64_t timeMs, EventDraft d) {
    return EventRecord{number, timeMs, d.kind, std::move(d.fields)};
}

} // namespace

// Bytes that are not valid UTF-8 must still give valid JSON: each bad byte becomes one U+FFFD, so
// a surrogate's three bytes give three signs and the cut sequence E2 82 gives two.
TEST(JsonText, QuotesAnyBytesAsValidJson) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+2028 is valid in JSON but is escaped all the same, as is 0x7F. The NUL case needs an
    // explicit length of 5, because a plain literal would end at the zero byte.
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"caf\xC3\xA9 \xF0\x9F\x94\x8A", "\"caf\xC3\xA9 \xF0\x9F\x94\x8A\""}, // é and a 4-byte sign
        {"\xFF", "\"\xEF\xBF\xBD\""},                                         // never valid
        {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                         // overlong NUL
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},         // surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // > U+10FFFF
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"sep\xE2\x80\xA8", R"("sep\u2028")"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// JSON has no literal for infinity or NaN, so both become null and the line still parses.
TEST(JsonText, NumbersReadBackAndNeverPrintInfinity) {
    EXPECT_EQ(JsonNumber(-61.5), "-61.5");
    EXPECT_EQ(JsonNumber(0.1), "0.1");
    EXPECT_EQ(JsonNumber(-INFINITY), "null");
    EXPECT_EQ(JsonNumber(NAN), "null");
}

TEST(EventForms, TimeIsIsoUtcWithMilliseconds) {
    EXPECT_EQ(FormatUtcMs(0), "1970-01-01T00:00:00.000Z");
    // A leap day in a century year, with 7 ms that must be padded to three digits.
    EXPECT_EQ(FormatUtcMs(951782400007), "2000-02-29T00:00:00.007Z");
    EXPECT_EQ(FormatUtcMs(1781234567890), "2026-06-12T03:22:47.890Z");
}

TEST(EventForms, JsonLineCarriesNumberTimeKindAndTypedDetails) {
    // The level is rounded to one decimal, so -61.54 is written as -61.5, while the duration stays
    // a whole number of milliseconds.
    EXPECT_EQ(EventJson(Make(7, 1781234567890,
                             AlertStateChangedEvent("ok", "no_audio", -61.54, 90500, 2))),
              R"({"number":7,"time":"2026-06-12T03:22:47.890Z","kind":"alert_state_changed",)"
              R"("details":{"from":"ok","to":"no_audio","level_dbu":-61.5,)"
              R"("previous_lasted_ms":90500,"channel":2}})");
    // Without a channel argument the member is left out rather than written as null. The infinite
    // level does stay, as null.
    EXPECT_EQ(EventJson(Make(8, 0, AlertStateChangedEvent("no_audio", "no_source", -INFINITY, 5))),
              R"({"number":8,"time":"1970-01-01T00:00:00.000Z","kind":"alert_state_changed",)"
              R"("details":{"from":"no_audio","to":"no_source","level_dbu":null,)"
              R"("previous_lasted_ms":5}})");
    EXPECT_EQ(EventJson(Make(9, 0, RelaySwitchedEvent(1, true))),
              R"({"number":9,"time":"1970-01-01T00:00:00.000Z","kind":"relay_switched",)"
              R"("details":{"channel":1,"on":true}})");
    // An event without fields still carries an empty details object, so a reader can rely on the
    // member being there.
    EXPECT_EQ(EventJson(Make(10, 0, ExitEvent())),
              R"({"number":10,"time":"1970-01-01T00:00:00.000Z","kind":"exit","details":{}})");
}

TEST(EventForms, JsonLineSaysWhichRunOfWhichMeterOnWhichHost) {
    EventRecord r = Make(41, 0, ExitEvent());
    // Once an identity is set, run, meter and host appear between kind and details. The quote in
    // the host name shows that it is escaped like other text.
    r.identity = std::make_shared<const RunIdentity>(
        RunIdentity{"0123456789abcdef0123456789abcdef", 3, "rack\"7"});
    EXPECT_EQ(EventJson(r), R"({"number":41,"time":"1970-01-01T00:00:00.000Z","kind":"exit",)"
                            R"("run":"0123456789abcdef0123456789abcdef","meter":3,)"
                            R"("host":"rack\"7","details":{}})");
    // A run id is 32 lowercase hex digits, and two calls in a row must differ.
    const std::string a = NewRunId(), b = NewRunId();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
}

TEST(EventForms, AlarmsAreWarningsForTheJournal) {
    // The state being entered decides the priority: ok to no_audio is a warning, while the way
    // back from no_audio to ok is only information.
    EXPECT_EQ(EventPriority(Make(1, 0, AlertStateChangedEvent("ok", "no_audio", -90, 1))),
              tessaly::LogPriority::Warning);
    EXPECT_EQ(EventPriority(Make(1, 0, AlertStateChangedEvent("ok", "high_audio", 9, 1))),
              tessaly::LogPriority::Warning);
    EXPECT_EQ(EventPriority(Make(1, 0, AlertStateChangedEvent("no_audio", "ok", -9, 1))),
              tessaly::LogPriority::Info);
    EXPECT_EQ(EventPriority(Make(1, 0, SourceLostEvent("CAM"))), tessaly::LogPriority::Warning);
    EXPECT_EQ(EventPriority(Make(1, 0, StartEvent("0.1.0", 1))), tessaly::LogPriority::Info);
}

TEST(EventForms, ReadableLineIsOneLineWhateverTheNames) {
    // The line feed in the source name must come out as a backslash and an n, or one event would
    // take two lines in the journal.
    EventRecord r =
        Make(12, 1781234567890, SourceConnectedEvent("CAM 1\n\"evil\"", "10.0.0.5:5961"));
    EXPECT_EQ(EventLine(r), "2026-06-12T03:22:47.890Z #12 Source connected: "
                            R"(source="CAM 1\n\"evil\"" address=10.0.0.5:5961)");
    EXPECT_EQ(EventLine(Make(1, 0, StartEvent("0.1.0", 3))),
              "1970-01-01T00:00:00.000Z #1 Start: version=0.1.0 meter=3");
    // A plain value such as 12 stands bare, but an empty one is written as "" so that it can be
    // seen.
    EXPECT_EQ(EventLine(Make(2, 0, SettingsChangedEvent("ok_high_db", "12", ""))),
              R"(1970-01-01T00:00:00.000Z #2 Settings changed: field=ok_high_db old=12 new="")");
}

TEST(EventCsv, QuotesByRfc4180) {
    EXPECT_EQ(CsvField("plain text"), "plain text");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    // Inner quotes are doubled and the whole field is then wrapped in quotes.
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");

    std::vector<EventRecord> rows = {
        Make(3, 1000, SourceSelectedEvent("Studio, \"A\"")),
        Make(2, 0, ExitEvent()),
    };
    // Two escapings stack up here. The details are first written as in the readable line, with \"
    // for inner quotes, and CSV then doubles each quote. After the last backslash come five: two
    // for the escaped quote, two for the closing one and one that ends the field. Rows keep the
    // order they are given in.
    EXPECT_EQ(EventsCsv(rows), "number,time,event,details\r\n"
                               "3,1970-01-01T00:00:01.000Z,Source selected,"
                               "\"source=\"\"Studio, \\\"\"A\\\"\"\"\"\"\r\n"
                               "2,1970-01-01T00:00:00.000Z,Exit,\r\n");
}
