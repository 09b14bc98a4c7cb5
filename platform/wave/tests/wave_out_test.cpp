// SPDX-License-Identifier: Apache-2.0
#include "platform/wave/wave_out.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave/tests/alsa_sandbox.h"

namespace tessaly::wave {
namespace {

using testing::AlsaSandbox;
using Clock = std::chrono::steady_clock;

// The private default device writes what it is given to out.raw.
constexpr const char* kFileDefault = R"(
pcm.tessfile {
    type file
    slave { pcm { type null } }
    file "@DIR@/out.raw"
    format raw
    hint { show on description "Tessaly test file" }
}
pcm.tessbroken {
    type hw
    card 99
    hint { show on description "Card that does not exist" }
}
pcm.!default tessfile
)";

// The tests count on card 99 being absent, so opening this default fails.
constexpr const char* kBrokenDefault = R"(
pcm.!default { type hw card 99 }
)";

// Two 16-bit channels make a 4-byte frame, so the usual 4096-byte buffer holds 1024 frames.
const WaveFormat kMeterFormat{2, 48000, 16};

// Collects the buffers a device hands back, on the device's thread.
struct Recorder {
    // Guards the records from back to lastArrival. onDone is outside it: set it before the first
    // write, because the device thread reads it without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WaveHeader*> back;
    // Copied during the callback, since a test may change a header's flags afterwards.
    std::vector<uint32_t> flagsAtCallback;
    std::vector<std::thread::id> threads;
    Clock::time_point lastArrival;
    // Runs on the device thread after the buffer is recorded.
    std::function<void(WaveOut*, WaveHeader*)> onDone;

    // instance is the Recorder given to WaveOutOpen. The buffer is recorded and announced before
    // onDone runs, and onDone runs with the mutex released, so a hook can block the device thread
    // while the test thread gets through WaitFor and goes on.
    static void Done(WaveOut* device, void* instance, WaveHeader* header) {
        auto* self = static_cast<Recorder*>(instance);
        {
            std::lock_guard lock(self->mutex);
            self->back.push_back(header);
            self->flagsAtCallback.push_back(header->flags.load());
            self->threads.push_back(std::this_thread::get_id());
            self->lastArrival = Clock::now();
        }
        self->changed.notify_all();
        if (self->onDone) self->onDone(device, header);
    }

    // The limit only keeps a broken device from hanging the test run.
    bool WaitFor(size_t count) {
        // Returns at once if enough buffers are already back, and false if the limit passes first.
        // The count covers the Recorder's whole life, so a buffer written twice counts twice.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return back.size() >= count; });
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return back.size();
    }
};

// count buffers with contents that differ between buffers and within each.
struct Buffers {
    // The headers point into data and the device keeps pointers to the headers, so neither vector
    // may be resized while buffers are queued.
    explicit Buffers(size_t count, uint32_t bytes = 4096) : data(count * bytes), headers(count) {
        uint32_t x = 12345;
        for (auto& b : data) {
            // The lowest byte of this generator repeats every 256 steps, which would make all
            // 4096-byte buffers alike. Bits 16 to 23 repeat only after 2^24 steps, so swapped or
            // repeated buffers show up in a comparison.
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        for (size_t i = 0; i < count; ++i) {
            headers[i].data = data.data() + i * bytes;
            headers[i].length = bytes;
            headers[i].user = i;
        }
    }
    // A failed ASSERT leaves just this helper; the calling test carries on to its own checks.
    void PrepareAndWrite(WaveOut* device) {
        for (WaveHeader& h : headers) {
            ASSERT_EQ(WaveOutPrepareHeader(device, &h), kWaveOk);
            ASSERT_EQ(WaveOutWrite(device, &h), kWaveOk);
        }
    }
    // Addresses in write order, to compare with Recorder::back: the same headers must return, not
    // merely equal ones.
    std::vector<WaveHeader*> InOrder() {
        std::vector<WaveHeader*> all;
        for (WaveHeader& h : headers)
            all.push_back(&h);
        return all;
    }
    std::vector<uint8_t> data;
    std::vector<WaveHeader> headers;
};

// The index is a position in the current list, which WaveOutOpen looks up again, so it holds only
// while the same sandbox is in place. Returns -1 when the id is not listed.
int FindDevice(const std::string& id) {
    std::vector<WaveDevice> devices = WaveOutDevices();
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].id == id) return static_cast<int>(i);
    return -1;
}

