// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "meter/outputs/meter_number_lock.h"

using namespace tessaly::meter;

namespace {

// A runtime folder of the test's own, so that no running meter's numbers count.
class MeterNumberLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before the setenv below, because the pointer from getenv may no longer be valid
        // once the variable changes.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        // mkdtemp replaces the X characters in place, so the name has to be a writable array and
        // not a string literal.
        char name[] = "/tmp/tessaly-number-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        // An empty saved_ means that SetUp found no value to keep, so the variable is removed
        // instead of being set to an empty path.
        if (saved_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    std::string folder_, saved_;
};

TEST_F(MeterNumberLockTest, NumbersAreTakenLowestFirstAndHeldUntilReleased) {
    // Destroying a lock is what releases its number, so this vector keeps 1 to 8 taken until an
    // element is reset or the vector is cleared.
    std::vector<std::unique_ptr<MeterNumberLock>> held;
    for (int n = 1; n <= 8; ++n) {
        held.push_back(MeterNumberLock::ClaimLowest());
        ASSERT_TRUE(held.back());
        EXPECT_EQ(held.back()->Number(), n);
    }
    EXPECT_FALSE(MeterNumberLock::ClaimLowest()) << "a ninth";
    EXPECT_FALSE(MeterNumberLock::Claim(3)) << "held by another claim";

    // A meter that ends gives its number back, and only that one.
    held[2].reset();
    auto again = MeterNumberLock::ClaimLowest();
    ASSERT_TRUE(again);
    // Only the lock at index 2 was released, so 3 is the lowest number left although 1 and 2 come
    // before it.
    EXPECT_EQ(again->Number(), 3);
    held.clear();
    EXPECT_EQ(MeterNumberLock::Claim(5)->Number(), 5);

    for (int refused : {0, 9, -1})
        EXPECT_FALSE(MeterNumberLock::Claim(refused)) << refused;
}

TEST_F(MeterNumberLockTest, AnythingButARegularFileRefusesTheNumber) {
    auto first = MeterNumberLock::Claim(1); // makes the folder
    ASSERT_TRUE(first);
    const std::string folder = folder_ + "/tessaly";
    ASSERT_EQ(::symlink("/tmp", (folder + "/meter-2.lock").c_str()), 0);
    // The claim on this number must return by itself: a plain blocking open of a FIFO for reading
    // or writing alone would wait for the other end.
    ASSERT_EQ(::mkfifo((folder + "/meter-3.lock").c_str(), 0600), 0);
    EXPECT_FALSE(MeterNumberLock::Claim(2));
    EXPECT_FALSE(MeterNumberLock::Claim(3));
    // Automatic numbering passes over them.
    EXPECT_EQ(MeterNumberLock::ClaimLowest()->Number(), 4);
}

TEST(MeterNumberText, SaysWhyTheMeterEnds) {
    // 0 stands for automatic numbering, where no particular meter was asked for; 3 names the one
    // that was.
    EXPECT_EQ(NoMeterNumberText(0),
              "tessaly: all 8 meter numbers are in use: this meter ends (status 4)");
    EXPECT_EQ(NoMeterNumberText(3),
              "tessaly: meter 3 is in use by another meter: this meter ends (status 4)");
}

} // namespace
