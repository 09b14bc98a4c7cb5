// SPDX-License-Identifier: Apache-2.0
// The last hour of loudness for the plot in the event history: one point per five seconds,
// fed once per level tick. A point holds the loudest short-term value and the latest
// rolling integrated value of the ticks in its five seconds that measured audio; a point
// without any such tick is a gap, so no source and no audio are never drawn as a level.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meter/loudness/loudness_meter.h"

namespace tessaly::meter::loudness {

inline constexpr int64_t kHistoryStepMs = 5'000;
inline constexpr size_t kHistoryPoints = 720; // an hour

struct HistoryPoint {
    double shortTerm = NAN; // LUFS; NaN: a gap
    double rolling = NAN;

    bool operator==(const HistoryPoint&) const = default;
};

class LoudnessHistory {
public:
    // `utcMs`: the tick's wall clock; `audio`: the tick measured audio of a source. A clock
    // set back starts a new point rather than writing into old ones; a clock set forward
    // leaves gaps for the time skipped.
    void Add(int64_t utcMs, const LoudnessValues& values, bool audio);
    // Oldest first; the last is the five seconds under way. At most kHistoryPoints.
    std::vector<HistoryPoint> Points() const;

private:
    void Advance(size_t steps);

    std::array<HistoryPoint, kHistoryPoints> ring_{};
    size_t newest_ = 0; // index of the point under way
    size_t count_ = 0;
    int64_t step_ = 0; // the step of the point under way
};

} // namespace tessaly::meter::loudness
