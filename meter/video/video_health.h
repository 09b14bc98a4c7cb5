// Whether the watched source's picture is frozen, black, or has stopped while its sound
// goes on. The capture thread looks at every picture (a luma thumbnail: a mean difference
// from the first picture of the current still run, and the share of dark samples) and
// publishes how long each run has lasted; the level tick judges the runs against the
// rules and reports what set or cleared. Times are milliseconds of a steady clock, given by
// the caller. Nothing here touches the audio alarm.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/video/luma_thumbnail.h"

namespace tessaly::meter {

enum class VideoCondition { Frozen, Black, Stopped };
inline constexpr int kVideoConditions = 3;

// "frozen", "black", "stopped".
std::string_view VideoConditionName(VideoCondition condition);

struct VideoHealthRules {
    // Mean absolute luma difference, as a share of full scale, below which two pictures
    // count as the same (0.001 = -60 dB).
    double freezeNoise = 0.001;
    std::optional<std::int64_t> freezeAfterMs = 5000; // nullopt: never judged
    // Share of samples at or below blackLevel (a share of the luma range) for a black picture.
    double blackRatio = 0.98;
    double blackLevel = 0.10;
    std::optional<std::int64_t> blackAfterMs = 5000;
    std::optional<std::int64_t> videoAfterMs = 2000;
    // The relay channel the conditions switch: 'a', 'b', or 0 for none.
    char relay = 0;
    bool operator==(const VideoHealthRules&) const = default;
};

struct VideoChange {
    VideoCondition condition;
    bool set;
    bool operator==(const VideoChange&) const = default;
};

// What the tick knows about the pictures, for the status.
struct VideoInfo {
    bool present = false; // a picture came since the connection
    int width = 0, height = 0;
    std::string format;      // "UYVY"
    double nominalRate = 0;  // frames a second the source declares
    double receivedRate = 0; // frames a second counted over the last second or more
};

class VideoHealth {
public:
    // Sound counts as flowing while its last frame is younger than this.
    static constexpr std::int64_t kAudioFlowingMs = 2000;

    VideoHealth() = default;
    VideoHealth(const VideoHealth&) = delete;
    VideoHealth& operator=(const VideoHealth&) = delete;

    // Any thread; the capture thread reads the thresholds at the next picture.
    void SetRules(const VideoHealthRules& rules);
    VideoHealthRules Rules() const;

    // Capture thread.
    void OnVideoFrame(const std::uint8_t* data, int width, int height, int lineStride,
                      std::uint32_t fourcc, int rateN, int rateD, std::int64_t nowMs);
    void OnAudioFrame(std::int64_t nowMs);
    // While no capture thread runs (between connections): forget the pictures.
    void ResetCapture();

    // The level tick: the conditions that set or cleared since the last call, in the
    // order frozen, black, stopped.
    std::vector<VideoChange> Judge(std::int64_t nowMs);
    bool Active(VideoCondition c) const { return active_[int(c)]; }
    // Steady time the condition set; meaningful while it is active.
    std::int64_t SinceMs(VideoCondition c) const { return sinceMs_[int(c)]; }
    VideoInfo Info() const;

private:
    // Capture thread only.
    LumaThumbnail current_;
    LumaThumbnail reference_;
    bool haveReference_ = false;
    std::uint32_t referenceFourcc_ = 0;
    std::int64_t referenceMs_ = 0;
    std::int64_t blackStartMs_ = -1;

    // Shared (relaxed: each value stands on its own).
    std::atomic<double> freezeNoise_{0.001};
    std::atomic<double> blackRatio_{0.98};
    std::atomic<double> blackLevel_{0.10};
    std::atomic<std::int64_t> lastVideoMs_{-1};
    std::atomic<std::int64_t> lastAudioMs_{-1};
    std::atomic<std::int64_t> stillRunMs_{0};  // last picture's time minus the reference's
    std::atomic<std::int64_t> blackRunMs_{-1}; // -1: the last picture was not black
    std::atomic<std::uint64_t> videoFrames_{0};
    std::atomic<int> width_{0}, height_{0};
    std::atomic<std::uint32_t> fourcc_{0};
    std::atomic<int> rateN_{0}, rateD_{0};

    // Tick thread only.
    VideoHealthRules rules_;
    bool active_[kVideoConditions] = {};
    std::int64_t sinceMs_[kVideoConditions] = {};
    std::int64_t rateWindowMs_ = -1;
    std::uint64_t rateWindowFrames_ = 0;
    double receivedRate_ = 0;
};

// Reads a tessaly.conf value for the rules: "off", seconds ("2.5"), a share in percent
// ("98" or "98%"), or a noise as a share ("0.001") or in decibels ("-60dB"). The error
// names what was expected.
struct VideoRuleError {
    std::string message;
};
std::optional<VideoRuleError> SetVideoRule(VideoHealthRules& rules, std::string_view key,
                                           std::string_view value);
// A rule's value as SetVideoRule reads it back ("5", "off", "98", "-60dB", "none").
std::string FormatVideoRule(const VideoHealthRules& rules, std::string_view key);
// The keys SetVideoRule knows.
const std::vector<std::string_view>& VideoRuleKeys();

} // namespace tessaly::meter
