// SPDX-License-Identifier: Apache-2.0
#include "meter/model/meter_bar_model.h"

#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace tessaly::meter {
namespace {

// The shown length (of 384) that a peak settles at: a rise shows on the next tick.
int ShownAfterOneTick(float peak, bool smpte) {
    MeterBarModel model;
    model.SetSmpte(smpte);
    model.SetLevels(peak, peak, 0, 0);
    model.RefreshTick();
    EXPECT_EQ(model.ShownPos(0), model.ShownPos(1));
    return model.ShownPos(0);
}

TEST(MeterBarModelTest, MapsPeaksToPositionsOnBothScales) {
    struct Case {
        float peak;
        bool smpte;
        float position;
        int shown; // position x 48, truncated
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.0f, false, 5.0f, 240},         // +4 dBu: segments 0 to 4 full
        {1.0f, true, 4.0f, 192},          // 0 dBu under SMPTE
        {0.001f, false, 4.0f / 48.0f, 4}, // -56 dBu: a sliver of segment 0
        {0.001f, true, 0.0f, 0},          // -60 dBu
        {0.0001f, false, 0.0f, 0},        // -76 dBu, held at -60
        {1e-30f, true, 0.0f, 0},
        {0.0f, false, 0.0f, 0},
        {0.5f, false, 3.4948502f, 167}, // -2.02 dBu, in the 4 dB segments
        {0.5f, true, 2.4948502f, 119},
        {0.15848932f, false, 1.0f, 48}, // -12 dBu, where the first segment ends
        {2.5118864f, false, 7.0f, 336}, // +12 dBu, where the last segment starts
        {4.0f, false, 7.5051503f, 360}, // +16.04 dBu, in the 8 dB last segment
        {10.0f, false, 8.0f, 384},      // +24 dBu, held at the full bar
        {1e30f, true, 8.0f, 384},
        {-0.5f, false, 0.0f, 0}, // not a peak: empty rather than NaN
        {nan, false, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peak << (c.smpte ? " SMPTE" : " EBU"));
        EXPECT_NEAR(MeterBarModel::PositionOf(c.peak, c.smpte), c.position, 2e-5f);
        EXPECT_EQ(ShownAfterOneTick(c.peak, c.smpte), c.shown);
    }
}

TEST(MeterBarModelTest, LevelsOfEachChannelGoToItsOwnBar) {
    MeterBarModel model;
    model.SetLevels(0.0f, 1.0f, 0, 0);
    EXPECT_EQ(model.TargetPos(0), 0.0f);
    EXPECT_EQ(model.TargetPos(1), 5.0f);
    // The scale is read for each frame, not fixed when the target was stored.
    model.SetSmpte(true);
    model.SetLevels(1.0f, 0.0f, 0, 0);
    EXPECT_EQ(model.TargetPos(0), 4.0f);
    EXPECT_EQ(model.TargetPos(1), 0.0f);
}

// Ticks until the shown length reaches the target; returns the movement of every tick.
std::vector<int> FallSteps(MeterBarModel& model, int ch) {
    std::vector<int> steps;
    for (int i = 0; i < 1000; ++i) {
        const int before = model.ShownPos(ch);
        model.RefreshTick();
        steps.push_back(before - model.ShownPos(ch));
        if (model.ShownPos(ch) == static_cast<int>(model.TargetPos(ch) * 48.0f)) break;
    }
    return steps;
}

TEST(MeterBarModelTest, FallFromFullScaleToZeroTakes134Ticks) {
    MeterBarModel model;
    model.SetLevels(10.0f, 10.0f, 0, 0);
    model.RefreshTick();
    ASSERT_EQ(model.ShownPos(0), 384);
    model.SetLevels(0.0f, 10.0f, 0, 0);
    EXPECT_EQ(model.TargetPos(0), 0.0f); // the target empties at once

    const std::vector<int> steps = FallSteps(model, 0);
    ASSERT_EQ(steps.size(), 134u);
    const std::vector<int> start(steps.begin(), steps.begin() + 10);
    EXPECT_EQ(start, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    for (size_t i = 9; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], 3) << "tick " << i + 1;
    EXPECT_EQ(model.ShownPos(0), 0);
    EXPECT_EQ(model.ShownPos(1), 384); // the other channel held its level
}

