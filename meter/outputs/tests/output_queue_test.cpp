// SPDX-License-Identifier: Apache-2.0
// The output ring against the silent device (real-time pace, no sound card needed).

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <vector>

#include "meter/outputs/output_queue.h"
#include "meter/outputs/tests/fake_output_device.h"
#include <thread>

using namespace tessaly::meter;

namespace {

class OutputQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TESSALY_WAVE_SILENT", "1", 1); }
    void TearDown() override { ::unsetenv("TESSALY_WAVE_SILENT"); }
};

TEST_F(OutputQueueTest, FillsBuffersInOrderAndSendsOnlyFullOnes) {
    tessaly::meter::testing::FakeDeviceLog log;
    log.autoReturn = false;
    OutputQueue q(tessaly::meter::testing::FakeOpener(log));
    ASSERT_EQ(q.Open(tessaly::wave::kWaveMapper), 0);
    std::vector<uint8_t> first(4000, 0x11), second(4000, 0x22); // 1000 stereo frames each
    q.QueueOutput(first.data(), first.size());
    EXPECT_EQ(q.WriteIndex(), 0);
    EXPECT_EQ(q.FillPosition(0), 4000u);
    EXPECT_EQ(log.writes.load(), 0); // nothing is sent before a buffer is full
    q.QueueOutput(second.data(), second.size());
    // 96 bytes completed buffer 0, which went to the device; 3904 wait in buffer 1.
    EXPECT_EQ(q.WriteIndex(), 1);
    EXPECT_EQ(q.FillPosition(1), 3904u);
    EXPECT_EQ(q.FreeCount(), 15);
    std::vector<uint8_t> expected(first);
    expected.insert(expected.end(), 96, 0x22);
    EXPECT_EQ(log.played[&q], expected);
    q.Drain(std::chrono::milliseconds(0)); // closing hands the held buffer back
    EXPECT_EQ(q.FreeCount(), 16);
    EXPECT_FALSE(q.IsOpen());
}

// A device slower than the source (or a capture catching up after a stall) must not
// pace the capture thread: with every buffer at the device the samples are dropped and
// the call returns, and the ring goes on in order once the device hands one back.
TEST_F(OutputQueueTest, AFullRingDropsWhatDoesNotFitInsteadOfWaiting) {
    tessaly::meter::testing::FakeDeviceLog log;
    log.autoReturn = false;
    OutputQueue q(tessaly::meter::testing::FakeOpener(log));
    ASSERT_EQ(q.Open(tessaly::wave::kWaveMapper), 0);
    std::vector<uint8_t> block(16 * 4096 + 100, 0x33); // the last 100 bytes find no buffer
    auto call = std::async(std::launch::async, [&] { q.QueueOutput(block.data(), block.size()); });
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Before the change the call waited for the device: let it go, then judge.
    while (!returned && call.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        log.ReturnOne();
    ASSERT_TRUE(returned) << "QueueOutput waited for the device";
    EXPECT_EQ(log.writes.load(), 16);
    EXPECT_EQ(q.FreeCount(), 0);
    EXPECT_EQ(q.DroppedBytes(), 100u);
    std::vector<uint8_t> more(5000, 0x44); // still no room: dropped whole
    q.QueueOutput(more.data(), more.size());
    EXPECT_EQ(q.DroppedBytes(), 5100u);
    q.Silence(); // every buffer is at the device: nothing may be written over
    EXPECT_TRUE(log.ReturnOne());
    EXPECT_TRUE(log.ReturnOne());
    q.QueueOutput(more.data(), more.size()); // the oldest buffers are back and reused first
    EXPECT_EQ(q.WriteIndex(), 1);
    EXPECT_EQ(q.FillPosition(1), 5000u - 4096u);
    EXPECT_EQ(log.writes.load(), 17);
    EXPECT_EQ(q.DroppedBytes(), 5100u);
    const std::vector<uint8_t> played = log.played[&q];
    ASSERT_EQ(played.size(), 17u * 4096u);
    for (size_t i = 0; i < 16 * 4096; i += 4095)
        EXPECT_EQ(played[i], 0x33) << i;
    EXPECT_EQ(played[16 * 4096], 0x44);
    q.Drain(std::chrono::milliseconds(0));
    EXPECT_EQ(q.FreeCount(), 16);
}

TEST_F(OutputQueueTest, DrainEndsAndGetsEveryBufferBackEvenWhenTheDeviceLags) {
    OutputQueue q;
    ASSERT_EQ(q.Open(tessaly::wave::kWaveMapper), 0);
    std::vector<uint8_t> block(4096 * 12, 0);
    q.QueueOutput(block.data(), block.size()); // 12 buffers: a quarter second of sound
    EXPECT_LT(q.FreeCount(), 16);
    q.Drain(std::chrono::milliseconds(0)); // no waiting: closing must hand them back
    EXPECT_EQ(q.FreeCount(), 16);
}

TEST_F(OutputQueueTest, WithoutADeviceNothingIsQueued) {
    OutputQueue q;
    std::vector<uint8_t> block(4096 * 20, 0);
    q.QueueOutput(block.data(), block.size()); // must not wait for buffers forever
    EXPECT_EQ(q.FreeCount(), 16);
    EXPECT_EQ(q.WriteIndex(), 0);
}

} // namespace

namespace {

namespace wave = tessaly::wave;

// A device that keeps the buffers it is given, as a real one does while it plays them.
class HoldingDevice final : public OutputDevice {
public:
    explicit HoldingDevice(std::vector<wave::WaveHeader*>& held) : held_(held) {}
    int Prepare(wave::WaveHeader* h) override {
        h->flags |= wave::kWaveHdrPrepared;
        return 0;
    }
    int Write(wave::WaveHeader* h) override {
        held_.push_back(h);
        return 0;
    }
    int Unprepare(wave::WaveHeader* h) override {
        h->flags &= ~wave::kWaveHdrPrepared;
        return 0;
    }

private:
    std::vector<wave::WaveHeader*>& held_;
};

TEST(OutputQueueSilence, LeavesQueuedBuffersAloneAndDropsOnlyUnsentSamples) {
    std::vector<wave::WaveHeader*> held;
    OutputQueue q([&](int, DoneCallback, void*, std::unique_ptr<OutputDevice>* out) {
        *out = std::make_unique<HoldingDevice>(held);
        return 0;
    });
    ASSERT_EQ(q.Open(wave::kWaveMapper), 0);
    std::vector<uint8_t> old(4096 + 1000, 0x44); // one buffer sent, 1000 bytes waiting
    q.QueueOutput(old.data(), old.size());
    ASSERT_EQ(held.size(), 1u);

    q.Silence(); // the window thread, while the device may be reading the sent buffer
    EXPECT_EQ(held[0]->data[0], 0x44);
    EXPECT_EQ(held[0]->data[4095], 0x44) << "a buffer with the device is never written";

    // The next samples of the new source: the 1000 old bytes went silent.
    std::vector<uint8_t> fresh(3096, 0x55);
    q.QueueOutput(fresh.data(), fresh.size());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1]->data[0], 0);
    EXPECT_EQ(held[1]->data[999], 0);
    EXPECT_EQ(held[1]->data[1000], 0x55);
    EXPECT_FALSE(q.SilencePending());
}

} // namespace
