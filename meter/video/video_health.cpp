/*
 * Turns the arrival of pictures and sound into set and clear reports, and converts the rules
 * behind them to and from text. Frame calls on the capture thread leave run lengths and arrival
 * times in relaxed atomics; Judge, on the tick thread, compares them with the delays in rules_ and
 * returns the differences from active_. Nothing is pushed, so a condition changes only when Judge
 * is called. The text functions edit a plain VideoHealthRules, which takes effect once SetRules
 * gets it.
 */
#include "meter/video/video_health.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessaly::meter {

namespace {

// Used when videoAfterMs is off, since the frozen and black checks still need to know whether
// pictures are arriving.
constexpr std::int64_t kDefaultFlowingMs = 2000;
constexpr std::int64_t kRateWindowMs = 1000;

} // namespace

std::string_view VideoConditionName(VideoCondition condition) {
    switch (condition) {
    case VideoCondition::Frozen:
        return "frozen";
    case VideoCondition::Black:
        return "black";
    case VideoCondition::Stopped:
        return "stopped";
    }
    return "unknown";
}

// The three thresholds are copied to atomics because OnVideoFrame reads them on the capture
// thread; the delays stay in rules_, where Judge reads them.
void VideoHealth::SetRules(const VideoHealthRules& rules) {
    rules_ = rules;
    freezeNoise_.store(rules.freezeNoise, std::memory_order_relaxed);
    blackRatio_.store(rules.blackRatio, std::memory_order_relaxed);
    blackLevel_.store(rules.blackLevel, std::memory_order_relaxed);
}

VideoHealthRules VideoHealth::Rules() const {
    return rules_;
}

void VideoHealth::OnVideoFrame(const std::uint8_t* data, int width, int height, int lineStride,
                               std::uint32_t fourcc, int rateN, int rateD, std::int64_t nowMs) {
    // Recorded before the thumbnail is tried, so a picture in a format it cannot read still counts
    // as arriving in Judge.
    videoFrames_.fetch_add(1, std::memory_order_relaxed);
    width_.store(width, std::memory_order_relaxed);
    height_.store(height, std::memory_order_relaxed);
    fourcc_.store(fourcc, std::memory_order_relaxed);
    rateN_.store(rateN, std::memory_order_relaxed);
    rateD_.store(rateD, std::memory_order_relaxed);
    lastVideoMs_.store(nowMs, std::memory_order_relaxed);

    if (!MakeLumaThumbnail(data, width, height, lineStride, fourcc, current_)) {
        // A picture the meter cannot read is neither still nor black.
        haveReference_ = false;
        blackStartMs_ = -1;
        stillRunMs_.store(0, std::memory_order_relaxed);
        blackRunMs_.store(-1, std::memory_order_relaxed);
        return;
    }
    const int n = current_.Count();

    bool still = false;
    if (haveReference_ && reference_.columns == current_.columns &&
        reference_.rows == current_.rows && referenceFourcc_ == fourcc) {
        std::uint32_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum += std::uint32_t(std::abs(int(current_.luma[std::size_t(i)]) -
                                          int(reference_.luma[std::size_t(i)])));
        // The mean difference test without the division: at the default 0.001 the samples may
        // differ by 0.255 of a level on average, so with 1000 samples a sum of 200 is still and
        // 300 is not.
        still = double(sum) <= freezeNoise_.load(std::memory_order_relaxed) * 255.0 * n;
    }
    // Against the first picture of the run, not the previous one: a slow pan whose
    // every step is below the noise still drifts away from where it started.
    if (!still) {
        reference_.columns = current_.columns;
        reference_.rows = current_.rows;
        reference_.limitedRange = current_.limitedRange;
        std::copy_n(current_.luma.begin(), n, reference_.luma.begin());
        referenceFourcc_ = fourcc;
        referenceMs_ = nowMs;
        haveReference_ = true;
    }
    stillRunMs_.store(nowMs - referenceMs_, std::memory_order_relaxed);

    const double level = blackLevel_.load(std::memory_order_relaxed);
    // Limited range runs from 16 to 235: at level 0.10 the threshold is 16 + 21.9 = 37.9, so luma
    // 37 is dark and 38 is not. In full range it is 25.5.
    const double threshold = current_.limitedRange ? 16.0 + level * 219.0 : level * 255.0;
    int dark = 0;
    for (int i = 0; i < n; ++i)
        dark += double(current_.luma[std::size_t(i)]) <= threshold ? 1 : 0;
    if (double(dark) >= blackRatio_.load(std::memory_order_relaxed) * n) {
        // Kept from the first black picture on, so the run grows from 0; Judge tells that 0 from
        // the -1 of a picture that is not black.
        if (blackStartMs_ < 0) blackStartMs_ = nowMs;
        blackRunMs_.store(nowMs - blackStartMs_, std::memory_order_relaxed);
    } else {
        blackStartMs_ = -1;
        blackRunMs_.store(-1, std::memory_order_relaxed);
    }
}