TEST(MeterBarModelTest, FallSnapsOntoANearTarget) {
    struct Case {
        float peak; // from a full bar down to this
        int target;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {6.2373f, 383, {0, 0, 0, 1}},         // +19.9 dBu
        {5.888f, 380, {0, 0, 0, 1, 1, 1, 1}}, // +19.4 dBu
        {4.0f, 360, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3}},
        {10.0f, 384, {0}}, // no fall
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        MeterBarModel model;
        model.SetLevels(10.0f, 0.0f, 0, 0);
        model.RefreshTick();
        model.SetLevels(c.peak, 0.0f, 0, 0);
        EXPECT_EQ(FallSteps(model, 0), c.steps);
        EXPECT_EQ(model.ShownPos(0), c.target);
    }
}

TEST(MeterBarModelTest, RiseDuringAFallShowsAtOnceAndResetsTheAcceleration) {
    MeterBarModel model;
    model.SetLevels(10.0f, 0.0f, 0, 0);
    model.RefreshTick();
    model.SetLevels(0.0f, 0.0f, 0, 0);
    for (int i = 0; i < 20; ++i)
        model.RefreshTick();
    ASSERT_EQ(model.ShownPos(0), 342); // 384 - 3 x 1 - 3 x 2 - 11 x 3
    // A new target below the falling bar keeps the speed reached.
    model.SetLevels(1.0f, 0.0f, 0, 0);
    model.RefreshTick();
    EXPECT_EQ(model.ShownPos(0), 342 - 3);
    model.SetLevels(10.0f, 0.0f, 0, 0);
    model.RefreshTick();
    EXPECT_EQ(model.ShownPos(0), 384);
    model.SetLevels(5.888f, 0.0f, 0, 0);
    EXPECT_EQ(FallSteps(model, 0), (std::vector<int>{0, 0, 0, 1, 1, 1, 1}));
}

TEST(MeterBarModelTest, OverLimitDependsOnTheScale) {
    struct Case {
        bool smpte;
        int32_t intPeak;
        bool over;
    };
    const Case cases[] = {
        {false, 23041, true}, {false, 23040, false}, {true, 29185, true},
        {true, 29184, false}, {true, 23041, false},  {false, -30000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.intPeak << (c.smpte ? " SMPTE" : " EBU"));
        MeterBarModel model;
        model.SetSmpte(c.smpte);
        model.SetLevels(0.0f, 0.0f, 0, c.intPeak);
        EXPECT_EQ(model.OverCount(0), 0);
        EXPECT_EQ(model.OverCount(1), c.over ? 12 : 0);
    }
}

TEST(MeterBarModelTest, OverShowsForTwelvePaintsAndANewOverRestartsThem) {
    MeterBarModel model;
    model.SetLevels(0.0f, 0.0f, 23041, 0);
    for (int paint = 1; paint <= 12; ++paint) {
        EXPECT_TRUE(model.TakeOverPaint(0)) << "paint " << paint;
        EXPECT_FALSE(model.TakeOverPaint(1));
    }
    EXPECT_FALSE(model.TakeOverPaint(0));
    EXPECT_EQ(model.OverCount(0), 0);

    model.SetLevels(0.0f, 0.0f, 30000, 0);
    for (int paint = 0; paint < 5; ++paint)
        model.TakeOverPaint(0);
    model.SetLevels(0.0f, 0.0f, 30000, 0);
    EXPECT_EQ(model.OverCount(0), 12);
    // Ticks and quiet frames do not shorten it; only paints do.
    model.RefreshTick();
    model.SetLevels(0.0f, 0.0f, 0, 0);
    EXPECT_EQ(model.OverCount(0), 12);
}

