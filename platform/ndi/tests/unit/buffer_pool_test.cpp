// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/buffer_pool.h"

#include <gtest/gtest.h>
#include <vector>

namespace tessaly::ndi {
namespace {

TEST(BufferPool, ReusesTheBestFitReleasedLastAndNeverAFarLargerOne) {
    BufferPool pool(4);
    Buffer a = pool.Acquire(1000), b = pool.Acquire(1000), big = pool.Acquire(100000);
    const uint8_t *first = a.Data(), *second = b.Data(), *large = big.Data();
    pool.Release(std::move(a));
    pool.Release(std::move(big));
    pool.Release(std::move(b));

    // Equal fits: the one released last, again and again while frames come and go.
    for (int frame = 0; frame < 3; ++frame) {
        Buffer again = pool.Acquire(900);
        EXPECT_EQ(again.Data(), second);
        EXPECT_EQ(again.size, 900u);
        pool.Release(std::move(again));
    }
    Buffer both[2] = {pool.Acquire(1000), pool.Acquire(1000)};
    EXPECT_EQ(both[1].Data(), first);

    // A small frame gets a new buffer rather than the picture-sized one.
    Buffer small = pool.Acquire(10);
    EXPECT_NE(small.Data(), large);
    EXPECT_GE(small.capacity, 11u);
    EXPECT_EQ(pool.Acquire(90000).Data(), large);
}

TEST(BufferPool, ReturnsLargeBuffersOnceOnlySmallFramesArrive) {
    constexpr size_t kLarge = 8u << 20;
    BufferPool pool(16, 1u << 20);
    std::vector<Buffer> held;
    for (int i = 0; i < 16; ++i)
        held.push_back(pool.Acquire(kLarge));
    for (Buffer& b : held)
        pool.Release(std::move(b));
    // Bounded by bytes while the large frames are current: a few of them, not all 16.
    EXPECT_LE(pool.KeptBytes(), 3 * (kLarge + 1));
    EXPECT_GE(pool.KeptBytes(), kLarge);

    for (int frame = 0; frame < 2 * int(BufferPool::kWindow); ++frame)
        pool.Release(pool.Acquire(4000));
    EXPECT_LE(pool.KeptBytes(), 16 * 4096u);
    EXPECT_GT(pool.KeptBytes(), 0u);
}

} // namespace
} // namespace tessaly::ndi