TEST(WaveOutFile, PlaysEveryByteInOrderAndHandsEachBufferBackOnce) {
    for (bool byNumber : {false, true}) {
        SCOPED_TRACE(byNumber ? "device number" : "default device");
        // A new sandbox for each pass, so out.raw holds the sound of that pass alone.
        AlsaSandbox sandbox(kFileDefault);
        int device = kWaveMapper;
        if (byNumber) {
            device = FindDevice("tessfile");
            ASSERT_GE(device, 0);
        }

        Recorder recorder;
        WaveOutHandle out;
        ASSERT_EQ(WaveOutOpen(&out, device, kMeterFormat, &Recorder::Done, &recorder), kWaveOk);
        EXPECT_FALSE(out->Silent());
        EXPECT_EQ(out->DeviceId(), byNumber ? "tessfile" : "default");

        Buffers buffers(12);
        buffers.PrepareAndWrite(out.get());
        ASSERT_TRUE(recorder.WaitFor(12));
        // Read without the mutex: all 12 buffers are back, so no further callback can be running.
        EXPECT_EQ(recorder.back, buffers.InOrder());
        for (size_t i = 0; i < recorder.flagsAtCallback.size(); ++i) {
            // The in-queue flag is cleared before the callback runs, so the header is already
            // released when the callback sees it.
            EXPECT_EQ(recorder.flagsAtCallback[i], kWaveHdrDone | kWaveHdrPrepared) << i;
            EXPECT_NE(recorder.threads[i], std::this_thread::get_id());
        }
        for (WaveHeader& h : buffers.headers)
            EXPECT_EQ(WaveOutUnprepareHeader(out.get(), &h), 0);

        ASSERT_EQ(WaveOutClose(&out), kWaveOk);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(recorder.Count(), 12u);
        // Compared after Close, which has joined the device thread and closed the PCM. The file
        // must hold 12 x 4096 = 49152 bytes.
        EXPECT_EQ(sandbox.ReadFile("out.raw"), buffers.data);
    }
}

// Close must hand back everything queued before it returns. The first buffer's callback
// holds the device thread until Close has begun (a closing device refuses writes), so
// the first buffer has certainly been played and the others are certainly still queued.
TEST(WaveOutClose, HandsBackQueuedBuffersInOrderBeforeReturning) {
    for (const char* silentMode : {"0", "1"}) {
        const bool silent = silentMode[0] == '1';
        SCOPED_TRACE(silent ? "silent device" : "ALSA file device");
        AlsaSandbox sandbox(kFileDefault, silentMode);
        Recorder recorder;
        WaveOutHandle out;
        ASSERT_EQ(WaveOutOpen(&out, kWaveMapper, kMeterFormat, &Recorder::Done, &recorder),
                  kWaveOk);
        ASSERT_EQ(out->Silent(), silent);

        Buffers buffers(16);
        WaveHeader probe; // never prepared: refused as unprepared until the device closes
        recorder.onDone = [&](WaveOut* device, WaveHeader* h) {
            if (h != &buffers.headers[0]) return;
            // Write checks for closing before it looks at the prepared flag, so the answer for
            // probe changes from kWaveUnprepared to kWaveInvalidHandle once Close has begun. probe
            // is never queued.
            while (device->Write(&probe) != kWaveInvalidHandle)
                std::this_thread::yield();
        };
        buffers.PrepareAndWrite(out.get());
        ASSERT_TRUE(recorder.WaitFor(1)); // the first has been played and is being handed back
        // Called on the object rather than through WaveOutClose, which would destroy it before the
        // checks below.
        ASSERT_EQ(out->Close(), kWaveOk);

        EXPECT_EQ(recorder.back, buffers.InOrder());
        for (WaveHeader& h : buffers.headers)
            EXPECT_EQ(h.flags.load(), kWaveHdrDone | kWaveHdrPrepared) << h.user;

        // Closed for good: nothing more is taken, nothing more comes back.
        WaveHeader late;
        // Marked prepared by hand, so that the closed device is the one reason left to refuse it.
        late.flags = kWaveHdrPrepared;
        EXPECT_EQ(out->Write(&late), kWaveInvalidHandle);
        EXPECT_EQ(out->Close(), kWaveInvalidHandle);
        // The destructor calls Close once more; that returns early and must not repeat a callback.
        out.reset();
        EXPECT_EQ(recorder.Count(), 16u);
        if (!silent) {
            // Only the first buffer reached the device.
            std::vector<uint8_t> first(buffers.data.begin(), buffers.data.begin() + 4096);
            EXPECT_EQ(sandbox.ReadFile("out.raw"), first);
        }
    }
}

