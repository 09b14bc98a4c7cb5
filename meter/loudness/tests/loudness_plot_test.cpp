// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meter/loudness/loudness_history.h"
#include "meter/loudness/loudness_monitor.h"
#include "meter/loudness/loudness_plot.h"
#include "meter/loudness/tests/test_signals.h"

namespace tessaly::meter::loudness {
namespace {

// Checks the data behind the loudness plot, from ticks to line segments. LoudnessHistory gathers
// ticks into one point per five seconds, with NaN where nothing was measured. PlotLimitsOf turns
// the rules into a band, PlotRangeOf picks the axis from band, limits and points, and PlotSegments
// cuts the line where it crosses the band. The two Text helpers print points and segments as short
// strings, so a case can state its whole expected result; comparing text also gets round NaN,
// which is not equal to itself.
constexpr double kGap = NAN;

struct Tick {
    int64_t ms;
    double shortTermMax, rolling;
    bool audio = true;
};

// NaN is tested before lround, which has no useful result for it. Each point ends in a space, so
// the expected strings do too.
std::string Text(const std::vector<HistoryPoint>& points) {
    std::string s;
    for (const HistoryPoint& p : points) {
        const auto one = [](double v) {
            return std::isnan(v) ? std::string("_") : std::to_string(int(std::lround(v)));
        };
        s += one(p.shortTerm) + "/" + one(p.rolling) + " ";
    }
    return s;
}

TEST(LoudnessHistory, OnePointPerFiveSecondsWithGapsForWhatWasNotMeasured) {
    const int64_t t0 = 1'767'225'600'000; // a whole minute
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
        std::string points; // short-term/rolling per point, oldest first; _: a gap
    };
    // A 5 s step starts at t0. A tick at +15.1 s falls in step 3, so steps 1 and 2 become gaps;
    // +4.9 s and +5.1 s are only 200 ms apart but on two sides of a border.
    const Case cases[] = {
        {"loudest short-term and latest rolling of the step",
         {{t0, -30, -24}, {t0 + 280, -20, -23}, {t0 + 560, -25, -22}},
         "-20/-22 "},
        {"the next step starts a new point",
         {{t0 + 4'900, -20, -23}, {t0 + 5'100, -30, -25}},
         "-20/-23 -30/-25 "},
        {"steps without ticks are gaps",
         {{t0, -20, -23}, {t0 + 15'100, -21, -23}},
         "-20/-23 _/_ _/_ -21/-23 "},
        {"no source or no audio: a gap, never the value the source left",
         {{t0, -20, -23}, {t0 + 5'000, -20, -23, false}, {t0 + 10'000, -20, -23}},
         "-20/-23 _/_ -20/-23 "},
        {"ticks without audio do not add to a point that has some",
         {{t0, -30, -23}, {t0 + 280, -10, -10, false}},
         "-30/-23 "},
        {"silence or too little measured: -inf is no level",
         {{t0, -INFINITY, -INFINITY}, {t0 + 5'000, -20, -INFINITY}},
         "_/_ -20/_ "},
        {"a clock set back starts a new point, old ones stay",
         {{t0 + 20'000, -20, -23}, {t0, -30, -24}, {t0 + 280, -31, -24}},
         "-20/-23 -30/-24 "},
    };
    for (const Case& c : cases) {
        LoudnessHistory history;
        for (const Tick& t : c.ticks) {
            LoudnessValues v;
            v.shortTermMax = t.shortTermMax;
            v.rolling = t.rolling;
            history.Add(t.ms, v, t.audio);
        }
        EXPECT_EQ(Text(history.Points()), c.points) << c.name;
    }
}

TEST(LoudnessHistory, KeepsTheLastHourOnly) {
    LoudnessHistory history;
    LoudnessValues v;
    // One tick per step, ten steps more than fit. Points 0 to 9 fall out, so the oldest one left
    // has -10: each value tells which step it came from.
    for (int i = 0; i < int(kHistoryPoints) + 10; ++i) {
        v.shortTermMax = -i;
        v.rolling = -23;
        history.Add(int64_t(i) * kHistoryStepMs + 100, v, true);
    }
    const std::vector<HistoryPoint> points = history.Points();
    ASSERT_EQ(points.size(), kHistoryPoints);
    EXPECT_EQ(points.front().shortTerm, -10.0) << "the ten oldest are gone";
    EXPECT_EQ(points.back().shortTerm, -double(kHistoryPoints + 9));

    // A clock set forward by days: an hour of gaps, then the new point.
    v.shortTermMax = -21;
    history.Add(86'400'000 * 3, v, true);
    const std::vector<HistoryPoint> after = history.Points();
    ASSERT_EQ(after.size(), kHistoryPoints);
    // i + 1 < size() leaves out the last point, the only one measured after the jump.
    for (size_t i = 0; i + 1 < after.size(); ++i)
        ASSERT_TRUE(std::isnan(after[i].shortTerm)) << i;
    EXPECT_EQ(after.back().shortTerm, -21.0);
}

TEST(LoudnessHistory, FedByTheMonitorOnlyWhileItMeasuresAudio) {
    LoudnessMonitor monitor;
    monitor.SetRules(0b11, LoudnessRules{});
    const auto signal = testing::StereoSteps({{-10, 4}});
    const int n = int(signal[0].size());
    std::vector<float> planar(signal[0]);
    planar.insert(planar.end(), signal[1].begin(), signal[1].end());
    monitor.Measure().Process(planar.data(), 2, n, n * 4, 48000);
    const int64_t t0 = 1'767'225'600'000;
    // Each tick is in its own 5 s step. The meter gets no new audio in between and still holds
    // -10, so the gaps come from the flags passed to Tick.
    monitor.Tick(t0 + 1'000, true, true);
    monitor.Tick(t0 + 6'000, true, false);   // no audio
    monitor.Tick(t0 + 11'000, false, false); // no source
    const std::vector<HistoryPoint> points = monitor.History().Points();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].shortTerm, -10.0, 0.1);
    EXPECT_NEAR(points[0].rolling, -10.0, 0.1);
    EXPECT_TRUE(std::isnan(points[1].shortTerm) && std::isnan(points[1].rolling));
    EXPECT_TRUE(std::isnan(points[2].shortTerm) && std::isnan(points[2].rolling));
}

TEST(LoudnessPlot, LimitsFromTheRulesOrTheReferenceBand) {
    LoudnessRules rules;
    EXPECT_EQ(PlotLimitsOf(rules), (PlotLimits{-24, -22, false, {}, {}}));
    rules.target = -24;
    rules.tolerance = 2;
    rules.high = -10;
    rules.low = -40;
    // The band is the target minus and plus the tolerance, -24 - 2 and -24 + 2, and the flag is
    // true with this target set; high and low pass through unchanged.
    EXPECT_EQ(PlotLimitsOf(rules), (PlotLimits{-26, -22, true, -10.0, -40.0}));
}

std::string Text(const std::vector<PlotSegment>& segments) {
    std::string s;
    for (const PlotSegment& g : segments) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.2f:%g-%.2f:%g%c ", g.x0, g.v0, g.x1, g.v1,
                      g.zone == PlotZone::Above   ? '+'
                      : g.zone == PlotZone::Below ? '-'
                                                  : '=');
        s += buf;
    }
    return s;
}

TEST(LoudnessPlot, SegmentsSplitWhereTheyLeaveTheBand) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double low, high;
        std::string segments; // x0:v0-x1:v1 and + above, - below, = inside
    };
    // x counts positions in the list, gaps included, and a cut is placed by linear interpolation:
    // from -20 to -26 the line meets -22 after 2/6 (0.33) and -24 after 4/6 (0.67). Both
    // neighbours repeat the cut point, so the drawn line has no hole.
    const Case cases[] = {
        {"inside", {-23, -22.5}, -24, -22, "0.00:-23-1.00:-22.5= "},
        {"rises out of the band", {-23, -21}, -24, -22, "0.00:-23-0.50:-22= 0.50:-22-1.00:-21+ "},
        {"falls through the whole band",
         {-20, -26},
         -24,
         -22,
         "0.00:-20-0.33:-22+ 0.33:-22-0.67:-24= 0.67:-24-1.00:-26- "},
        {"on the limit is inside", {-22, -22}, -24, -22, "0.00:-22-1.00:-22= "},
        {"gaps break the line; a lone point is a dot",
         {-23, kGap, -30, kGap, -23, -23},
         -24,
         -22,
         "0.00:-23-0.00:-23= 2.00:-30-2.00:-30- 4.00:-23-5.00:-23= "},
        {"no limits: all inside", {-50, -5}, -INFINITY, INFINITY, "0.00:-50-1.00:-5= "},
        {"nothing", {kGap, kGap}, -24, -22, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(PlotSegments(c.values, c.low, c.high)), c.segments) << c.name;
}

TEST(LoudnessPlot, RangeSpansBandLimitsAndValues) {
    const PlotLimits reference;
    PlotLimits limits{-26, -22, true, -10.0, -45.0};
    struct Case {
        const char* name;
        std::vector<HistoryPoint> points;
        // A reference, so the two PlotLimits above must outlive the cases.
        const PlotLimits& limits;
        PlotRange range;
    };
    // Axis ends are multiples of five with room beyond the outermost figure: -31 gives -35, and a
    // limit of -45, already on a multiple, still gives -50. Outliers are cut off at -80 and 10, so
    // one odd value cannot flatten the plot.
    const Case cases[] = {
        {"nothing yet: the band with room", {}, reference, {-45, -20}},
        {"values and gaps", {{-31, -23}, {kGap, kGap}, {-14.5, -20}}, reference, {-35, -10}},
        {"the limits", {{-23, -23}}, limits, {-50, -5}},
        {"very quiet or very loud stays on a sane axis",
         {{-120, -70}, {20, 3}},
         reference,
         {-80, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlotRangeOf(c.points, c.limits), c.range)
            << c.name << ": " << PlotRangeOf(c.points, c.limits).bottom << " "
            << PlotRangeOf(c.points, c.limits).top;
}

} // namespace
} // namespace tessaly::meter::loudness
