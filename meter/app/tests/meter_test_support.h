// SPDX-License-Identifier: Apache-2.0
// What the meter's tests share: scripted answers to the operator's boxes, test sources
// sending from their own threads, a view that lists the sources as the window's list
// does, and waiting for a meter's number.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "meter/app/meter.h"
#include "meter/capture/source_list.h"
#include "draw/operator_message.h"
#include "platform/ndi/ndi_runtime.h"
#include "tests/support/qt_wait.h"

namespace tessaly::meter::testing {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    return tessaly::test::WaitUntilPumping(cond, limit);
}

struct Asked {
    QString text, caption;
    MessageButtons buttons;
};

// Answers every box from a script and records what was asked.
class ScriptedBoxes {
public:
    ScriptedBoxes() {
        SetMessageHandler([this](const QString& t, const QString& c, MessageButtons b) {
            asked.push_back({t, c, b});
            MessageAnswer a = answers.empty() ? MessageAnswer::Cancel : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        });
    }
    ~ScriptedBoxes() { SetMessageHandler({}); }
    std::vector<Asked> asked;
    std::vector<MessageAnswer> answers;
};

// A source whose audio can be switched between a -2 dBu tone (one 0.5 sample in every
// frame of channel 1), the tone with one +inf sample in each frame, no audio frames at
// all, and frames of digital silence; 32 x 18 pictures at 30000/1001 go on throughout.
class SwitchableSource {
public:
    enum Mode { Tone, Broken, None, Silence };
    explicit SwitchableSource(const char* name) {
        NdiSendSettings s;
        s.name = name;
        s.clock_audio = false;
        sender_ = NDIlib_send_create(&s);
        thread_ = std::thread([this] {
            std::vector<uint8_t> pixels(32 * 18 * 2, 0x80);
            std::vector<float> tone(2 * 1920, 0.0f), silence(2 * 1920, 0.0f);
            tone[100] = 0.5f;
            std::vector<float> broken = tone;
            broken[200] = std::numeric_limits<float>::infinity();
            while (!stop_) {
                NdiVideoFrame v;
                v.width = 32;
                v.height = 18;
                v.line_stride = 64;
                v.frame_rate_n = 30000;
                v.frame_rate_d = 1001;
                v.data = pixels.data();
                NDIlib_send_send_video_v2(sender_, &v);
                if (mode != None) {
                    NdiAudioFrame a;
                    a.samples = 1920;
                    a.channel_stride = 1920 * 4;
                    a.data = mode == Tone     ? tone.data()
                             : mode == Broken ? broken.data()
                                              : silence.data();
                    NDIlib_send_send_audio_v2(sender_, &a);
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~SwitchableSource() {
        stop_ = true;
        thread_.join();
        NDIlib_send_destroy(sender_);
    }
    std::string Name() { return NDIlib_send_get_source_name(sender_)->name; }
    std::atomic<Mode> mode{Tone};

private:
    NdiSender* sender_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The tone and pictures without switching.
class TestSource : public SwitchableSource {
public:
    using SwitchableSource::SwitchableSource;
};

// The source list as the window's list shows it (entry 0: its status line).
class SourceListView : public MeterView {
public:
    explicit SourceListView(Meter& meter) : meter_(meter) { meter_.AddView(*this); }
    ~SourceListView() override { meter_.RemoveView(*this); }
    void ShowSources(const SourceList& list) override { items = list.Items(); }
    std::vector<std::string> items;

private:
    Meter& meter_;
};

// Waits until the list shows the source, picks it as the operator would, and waits
// until the probe has found its frames.
inline void Choose(Meter& meter, SourceListView& list, const std::string& name) {
    int index = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (size_t i = 1; i < list.items.size(); ++i)
                if (list.items[i] == name) index = int(i);
            return index > 0;
        },
        10s));
    meter.ChooseSource(index);
    ASSERT_TRUE(WaitUntil([&] { return meter.State().source.receiving; }, 10s));
}

// The census ends 100 ms after the start: the meter has its number, or has ended.
inline void Number(Meter& meter) {
    ASSERT_TRUE(
        WaitUntil([&] { return meter.State().meterNumber > 0 || meter.State().run.exiting; }, 5s));
}

} // namespace tessaly::meter::testing
