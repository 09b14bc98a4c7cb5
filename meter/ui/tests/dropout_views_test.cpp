// SPDX-License-Identifier: Apache-2.0
// A windowed and a headless meter fed the same audio frame by frame and tick by tick on
// one simulated clock: frames every 40 ms, the level tick every 280 ms and the window's
// meter bar refreshed every 18 ms. Whatever the window's bar shows, both must alarm
// alike; a gap in the frames after a silent tail once left the window's held peaks up
// and gave a false OK when silent frames came back.

#include <QApplication>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/ui/tessaly_dlg.h"
#include "meter/app/tests/meter_probe.h"
#include "meter/ui/pmeter_button.h"

using namespace tessaly::meter;
using tessaly::AlertState;

namespace {

struct Segment {
    enum Kind { Tone, Silence, None } kind;
    int ms;
};

struct Input {
    std::vector<Segment> script;
    int channels = 2;        // of the frames
    const char* judged = ""; // the channels rule; empty: the default
    int tickPhaseMs = 0;     // where the first tick falls against the frames
};

// -10 dBFS on the judged channels: channels 3 and 4 of a four-channel source, else all.
std::vector<float> Frame(const Input& in, bool tone) {
    constexpr int kSamples = 1920;
    std::vector<float> samples(size_t(in.channels) * kSamples, 0.0f);
    if (!tone) return samples;
    for (int c = in.channels == 4 ? 2 : 0; c < in.channels; ++c)
        for (int i = 0; i < kSamples; ++i)
            samples[size_t(c * kSamples + i)] = (i % 2 ? 0.316f : -0.316f);
    return samples;
}

// The alert state after every tick, for a meter with the given window (or none).
std::vector<AlertState> Feed(Meter& meter, PMeterButton* bar, const Input& in) {
    if (*in.judged) {
        AlertRules rules;
        EXPECT_EQ(SetAlertRule(rules, "channels", in.judged), "");
        meter.SetAlertRules(rules);
    }
    MeterProbe probe(meter);
    probe.SetReceiving(true);
    std::vector<AlertState> states;
    int t = 0;
    auto step = [&](int until, const Segment* segment) {
        for (; t < until; ++t) {
            if (bar && t % 18 == 0) bar->Model().RefreshTick();
            if (segment && segment->kind != Segment::None && t % 40 == 0) {
                std::vector<float> samples = Frame(in, segment->kind == Segment::Tone);
                NdiAudioFrame frame;
                frame.channels = in.channels;
                frame.samples = 1920;
                frame.data = samples.data();
                probe.Frame(frame);
            }
            if ((t + in.tickPhaseMs) % 280 == 0) {
                probe.Tick();
                states.push_back(meter.State().alarm.code);
            }
        }
    };
    int end = 0;
    for (const Segment& s : in.script)
        step(end += s.ms, &s);
    probe.SetReceiving(false);
    return states;
}

std::string Text(const std::vector<AlertState>& states) {
    std::string text;
    for (AlertState s : states)
        text += char('0' + int(s));
    return text;
}

TEST(DropoutViews, WindowAndHeadlessAlarmAlikeAfterASilentTailBeforeAGap) {
    std::vector<Input> inputs;
    for (int tail : {40, 80, 120})
        for (int phase = 0; phase < 280; phase += 20)
            inputs.push_back({{{Segment::Tone, 4000},
                               {Segment::Silence, tail},
                               {Segment::None, 5000},
                               {Segment::Silence, 4000},
                               {Segment::Tone, 3000}},
                              2,
                              "",
                              phase});
    // Programme on channels 3 and 4 only: the window's bar (channels 1 and 2) never
    // shows a level, even without a silent tail.
    for (int phase = 0; phase < 280; phase += 40)
        inputs.push_back({{{Segment::Tone, 4000},
                           {Segment::None, 5000},
                           {Segment::Silence, 4000},
                           {Segment::Tone, 3000}},
                          4,
                          "3-4",
                          phase});
    for (const Input& in : inputs) {
        Meter windowed;
        CTessalyDlg window(windowed);
        Meter headless;
        const std::vector<AlertState> shown = Feed(windowed, window.MeterBar(), in);
        const std::vector<AlertState> alone = Feed(headless, nullptr, in);
        SCOPED_TRACE("channels " + std::to_string(in.channels) + ", tick phase " +
                     std::to_string(in.tickPhaseMs) + "\nwindow   " + Text(shown) + "\nheadless " +
                     Text(alone));
        ASSERT_EQ(shown, alone);
        // From the gap's eighth tick until the tone is back, never OK: the silence after
        // the gap is silence. Tick i falls within 280 ms after i x 280 ms; the gap starts
        // by 4160 ms, the tone comes back at 13000 ms at the earliest.
        const size_t gapFlash = 4160 / 280 + 2 + 8;
        const size_t toneBack = 13000 / 280 - 1;
        ASSERT_GT(shown.size(), toneBack);
        EXPECT_EQ(shown[10], AlertState::AudioOk);
        for (size_t i = gapFlash; i < toneBack; ++i)
            EXPECT_NE(shown[i], AlertState::AudioOk) << "tick " << i;
        EXPECT_EQ(shown.back(), AlertState::AudioOk);
    }
}

} // namespace
