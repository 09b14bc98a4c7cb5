// SPDX-License-Identifier: Apache-2.0
// The level meter bar's state and arithmetic, kept free of Qt so the rules can be tested
// without a window. SetLevels runs on the capture thread; everything else on the window
// thread. Values the two threads share are lock-free atomics: a race costs at most one
// frame's value, which the next frame or tick repairs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tessaly::meter {

class MeterBarModel {
public:
    static constexpr int kChannels = 2;
    static constexpr int kSegments = 8;
    static constexpr int kUnitsPerSegment = 48;
    static constexpr int kFullScale = kSegments * kUnitsPerSegment; // 384
    static constexpr int kOverPaints = 12;
    static constexpr int32_t kOverLimitEbu = 23040;
    static constexpr int32_t kOverLimitSmpte = 29184;
    static constexpr int32_t kActivePeak = 2;

    // Segment colours left to right (0xRRGGBB), and the over box colour.
    static constexpr std::array<uint32_t, kSegments> kSegmentColours = {
        0x298B2E, 0x299B2E, 0x45B136, 0x45C136, 0x98C136, 0xBAC136, 0xE37837, 0xF24729};
    static constexpr uint32_t kOverColour = 0xEE1111;

    MeterBarModel() = default;
    MeterBarModel(const MeterBarModel&) = delete;
    MeterBarModel& operator=(const MeterBarModel&) = delete;

    // Bar position in segments (0.0 to 8.0) of a float sample peak on the given scale.
    static float PositionOf(float peak, bool smpte);

    // Capture thread, once per audio frame: the frame's float and integer peaks.
    void SetLevels(float peak0, float peak1, int32_t intPeak0, int32_t intPeak1);

    // Window thread, every 18 ms: one step of the fall, then marks the activity window
    // as ended for the next SetLevels.
    void RefreshTick();

    // Window thread, while painting: whether channel ch's over box shows in this paint;
    // each paint that shows it uses up one of its 12.
    bool TakeOverPaint(int ch);

    void SetSmpte(bool smpte) { smpte_.store(smpte); }
    bool IsSmpte() const { return smpte_.load(); }

    bool Activity(int ch) const { return activity_[Index(ch)].load(); }
    bool AnyActivity() const { return Activity(0) || Activity(1); }
    void ClearActivity();

    float TargetPos(int ch) const { return targetPos_[Index(ch)].load(); }
    int ShownPos(int ch) const { return shownPos_[Index(ch)]; }
    int OverCount(int ch) const { return overCount_[Index(ch)].load(); }

private:
    static size_t Index(int ch) { return static_cast<size_t>(ch); } // 0 or 1

    std::atomic<bool> smpte_{false};
    std::array<std::atomic<float>, kChannels> targetPos_{};
    std::array<std::atomic<int32_t>, kChannels> overCount_{};
    std::array<std::atomic<bool>, kChannels> activity_{};
    std::atomic<bool> refreshed_{false};
    // Window thread only.
    std::array<int, kChannels> shownPos_{};
    std::array<int, kChannels> fallCount_{};

    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<int32_t>::is_always_lock_free);
};

// Where the parts of the bar go inside the control's client area (the area inside its
// sunken edge), in client coordinates; right and bottom are exclusive.
struct MeterBarGeometry {
    static constexpr int kEdge = 2; // the inset between the client area and the bars
    static constexpr int kLabelCount = 5;
    static constexpr std::array<const char*, kLabelCount> kLabels = {"-8", "-4", "0", "+4", "+8"};

    static MeterBarGeometry For(int clientWidth, int clientHeight);

    // Length of a bar whose shown position is `shownPos` (of 384).
    int LitLength(int shownPos) const {
        return shownPos * segmentWidth / MeterBarModel::kUnitsPerSegment;
    }

    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width = 0; // right - left
    int segmentWidth = 0;
    std::array<int, MeterBarModel::kChannels> barTop{};
    std::array<int, MeterBarModel::kChannels> barBottom{};
    std::array<int, kLabelCount> labelX{};
    int labelY = 0;
    int overLeft = 0;
};

} // namespace tessaly::meter
