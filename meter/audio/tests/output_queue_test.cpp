// SPDX-License-Identifier: Apache-2.0
// The output ring against the silent device (real-time pace, no sound card needed).

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "meter/audio/output_queue.h"
#include "meter/audio/tests/fake_output_device.h"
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

TEST_F(OutputQueueTest, AFullRingWaitsUntilTheDeviceReturnsABuffer) {
    tessaly::meter::testing::FakeDeviceLog log;
    log.autoReturn = false;
    OutputQueue q(tessaly::meter::testing::FakeOpener(log));
    ASSERT_EQ(q.Open(tessaly::wave::kWaveMapper), 0);
    std::vector<uint8_t> block(16 * 4096 + 100, 0x33); // the last 100 bytes wait for a free buffer
    std::atomic<bool> returned{false};
    std::thread capture([&] {
        q.QueueOutput(block.data(), block.size());
        returned = true;
    });
    for (int i = 0; i < 500 && log.writes < 16; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(log.writes.load(), 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // several 7 ms looks
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(q.FreeCount(), 0);
    EXPECT_TRUE(log.ReturnOne());
    capture.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(log.writes.load(), 16);
    EXPECT_EQ(q.FillPosition(q.WriteIndex()), 100u);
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