void VideoHealth::OnAudioFrame(std::int64_t nowMs) {
    lastAudioMs_.store(nowMs, std::memory_order_relaxed);
}

// active_ is left alone: until a new picture comes, Judge wants no condition and so reports the
// active ones as cleared. videoFrames_ is not set back either, so the unsigned difference taken
// for the rate cannot wrap.
void VideoHealth::ResetCapture() {
    haveReference_ = false;
    blackStartMs_ = -1;
    lastVideoMs_.store(-1, std::memory_order_relaxed);
    lastAudioMs_.store(-1, std::memory_order_relaxed);
    stillRunMs_.store(0, std::memory_order_relaxed);
    blackRunMs_.store(-1, std::memory_order_relaxed);
    width_.store(0, std::memory_order_relaxed);
    height_.store(0, std::memory_order_relaxed);
    fourcc_.store(0, std::memory_order_relaxed);
}

// Works out the wanted state of each condition afresh and compares it with active_, so a repeated
// call with nothing changed returns an empty list. One call can report two changes: when a frozen
// picture stops arriving while sound goes on, frozen clears and stopped sets.
std::vector<VideoChange> VideoHealth::Judge(std::int64_t nowMs) {
    const std::int64_t lastVideo = lastVideoMs_.load(std::memory_order_relaxed);
    const std::int64_t lastAudio = lastAudioMs_.load(std::memory_order_relaxed);
    const bool present = lastVideo >= 0;
    const std::int64_t flowingMs = rules_.videoAfterMs.value_or(kDefaultFlowingMs);
    // At 2000 ms, a picture 1999 ms old still flows and one 2000 ms old does not. Frozen and black
    // need this because their run lengths keep their last values once pictures cease.
    const bool flowing = present && nowMs - lastVideo < flowingMs;
    const bool audio = lastAudio >= 0 && nowMs - lastAudio < kAudioFlowingMs;
    const std::int64_t blackRun = blackRunMs_.load(std::memory_order_relaxed);

    bool want[kVideoConditions];
    // A black picture is reported as black, not also as frozen.
    want[int(VideoCondition::Frozen)] =
        rules_.freezeAfterMs && flowing && blackRun < 0 &&
        stillRunMs_.load(std::memory_order_relaxed) >= *rules_.freezeAfterMs;
    want[int(VideoCondition::Black)] =
        rules_.blackAfterMs && flowing && blackRun >= *rules_.blackAfterMs;
    // Sound must flow to raise it (a source that went silent altogether is lost, which
    // the meter reports already); once raised it holds until pictures come back.
    want[int(VideoCondition::Stopped)] = rules_.videoAfterMs && present && !flowing &&
                                         (audio || active_[int(VideoCondition::Stopped)]);

    std::vector<VideoChange> changes;
    for (int c = 0; c < kVideoConditions; ++c) {
        if (want[c] == active_[c]) continue;
        active_[c] = want[c];
        if (want[c]) sinceMs_[c] = nowMs;
        changes.push_back({VideoCondition(c), want[c]});
    }

    const std::uint64_t frames = videoFrames_.load(std::memory_order_relaxed);
    if (rateWindowMs_ < 0 || !present) {
        rateWindowMs_ = nowMs;
        rateWindowFrames_ = frames;
        if (!present) receivedRate_ = 0;
    } else if (nowMs - rateWindowMs_ >= kRateWindowMs) {
        // Divided by the real length of the window, since ticks need not land on the full second:
        // 30 pictures in 1200 ms give 25.
        receivedRate_ = double(frames - rateWindowFrames_) * 1000.0 / double(nowMs - rateWindowMs_);
        rateWindowMs_ = nowMs;
        rateWindowFrames_ = frames;
    }
    return changes;
}

VideoInfo VideoHealth::Info() const {
    VideoInfo info;
    info.present = lastVideoMs_.load(std::memory_order_relaxed) >= 0;
    if (!info.present) return info;
    info.width = width_.load(std::memory_order_relaxed);
    info.height = height_.load(std::memory_order_relaxed);
    info.format = FourCCText(fourcc_.load(std::memory_order_relaxed)).data();
    const int n = rateN_.load(std::memory_order_relaxed);
    const int d = rateD_.load(std::memory_order_relaxed);
    if (n > 0 && d > 0) info.nominalRate = double(n) / double(d);
    info.receivedRate = receivedRate_;
    return info;
}

