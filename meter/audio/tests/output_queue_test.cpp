// The output ring against the silent device (real-time pace, no sound card needed).

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "meter/audio/output_queue.h"

using namespace tessaly::meter;

namespace {

class OutputQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TESSALY_WAVE_SILENT", "1", 1); }
    void TearDown() override { ::unsetenv("TESSALY_WAVE_SILENT"); }
};

TEST_F(OutputQueueTest, FillsBuffersInOrderAndSendsOnlyFullOnes) {
    OutputQueue q;
    ASSERT_EQ(q.Open(tessaly::wave::kWaveMapper), 0);
    std::vector<uint8_t> block(4000, 0x11); // 1000 stereo frames
    q.QueueOutput(block.data(), block.size());
    EXPECT_EQ(q.WriteIndex(), 0);
    EXPECT_EQ(q.FillPosition(0), 4000u);
    EXPECT_EQ(q.FreeCount(), 16);
    q.QueueOutput(block.data(), block.size());
    // 96 bytes completed buffer 0, which went to the device; 3904 wait in buffer 1.
    EXPECT_EQ(q.WriteIndex(), 1);
    EXPECT_EQ(q.FillPosition(1), 3904u);
    EXPECT_LE(q.FreeCount(), 16);
    q.Drain(std::chrono::milliseconds(2000));
    EXPECT_EQ(q.FreeCount(), 16);
    EXPECT_FALSE(q.IsOpen());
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
