#include "platform/ndi/buffer_pool.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tessaly::ndi