TEST(WaveOutSilent, HandsBuffersBackNoFasterThanTheyWouldPlay) {
    struct Case {
        WaveFormat format;
        size_t buffers;
        uint32_t bytes;
    };
    // In the last case a frame is 18 bytes: 4096 / 18 gives 227 whole frames with 10 bytes over,
    // so four buffers last 908 / 44100 s, about 20.6 ms.
    const Case cases[] = {
        {kMeterFormat, 6, 4096},   // 6 x 1024 frames at 48 kHz: 128 ms
        {{1, 8000, 8}, 3, 400},    // 3 x 400 frames at 8 kHz: 150 ms
        {{6, 44100, 24}, 4, 4096}, // 4 x 227 whole frames (a partial one is dropped)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format.channels << " ch " << c.format.sampleRate
                                          << " Hz " << c.format.bitsPerSample << " bit");
        // A working ALSA default exists, yet the variable forces the silent device.
        AlsaSandbox sandbox(kFileDefault, "1");
        Recorder recorder;
        WaveOutHandle out;
        ASSERT_EQ(WaveOutOpen(&out, kWaveMapper, c.format, &Recorder::Done, &recorder), kWaveOk);
        EXPECT_TRUE(out->Silent());
        EXPECT_EQ(out->DeviceId(), "");

        Buffers buffers(c.buffers, c.bytes);
        // Taken before the first write, so the measured time cannot come out shorter than the
        // device's own pacing.
        Clock::time_point start = Clock::now();
        buffers.PrepareAndWrite(out.get());
        ASSERT_TRUE(recorder.WaitFor(c.buffers));
        EXPECT_EQ(recorder.back, buffers.InOrder());

        // Divided per buffer before multiplying, as Play does: 4 x 227 = 908 frames, whereas 16384
        // / 18 would give 910.
        const uint64_t frames = c.buffers * (c.bytes / c.format.BlockAlign());
        const auto duration =
            std::chrono::nanoseconds(frames * 1000000000ull / c.format.sampleRate);
        // Only a lower bound, since a busy machine may deliver late. The duration is rounded down
        // and the device's deadline up, so rounding cannot fail the check.
        EXPECT_GE(recorder.lastArrival - start, duration);
        out.reset();
        // An empty file would fail here too, because ReadFile gives nullopt only when the file
        // cannot be opened.
        EXPECT_EQ(sandbox.ReadFile("out.raw"), std::nullopt); // ALSA was never opened
    }
}

TEST(WaveOutDefault, SilentOnlyWithoutSoundCardsUnlessTheVariableSaysOtherwise) {
    int card = -1;
    // The same question HasSoundCard asks. snd_card_next leaves card at -1 when there is none, and
    // the expectations below depend on the answer.
    const bool cards = snd_card_next(&card) == 0 && card >= 0;
    enum Expect { Alsa, Silent, Fails };
    struct Case {
        const char* silentMode;
        const char* config;
        Expect expect;
    };
    // "1" skips ALSA altogether, so a broken default does no harm. "0" forbids the fallback.
    // Anything else falls back to silence only if the default fails to open and the machine has no
    // card.
    const Case cases[] = {
        {nullptr, kFileDefault, Alsa},
        {"0", kFileDefault, Alsa},
        {"1", kFileDefault, Silent},
        {"1", kBrokenDefault, Silent},
        {"0", kBrokenDefault, Fails},
        {nullptr, kBrokenDefault, cards ? Fails : Silent},
        {"yes", kBrokenDefault, cards ? Fails : Silent}, // only "0" and "1" mean anything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "TESSALY_WAVE_SILENT=" << (c.silentMode ? c.silentMode : "(unset)") << ", "
                     << (c.config == kFileDefault ? "working" : "broken") << " default");
        AlsaSandbox sandbox(c.config, c.silentMode);
        WaveOutHandle out;
        int result = WaveOutOpen(&out, kWaveMapper, kMeterFormat, nullptr, nullptr);
        if (c.expect == Fails) {
            EXPECT_EQ(result, kWaveOpenFailed);
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_EQ(result, kWaveOk);
        EXPECT_EQ(out->Silent(), c.expect == Silent);
        EXPECT_EQ(out->DeviceId(), c.expect == Silent ? "" : "default");
    }
}