TEST(MeterBarModelTest, ActivityAddsUpBetweenTicksAndStartsAfreshAfterOne) {
    MeterBarModel model;
    // Integer peak 2 counts, 1 does not.
    model.SetLevels(0.0f, 0.0f, 1, 2);
    EXPECT_FALSE(model.Activity(0));
    EXPECT_TRUE(model.Activity(1));

    // Before a tick a loud frame followed by a silent one leaves the activity set.
    model.SetLevels(0.0f, 0.0f, 5, 0);
    model.SetLevels(0.0f, 0.0f, 0, 0);
    EXPECT_TRUE(model.Activity(0));
    EXPECT_TRUE(model.Activity(1));

    // The first frame after a tick replaces both values.
    model.RefreshTick();
    model.SetLevels(0.0f, 0.0f, 0, 3);
    EXPECT_FALSE(model.Activity(0));
    EXPECT_TRUE(model.Activity(1));
    // and only the first: the next silent frame changes nothing.
    model.SetLevels(0.0f, 0.0f, 0, 0);
    EXPECT_TRUE(model.Activity(1));
    EXPECT_TRUE(model.AnyActivity());

    model.ClearActivity();
    EXPECT_FALSE(model.AnyActivity());
    // Clearing leaves the bars and the over boxes alone.
    model.SetLevels(1.0f, 1.0f, 30000, 0);
    model.RefreshTick();
    model.ClearActivity();
    EXPECT_EQ(model.TargetPos(0), 5.0f);
    EXPECT_EQ(model.OverCount(0), 12);
}

TEST(MeterBarModelTest, FramesFromAnotherThreadWhileTicking) {
    MeterBarModel model;
    std::thread capture([&model] {
        for (int i = 0; i < 20000; ++i)
            model.SetLevels(float(i % 7) * 0.3f, 0.5f, (i % 3) * 20000, i % 3);
        model.SetLevels(1.0f, 0.5f, 0, 5);
    });
    for (int i = 0; i < 2000; ++i) {
        model.RefreshTick();
        model.TakeOverPaint(0);
        model.AnyActivity();
    }
    capture.join();
    for (int i = 0; i < 200; ++i) // time for any fall to finish
        model.RefreshTick();
    EXPECT_EQ(model.ShownPos(0), 240);
    EXPECT_EQ(model.TargetPos(1), MeterBarModel::PositionOf(0.5f, false));
    EXPECT_TRUE(model.Activity(1));
}

TEST(MeterBarGeometryTest, PlacesBarsLabelsAndOverBoxes) {
    struct Case {
        int clientWidth, clientHeight;
        MeterBarGeometry expected;
    };
    auto make = [](int right, int bottom, int s, int half, std::array<int, 5> labels, int labelY,
                   int over) {
        MeterBarGeometry g;
        g.left = 2;
        g.top = 2;
        g.right = right;
        g.bottom = bottom;
        g.width = right - 2;
        g.segmentWidth = s;
        g.barTop = {2, half + 2};
        g.barBottom = {half, bottom};
        g.labelX = labels;
        g.labelY = labelY;
        g.overLeft = over;
        return g;
    };
    const Case cases[] = {
        // The main window's 220 x 20 units at 6 x 13: W = 324, bars 2..14 and 16..29.
        {328, 31, make(326, 29, 40, 14, {78, 116, 159, 192, 235}, 8, 295)},
        {100, 20, make(98, 18, 12, 9, {23, 34, 47, 57, 69}, 5, 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clientWidth << "x" << c.clientHeight);
        const MeterBarGeometry g = MeterBarGeometry::For(c.clientWidth, c.clientHeight);
        const MeterBarGeometry& e = c.expected;
        EXPECT_EQ(g.left, e.left);
        EXPECT_EQ(g.top, e.top);
        EXPECT_EQ(g.right, e.right);
        EXPECT_EQ(g.bottom, e.bottom);
        EXPECT_EQ(g.width, e.width);
        EXPECT_EQ(g.segmentWidth, e.segmentWidth);
        EXPECT_EQ(g.barTop, e.barTop);
        EXPECT_EQ(g.barBottom, e.barBottom);
        EXPECT_EQ(g.labelX, e.labelX);
        EXPECT_EQ(g.labelY, e.labelY);
        EXPECT_EQ(g.overLeft, e.overLeft);
    }
}

TEST(MeterBarGeometryTest, LitLengthUsesWholeSegmentsOnly) {
    const MeterBarGeometry g = MeterBarGeometry::For(328, 31); // s = 40, W = 324
    EXPECT_EQ(g.LitLength(0), 0);
    EXPECT_EQ(g.LitLength(4), 3);     // 4 x 40 / 48
    EXPECT_EQ(g.LitLength(240), 200); // five segments
    EXPECT_EQ(g.LitLength(384), 320); // the 4-pixel remainder stays dark
}

} // namespace
} // namespace tessaly::meter
