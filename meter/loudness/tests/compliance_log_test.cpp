// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/compliance_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace tessaly::meter::loudness {
namespace {

namespace fs = std::filesystem;

// Checks the life of a compliance row, from a minute's loudness values to a CSV line, a day file
// and a JSON answer. MinuteSummary folds samples into one row, ComplianceLine and
// ParseComplianceLine turn a row into text and back, and ComplianceLog appends it to the file of
// its meter and UTC day. ParseComplianceQuery bounds a time range, ReadComplianceRows collects its
// rows from those files, and ComplianceJson writes them out. Append reports by text, where an
// empty string means success.
constexpr int64_t kDay = 24 * 3600 * 1000;

// value() throws when the text does not parse, so a mistyped time stops the test instead of
// passing as a wrong number.
int64_t At(const char* utc) {
    return ParseUtcTime(utc).value();
}

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The log's folder inside a private one: it does not exist until the log makes it.
struct LogFolder {
    // parent must stay above path: members are initialised in declaration order, and path is built
    // from parent.Path().
    tessaly::test::TempFolder parent{"tessaly-compliance"};
    fs::path path = parent.Path() / "loudness";
};

TEST(ComplianceLines, RoundTripAndForeignLines) {
    ComplianceRow row{At("2026-03-04T05:06:00Z"), -21.34, -22.0, -23.06, -1.2,
                      "loudness_high,true_peak"};
    const std::string line = ComplianceLine(row);
    EXPECT_EQ(line, "2026-03-04T05:06:00Z,-21.3,-22.0,-23.1,-1.2,\"loudness_high,true_peak\"");
    const auto back = ParseComplianceLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->minuteMs, row.minuteMs);
    EXPECT_EQ(back->alarms, row.alarms);
    // The line holds tenths, so -23.06 comes back as -23.1: a round trip keeps the printed figure,
    // not the stored one.
    EXPECT_DOUBLE_EQ(*back->integrated, -23.1);
    // A missing figure is an empty field and must parse back as missing, not as 0, which would be
    // a very loud reading. Six fields make five commas.
    const ComplianceRow silent{At("2026-03-04T05:07:00Z"), {}, {}, {}, {}, ""};
    EXPECT_EQ(ComplianceLine(silent), "2026-03-04T05:07:00Z,,,,,");
    EXPECT_FALSE(ParseComplianceLine(ComplianceLine(silent))->momentaryMax);
    for (std::string_view foreign : std::initializer_list<std::string_view>{
             kComplianceHeader, "2026-03-04T05:06:00Z,-21", "2026-03-04T05:06:00Z,a,b,c,d,",
             "x,,,,,", "2026-03-04T05:06:00Z,,,,,\"<script>\""})
        EXPECT_FALSE(ParseComplianceLine(foreign)) << foreign;
}

