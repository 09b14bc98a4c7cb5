// SPDX-License-Identifier: Apache-2.0
// The two sound outputs against fake devices: what reaches each device, the tone burst,
// and the device choices with their fallbacks and messages.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/model/peak_meter.h"
#include "meter/outputs/sound_outputs.h"
#include "meter/outputs/tests/fake_output_device.h"

using namespace tessaly::meter;
using tessaly::meter::testing::FakeDeviceLog;
using tessaly::meter::testing::FakeOpener;
using tessaly::wave::kWaveMapper;

namespace {

// Runs SoundOutputs on fake devices and keeps what came of it: the log holds the devices opened
// and the samples played, messages the error texts. The tests start the outputs, choose or restore
// a device by its code, feed frames and compare both records. The log and messages are declared
// before outputs because its callbacks use them, so they are built first and destroyed last. The
// callback captures this, so the object must stay where it was created.
struct Outputs {
    FakeDeviceLog log;
    std::vector<std::string> messages;
    SoundOutputs outputs{[this](const std::string& m) { messages.push_back(m); }, FakeOpener(log)};

    // The log is kept by queue address, which separates Main from Aux. It holds only buffers sent
    // to the device; samples waiting in a partly filled buffer are missing.
    std::vector<int16_t> Played(Output o) { return log.Samples(&outputs.Queue(o)); }
};

std::vector<float> Constant(int n, float v) {
    return std::vector<float>(size_t(n), v);
}

// Sends one mono frame to both outputs. The frame only points to the samples, so the vector must
// hold at least count values. ProcessFrame counts step down by one for each frame of a burst.
void Feed(SoundOutputs& outputs, std::vector<float>& samples, int count, std::atomic<int>& step) {
    NdiAudioFrame frame;
    frame.channels = 1;
    frame.samples = count;
    frame.data = samples.data();
    frame.channel_stride = count * 4;
    outputs.ProcessFrame(frame, kEbuReferenceGain, true, step);
}

TEST(SoundOutputs, BurstOverFramesOf1600Samples) {
    Outputs o;
    ASSERT_TRUE(o.outputs.Start());
    ASSERT_EQ(o.outputs.SelectOutputDevice(Output::Aux, 2), 2);
    // Six steps make a burst: two frames of tone at 6 and 5, two silent at 4 and 3, two of tone at
    // 2 and 1. At 0 it is over and stays there.
    std::atomic<int> step{6};
    std::vector<float> programme = Constant(1600, 0.5f); // muted: plays as silence
    for (int k = 0; k < 8; ++k)
        Feed(o.outputs, programme, 1600, step);
    EXPECT_EQ(step.load(), 0);

    const std::array<int16_t, 32> tone = ToneSamples(o.outputs.m_toneTable, kEbuReferenceGain);
    const bool burst[8] = {true, true, false, false, true, true, false, false};
    for (Output out : {Output::Main, Output::Aux}) {
        const std::vector<int16_t> played = o.Played(out);
        // 8 x 6400 bytes fill 12 whole buffers; the rest waits in the 13th.
        ASSERT_EQ(played.size(), 12u * 4096 / 2);
        for (size_t s = 0; s < played.size(); ++s) {
            // s counts single 16-bit values, two to a sample pair. For s = 3300 the pair is 1650,
            // which is sample 50 of frame 1 and entry 18 of the tone.
            const size_t frameIndex = s / 2 / 1600, i = s / 2 % 1600;
            // The tone begins again at entry 0 in each frame; 1600 samples are exactly 50 periods
            // of 32, so two tone frames in a row join without a jump.
            const int16_t want = burst[frameIndex] ? tone[i % 32] : 0;
            ASSERT_EQ(played[s], want) << "frame " << frameIndex << " sample " << i;
        }
    }
}

TEST(SoundOutputs, MainCarriesTheProgrammeAndAuxOnlyWhenEnabledAndChosen) {
    Outputs o;
    ASSERT_TRUE(o.outputs.Start());
    EXPECT_EQ(o.log.opened, std::vector<int>{kWaveMapper});
    o.outputs.m_monitorVolume = kVolumeFull;
    std::atomic<int> step{0};
    // 1024 pairs of 4 bytes fill exactly one 4096-byte buffer, so each frame is sent at once and
    // nothing is left waiting.
    std::vector<float> programme = Constant(1024, 1.0f);
    Feed(o.outputs, programme, 1024, step);
    EXPECT_EQ(o.Played(Output::Main), std::vector<int16_t>(2048, 6553));
    EXPECT_TRUE(o.Played(Output::Aux).empty()); // Aux is None at start

    ASSERT_EQ(o.outputs.SelectOutputDevice(Output::Aux, 3), 3);
    o.outputs.m_settings.m_alertsOnAux = 0;
    o.outputs.m_settings.m_alertsOnMain = 0;
    step = 6;
    Feed(o.outputs, programme, 1024, step);
    // The Aux device is open, but with its alerts switched off it is given nothing at all, not
    // even silence.
    EXPECT_TRUE(o.Played(Output::Aux).empty());
    o.outputs.m_settings.m_alertsOnAux = 1;
    Feed(o.outputs, programme, 1024, step); // step 5: tone on
    EXPECT_EQ(o.Played(Output::Aux).size(), 2048u);
    // Three frames have been fed by now, and with alerts off on Main the tone replaced none of
    // them.
    EXPECT_EQ(o.Played(Output::Main), std::vector<int16_t>(3 * 2048, 6553)); // programme stays

    // The code is set directly and not through SelectOutputDevice, so this checks that the stored
    // code alone stops the feeding.
    o.outputs.m_settings.m_mainDevice = 0; // None: Main is not fed
    Feed(o.outputs, programme, 1024, step);
    EXPECT_EQ(o.Played(Output::Main).size(), 3 * 2048u);
}

TEST(SoundOutputs, SelectionOpensTheCodedDeviceOrFallsBackToNoneWithItsMessage) {
    struct Case {
        Output output;
        // Code 0 is None, 1 the default device, and from 2 on the device numbered code - 2, so
        // code 4 opens device 2.
        int code;
        bool fails;
        int device; // what is opened
        const char* message;
    } cases[] = {
        {Output::Main, 4, false, 2, ""},
        {Output::Aux, 1, false, kWaveMapper, ""},
        {Output::Main, 1, true, kWaveMapper, "Unable to open default device for Main output"},
        {Output::Main, 3, true, 1, "Unable to open Main audio output device"},
        {Output::Aux, 1, true, kWaveMapper, "Unable to open default device for Aux output"},
        {Output::Aux, 5, true, 3, "Unable to open Aux output device"},
    };
    for (const Case& c : cases) {
        Outputs o;
        ASSERT_TRUE(o.outputs.Start());
        o.log.opened.clear();
        if (c.fails) o.log.failing = {c.device};
        const int stored = o.outputs.SelectOutputDevice(c.output, c.code);
        EXPECT_EQ(o.log.opened, std::vector<int>{c.device});
        // A failed choice goes straight to None; unlike a restore, it does not try the default
        // device.
        EXPECT_EQ(stored, c.fails ? 0 : c.code);
        EXPECT_EQ(int(o.outputs.Code(c.output)), stored);
        EXPECT_EQ(o.outputs.Queue(c.output).IsOpen(), !c.fails);
        EXPECT_EQ(o.messages,
                  c.fails ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
    Outputs o;
    ASSERT_TRUE(o.outputs.Start());
    EXPECT_EQ(o.outputs.SelectOutputDevice(Output::Main, 0), 0);
    EXPECT_FALSE(o.outputs.Queue(Output::Main).IsOpen());
    EXPECT_EQ(o.log.openDevices, 0);
}

TEST(SoundOutputs, RestoreFallsBackToTheDefaultDeviceThenToNone) {
    struct Case {
        int code;
        std::vector<int> failing;
        std::vector<int> opened; // after start-up's default
        int stored;
        bool open;
        const char* message;
    } cases[] = {
        {0, {}, {}, 0, true, ""}, // stored only: the open device stays
        {3, {}, {1}, 3, true, ""},
        {2 + 9, {}, {kWaveMapper}, 1, true, ""}, // beyond the counted devices: skipped
        {4, {2}, {2, kWaveMapper}, 1, true, ""},
        {4,
         {2, kWaveMapper},
         {2, kWaveMapper},
         0,
         false,
         "Unable to open Main audio output device"},
    };
    for (const Case& c : cases) {
        Outputs o;
        ASSERT_TRUE(o.outputs.Start());
        // With three devices, numbers 0 to 2 exist. Code 11 means device 9, so it is passed over
        // without an attempt to open it.
        o.outputs.m_settings.m_waveDeviceCount = 3;
        o.log.opened.clear();
        o.log.failing = c.failing;
        // A restore tries the coded device, then the default, stored as 1, and then gives up with
        // None, stored as 0. Only the last outcome brings a message, one for both failures.
        o.outputs.RestoreOutputDevice(Output::Main, c.code);
        EXPECT_EQ(o.log.opened, c.opened) << c.code;
        EXPECT_EQ(int(o.outputs.m_settings.m_mainDevice), c.stored) << c.code;
        EXPECT_EQ(o.outputs.Queue(Output::Main).IsOpen(), c.open) << c.code;
        EXPECT_EQ(o.messages,
                  *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
    Outputs aux;
    ASSERT_TRUE(aux.outputs.Start());
    // Code 2 names device 0; with that and the default both failing, Aux ends at None.
    aux.log.failing = {0, kWaveMapper};
    aux.outputs.RestoreOutputDevice(Output::Aux, 2);
    EXPECT_EQ(aux.messages, std::vector<std::string>{"Unable to open Aux audio output device"});
    EXPECT_EQ(int(aux.outputs.m_settings.m_auxDevice), 0);
}

} // namespace
