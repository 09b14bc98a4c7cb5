// SPDX-License-Identifier: Apache-2.0
#include "meter/model/meter_bar_model.h"

#include <algorithm>
#include <cmath>

namespace tessaly::meter {

float MeterBarModel::PositionOf(float peak, bool smpte) {
    // Not only exactly 0: a negative or NaN peak would give a NaN position.
    if (!(peak > 0.0f)) return 0.0f;
    const float offset = smpte ? -4.0f : 0.0f;
    const float lg = static_cast<float>(std::log10(static_cast<double>(peak)));
    float x = 20.0f * lg + offset + 4.0f;
    x = std::max(x, -60.0f);
    if (x < -12.0f) return (x + 60.0f) / 48.0f;
    if (x <= 12.0f) return (x + 12.0f) * 0.25f + 1.0f;
    return std::min((x - 12.0f) * 0.125f, 1.0f) + 7.0f;
}

void MeterBarModel::SetLevels(float peak0, float peak1, int32_t intPeak0, int32_t intPeak1) {
    const std::array<float, kChannels> peaks = {peak0, peak1};
    const std::array<int32_t, kChannels> intPeaks = {intPeak0, intPeak1};
    const bool smpte = smpte_.load();
    const int32_t limit = smpte ? kOverLimitSmpte : kOverLimitEbu;
    // A tick since the last frame starts a new activity window: the new frame's values
    // replace the old ones instead of adding to them.
    const bool fresh = refreshed_.exchange(false);
    for (size_t ch = 0; ch < kChannels; ++ch) {
        const bool active = intPeaks[ch] >= kActivePeak;
        if (fresh || active) activity_[ch].store(active);
        if (intPeaks[ch] > limit) overCount_[ch].store(kOverPaints);
        targetPos_[ch].store(PositionOf(peaks[ch], smpte));
    }
}

void MeterBarModel::RefreshTick() {
    for (size_t ch = 0; ch < kChannels; ++ch) {
        const int target = static_cast<int>(targetPos_[ch].load() * float(kUnitsPerSegment));
        const int step = fallCount_[ch] / 3;
        // Rises show at once; falls wait three ticks, then speed up to 3 units a tick.
        if (shownPos_[ch] - target > step) {
            shownPos_[ch] -= step;
            if (step < 3) ++fallCount_[ch];
        } else {
            shownPos_[ch] = target;
            fallCount_[ch] = 0;
        }
    }
    refreshed_.store(true);
}

bool MeterBarModel::TakeOverPaint(int ch) {
    std::atomic<int32_t>& count = overCount_[Index(ch)];
    int32_t seen = count.load();
    // Compare-exchange so that a new over stored by the capture thread meanwhile is
    // not overwritten with the old count less one.
    while (seen > 0 && !count.compare_exchange_weak(seen, seen - 1)) {
    }
    return seen > 0;
}

void MeterBarModel::ClearActivity() {
    for (auto& a : activity_)
        a.store(false);
}

MeterBarGeometry MeterBarGeometry::For(int clientWidth, int clientHeight) {
    MeterBarGeometry g;
    g.left = kEdge;
    g.top = kEdge;
    g.right = clientWidth - kEdge;
    g.bottom = clientHeight - kEdge;
    g.width = g.right - g.left;
    g.segmentWidth = g.width / MeterBarModel::kSegments;
    const int half = g.bottom / 2;
    g.barTop = {g.top, half + 2};
    g.barBottom = {half, g.bottom};
    // In 128ths of the bar width, from the client area's left edge.
    constexpr std::array<int, kLabelCount> kLabelPlaces = {31, 46, 63, 76, 93};
    for (size_t i = 0; i < kLabelCount; ++i)
        g.labelX[i] = g.width * kLabelPlaces[i] / 128;
    g.labelY = (half - g.top + 4) / 2;
    g.overLeft = g.left + g.width * 9 / 10 + 2;
    return g;
}

} // namespace tessaly::meter
