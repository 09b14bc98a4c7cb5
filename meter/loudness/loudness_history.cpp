// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_history.h"

#include <algorithm>

namespace tessaly::meter::loudness {

// Keeps a ring of points, one per five-second step of the wall clock. Add finds the tick's step,
// has Advance open and blank the points up to it, then merges the values into the newest; Points
// unrolls the ring. Blanking stops after one lap, when no old point is left.
void LoudnessHistory::Advance(size_t steps) {
    for (size_t i = 0; i < std::min(steps, kHistoryPoints); ++i) {
        newest_ = (newest_ + 1) % kHistoryPoints;
        ring_[newest_] = HistoryPoint{};
    }
    count_ = std::min(count_ + steps, kHistoryPoints);
}

void LoudnessHistory::Add(int64_t utcMs, const LoudnessValues& values, bool audio) {
    // Rounds down for negative times too: -1 ms gives -5000 / 5000 = -1, not step 0.
    const int64_t step = (utcMs >= 0 ? utcMs : utcMs - (kHistoryStepMs - 1)) / kHistoryStepMs;
    if (count_ == 0) {
        ring_[newest_] = HistoryPoint{};
        count_ = 1;
    } else if (step > step_) {
        Advance(size_t(std::min<int64_t>(step - step_, int64_t(kHistoryPoints))));
    } else if (step < step_) {
        Advance(1);
    }
    step_ = step;
    // The ring has already moved on, so a step without audio stays a gap.
    if (!audio) return;
    HistoryPoint& p = ring_[newest_];
    // -inf (silence, or too little measured yet) is no level to draw either.
    if (std::isfinite(values.shortTermMax))
        p.shortTerm = std::isnan(p.shortTerm) ? values.shortTermMax
                                              : std::max(p.shortTerm, values.shortTermMax);
    if (std::isfinite(values.rolling)) p.rolling = values.rolling;
}

std::vector<HistoryPoint> LoudnessHistory::Points() const {
    std::vector<HistoryPoint> points;
    points.reserve(count_);
    // Adding kHistoryPoints keeps the unsigned index from wrapping below zero: newest_ 2 with
    // count_ 5 starts at 718.
    for (size_t i = 0; i < count_; ++i)
        points.push_back(ring_[(newest_ + kHistoryPoints - count_ + 1 + i) % kHistoryPoints]);
    return points;
}

} // namespace tessaly::meter::loudness