TEST(ComplianceLines, MinuteSummaryKeepsMaximaLatestIntegratedAndEveryAlarm) {
    MinuteSummary minute;
    LoudnessValues a, b;
    // Neither sample alone gives the row: a has the higher momentary (-20) and true peak (-3), b
    // the higher short-term (-21). The integrated column takes rolling from the later sample, -23.
    a.momentaryMax = -20;
    a.shortTermMax = -25;
    a.truePeak = -3;
    a.rolling = -24;
    b.momentaryMax = -30;
    b.shortTermMax = -21;
    b.truePeak = -6;
    b.rolling = -23;
    minute.Add(a, "true_peak");
    minute.Add(b, "loudness_high,true_peak");
    const ComplianceRow row = minute.Take(60'000);
    EXPECT_EQ(*row.momentaryMax, -20);
    EXPECT_EQ(*row.shortTermMax, -21);
    EXPECT_EQ(*row.truePeakMax, -3);
    EXPECT_EQ(*row.integrated, -23);
    EXPECT_EQ(row.alarms, "true_peak,loudness_high");
    EXPECT_FALSE(minute.Take(120'000).momentaryMax) << "a new minute starts empty";
}

TEST(ComplianceFiles, DayFilesWithHeaderOldOnesRemovedLinksNotFollowed) {
    LogFolder folder;
    ComplianceLog log(folder.path, 3, 2);
    const int64_t day1 = At("2026-03-01T23:59:00Z");
    ASSERT_EQ(log.Append({day1, -20, -21, -22, -1, ""}), "");
    ASSERT_EQ(log.Append({day1 + 60'000, -20, -21, -22, -1, ""}), "");
    const fs::path first = folder.path / "loudness-3-2026-03-01.csv";
    const fs::path second = folder.path / "loudness-3-2026-03-02.csv";
    EXPECT_EQ(Read(first),
              std::string(kComplianceHeader) + "\n2026-03-01T23:59:00Z,-20.0,-21.0,-22.0,-1.0,\n");
    EXPECT_TRUE(fs::exists(second));
    // Another meter's file and a foreign file stay; meter 3's day 1 goes once 3 days old.
    std::ofstream(folder.path / "loudness-4-2026-03-01.csv") << "x\n";
    std::ofstream(folder.path / "notes.csv") << "x\n";
    // This row is from 2026-03-04. With 2 days kept, 2026-03-02 is two days old and stays, while
    // 2026-03-01 is three days old and goes.
    ASSERT_EQ(log.Append({day1 + 3 * kDay, -20, -21, -22, -1, ""}), "");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(fs::exists(folder.path / "loudness-4-2026-03-01.csv"));
    EXPECT_TRUE(fs::exists(folder.path / "notes.csv"));
    // A link in the file's place is neither written through nor removed.
    const fs::path target = folder.path / "target";
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, folder.path / "loudness-3-2026-03-10.csv");
    EXPECT_NE(log.Append({At("2026-03-10T00:00:00Z"), -20, -21, -22, -1, ""}), "");
    EXPECT_EQ(Read(target), "keep\n");
}

TEST(ComplianceQueries, OnlyWellFormedBoundedRangesAreAccepted) {
    const int64_t now = At("2026-03-04T12:00:00Z");
    struct Case {
        std::optional<std::string> from, to;
        std::optional<std::pair<const char*, const char*>> expected;
    };
    // A bare date means its midnight UTC, a missing end means now, and with both ends missing the
    // range is the hour before now: 12:00 gives 11:00 to 12:00.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::pair{"2026-03-04T11:00:00Z", "2026-03-04T12:00:00Z"}},
        {"2026-03-01", "2026-03-02", std::pair{"2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z"}},
        {"2026-03-04T10:00:00Z", std::nullopt,
         std::pair{"2026-03-04T10:00:00Z", "2026-03-04T12:00:00Z"}},
        {"2026-03-01", "2026-03-09", std::nullopt}, // more than a week
        {"2026-03-02", "2026-03-01", std::nullopt}, // backwards
        {"2026-02-30", std::nullopt, std::nullopt}, // no such day
        {"2026-03-04T24:00:00Z", std::nullopt, std::nullopt},
        {"2026-03-04 10:00:00", std::nullopt, std::nullopt},
        {"../../etc/passwd", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, "1772582400000", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.value_or("-") + " .. " + c.to.value_or("-"));
        std::string error;
        // A null pointer says the parameter was absent and takes a default; a pointer to an empty
        // string was given and is refused.
        const auto q =
            ParseComplianceQuery(c.from ? &*c.from : nullptr, c.to ? &*c.to : nullptr, now, error);
        if (c.expected) {
            ASSERT_TRUE(q) << error;
            EXPECT_EQ(q->fromMs, At(c.expected->first));
            EXPECT_EQ(q->toMs, At(c.expected->second));
        } else {
            EXPECT_FALSE(q);
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(ComplianceQueries, RowsOfTheRangeAcrossDaysAsJson) {
    LogFolder folder;
    ComplianceLog log(folder.path, 1, 90);
    const int64_t start = At("2026-03-01T23:58:00Z");
    // Rows fall at 23:58, 23:59, 00:00 and 00:01, so two land in each day's file; i == 2 is the
    // 00:00 row, with momentary -22 and the alarm.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(
            log.Append({start + i * 60'000, -20.0 - i, -21, -22, -1, i == 2 ? "true_peak" : ""}),
            "");
    // A torn last line (being written) is left out.
    std::ofstream(folder.path / "loudness-1-2026-03-02.csv", std::ios::app)
        << "2026-03-02T00:02:00Z,-1";
    const ComplianceQuery q{At("2026-03-01T23:59:00Z"), At("2026-03-02T00:01:00Z")};
    const auto rows = ReadComplianceRows(folder.path, 1, q.fromMs, q.toMs);
    // Both ends count: 23:59, 00:00 and 00:01 are in. Stopping here on another size also keeps
    // rows[1] below in bounds.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(ComplianceJson(1, q, {rows[1]}),
              "{\"meter\":1,\"from\":\"2026-03-01T23:59:00Z\",\"to\":\"2026-03-02T00:01:00Z\","
              "\"rows\":[{\"time\":\"2026-03-02T00:00:00Z\",\"momentary_max_lufs\":-22.0,"
              "\"short_term_max_lufs\":-21.0,\"integrated_lufs\":-22.0,\"true_peak_max_dbtp\":-1.0,"
              "\"alarms\":[\"true_peak\"]}]}");
    EXPECT_TRUE(ReadComplianceRows(folder.path, 2, q.fromMs, q.toMs).empty());
}

} // namespace
} // namespace tessaly::meter::loudness