TEST(WaveOutOpen, RefusesBadArgumentsAndLeavesTheHandleAsItWas) {
    AlsaSandbox sandbox(kFileDefault);
    WaveOutHandle out;
    ASSERT_EQ(WaveOutOpen(&out, kWaveMapper, kMeterFormat, nullptr, nullptr), kWaveOk);
    WaveOut* before = out.get();

    // Listing reads the configuration's hints without opening the device, so a device that cannot
    // open still has a number.
    const int broken = FindDevice("tessbroken");
    ASSERT_NE(broken, -1);
    struct Case {
        const char* what;
        int device;
        WaveFormat format;
        int expect;
    };
    // Each case has one thing wrong, because Open checks the format before the device number and a
    // second fault could hide the first.
    const Case cases[] = {
        {"device past the end", WaveOutGetNumDevs(), kMeterFormat, kWaveBadDevice},
        {"negative device", -2, kMeterFormat, kWaveBadDevice},
        {"listed device that cannot open", broken, kMeterFormat, kWaveOpenFailed},
        {"12-bit samples", kWaveMapper, {2, 48000, 12}, kWaveBadFormat},
        {"no channels", kWaveMapper, {0, 48000, 16}, kWaveBadFormat},
        {"no sample rate", kWaveMapper, {2, 0, 16}, kWaveBadFormat},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WaveOutOpen(&out, c.device, c.format, nullptr, nullptr), c.expect) << c.what;
        // Open assigns the handle as its last step, so a failed call leaves the earlier device
        // open and in place.
        EXPECT_EQ(out.get(), before) << c.what;
    }
    EXPECT_EQ(WaveOutOpen(nullptr, kWaveMapper, kMeterFormat, nullptr, nullptr), kWaveInvalidParam);
}

TEST(WaveOutHeaders, QueuedHeadersAreLockedUntilHandedBack) {
    AlsaSandbox sandbox(kFileDefault, "1");
    Recorder recorder;
    WaveOutHandle out;
    ASSERT_EQ(WaveOutOpen(&out, kWaveMapper, kMeterFormat, &Recorder::Done, &recorder), kWaveOk);

    Buffers buffers(2);
    WaveHeader& first = buffers.headers[0];
    WaveHeader& second = buffers.headers[1];
    EXPECT_EQ(out->Write(&first), kWaveUnprepared);
    EXPECT_EQ(out->Write(nullptr), kWaveInvalidParam);

    // The first callback holds the device thread, so the second buffer stays queued.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    int closeFromCallback = kWaveOk;
    recorder.onDone = [&](WaveOut* device, WaveHeader* h) {
        if (h != &first) return;
        // Close would have to join the thread it runs on, so it refuses before marking the device
        // as closing, and playback goes on.
        closeFromCallback = device->Close();
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return open; });
    };
    buffers.PrepareAndWrite(out.get());
    ASSERT_TRUE(recorder.WaitFor(1));

    EXPECT_EQ(second.flags.load(), kWaveHdrPrepared | kWaveHdrInQueue);
    EXPECT_EQ(out->Prepare(&second), kWaveStillPlaying);
    EXPECT_EQ(out->Unprepare(&second), kWaveStillPlaying);
    // Write tests the prepared flag first; second is prepared, so this refusal comes from the
    // in-queue flag.
    EXPECT_EQ(out->Write(&second), kWaveStillPlaying);
    {
        // Set under the lock, so the change cannot fall between the waiter's check and its sleep,
        // which would lose the wake-up.
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(recorder.back, buffers.InOrder());
    // Safe to read now: the second buffer's return means the first callback has finished.
    EXPECT_EQ(closeFromCallback, kWaveInvalidParam);

    // Handed back: free to unprepare, and to write again once prepared again.
    EXPECT_EQ(out->Unprepare(&second), kWaveOk);
    // Unprepare clears the prepared flag alone; done stays set until the next Write.
    EXPECT_EQ(second.flags.load(), kWaveHdrDone);
    EXPECT_EQ(out->Write(&second), kWaveUnprepared);
    EXPECT_EQ(out->Prepare(&second), kWaveOk);
    EXPECT_EQ(out->Write(&second), kWaveOk);
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(recorder.back.back(), &second);

    // The waveOut-like functions on a missing device.
    EXPECT_EQ(WaveOutPrepareHeader(nullptr, &first), kWaveInvalidHandle);
    EXPECT_EQ(WaveOutWrite(nullptr, &first), kWaveInvalidHandle);
    EXPECT_EQ(WaveOutUnprepareHeader(nullptr, &first), kWaveInvalidHandle);
    EXPECT_EQ(WaveOutClose(&out), kWaveOk);
    // The first call emptied the handle, so this one is refused for a null handle and does not
    // reach the device.
    EXPECT_EQ(WaveOutClose(&out), kWaveInvalidHandle);
    EXPECT_EQ(WaveOutClose(nullptr), kWaveInvalidHandle);
}

} // namespace
} // namespace tessaly::wave