namespace {

// Strips spaces, then demands that from_chars use up the whole text, so 5x fails, as does empty
// text. from_chars also accepts inf and nan, hence the isfinite test.
std::optional<double> Number(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::optional<VideoRuleError> Seconds(std::optional<std::int64_t>& out, std::string_view value) {
    if (value == "off") {
        out.reset();
        return std::nullopt;
    }
    const std::optional<double> s = Number(value);
    // out is written only after this test, so a bad value leaves the old rule standing; 2.5 is
    // stored as 2500.
    if (!s || *s <= 0 || *s > 86400) return VideoRuleError{"seconds from 0 to 86400, or off"};
    out = std::int64_t(std::llround(*s * 1000.0));
    return std::nullopt;
}

std::optional<VideoRuleError> Percent(double& out, std::string_view value) {
    // The sign goes before Number trims, so a space in front of it is accepted too.
    if (EndsWith(value, "%")) value.remove_suffix(1);
    const std::optional<double> p = Number(value);
    if (!p || *p < 0 || *p > 100) return VideoRuleError{"a percentage from 0 to 100"};
    out = *p / 100.0;
    return std::nullopt;
}

} // namespace

std::optional<VideoRuleError> SetVideoRule(VideoHealthRules& rules, std::string_view key,
                                           std::string_view value) {
    if (key == "freeze_after") return Seconds(rules.freezeAfterMs, value);
    if (key == "black_after") return Seconds(rules.blackAfterMs, value);
    if (key == "video_after") return Seconds(rules.videoAfterMs, value);
    if (key == "black_ratio") return Percent(rules.blackRatio, value);
    if (key == "black_level") return Percent(rules.blackLevel, value);
    if (key == "freeze_noise") {
        const bool db = EndsWith(value, "dB") || EndsWith(value, "db");
        if (db) value.remove_suffix(2);
        const std::optional<double> v = Number(value);
        // Amplitude decibels: -60 gives 10^-3 = 0.001, while 0 dB gives 1 and is refused below. An
        // unreadable number becomes -1 so that the same range test catches it.
        const double share = !v ? -1.0 : db ? std::pow(10.0, *v / 20.0) : *v;
        if (share <= 0 || share >= 1)
            return VideoRuleError{"a share of full scale above 0 and below 1, or decibels below 0 "
                                  "(-60dB)"};
        rules.freezeNoise = share;
        return std::nullopt;
    }
    if (key == "video_relay") {
        if (value == "a" || value == "A")
            rules.relay = 'a';
        else if (value == "b" || value == "B")
            rules.relay = 'b';
        else if (value == "none")
            rules.relay = 0;
        else
            return VideoRuleError{"a, b or none"};
        return std::nullopt;
    }
    return VideoRuleError{"not a video rule"};
}

namespace {

std::string Short(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string SecondsText(const std::optional<std::int64_t>& ms) {
    return ms ? Short(double(*ms) / 1000.0) : "off";
}

} // namespace

std::string FormatVideoRule(const VideoHealthRules& rules, std::string_view key) {
    if (key == "freeze_after") return SecondsText(rules.freezeAfterMs);
    if (key == "black_after") return SecondsText(rules.blackAfterMs);
    if (key == "video_after") return SecondsText(rules.videoAfterMs);
    // Rounded to a hundredth of a percent, so that 98 stays 98 after the division.
    if (key == "black_ratio") return Short(std::round(rules.blackRatio * 10000.0) / 100.0);
    if (key == "black_level") return Short(std::round(rules.blackLevel * 10000.0) / 100.0);
    // The reverse of the decibel form, also for a noise entered as a share: 0.001 gives 20 * -3 =
    // -60. The logarithm needs a noise above 0, which SetVideoRule ensures.
    if (key == "freeze_noise")
        return Short(std::round(20.0 * std::log10(rules.freezeNoise) * 100.0) / 100.0) + "dB";
    if (key == "video_relay") return rules.relay == 'a' ? "a" : rules.relay == 'b' ? "b" : "none";
    return {};
}

// Built once and kept, so callers may hold the reference. A new rule needs its key here, in
// SetVideoRule and in FormatVideoRule.
const std::vector<std::string_view>& VideoRuleKeys() {
    static const std::vector<std::string_view> keys{"freeze_noise", "freeze_after", "black_ratio",
                                                    "black_level",  "black_after",  "video_after",
                                                    "video_relay"};
    return keys;
}

} // namespace tessaly::meter
