// SPDX-License-Identifier: Apache-2.0
#include "common/alert_state.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(AlertState, WireCodesAreFixed) {
    // Displays and other meters interpret these numbers; a reordered enum would break them.
    EXPECT_EQ(static_cast<int>(AlertState::NoSource), 0);
    EXPECT_EQ(static_cast<int>(AlertState::MissingAudioDark), 1);
    EXPECT_EQ(static_cast<int>(AlertState::MissingAudioBright), 2);
    EXPECT_EQ(static_cast<int>(AlertState::LowAudio), 3);
    EXPECT_EQ(static_cast<int>(AlertState::AudioOk), 4);
    EXPECT_EQ(static_cast<int>(AlertState::HighAudio), 5);
}

TEST(AlertState, ValidityBoundaries) {
    EXPECT_FALSE(IsValidAlertState(-1));
    EXPECT_TRUE(IsValidAlertState(0));
    EXPECT_TRUE(IsValidAlertState(5));
    EXPECT_FALSE(IsValidAlertState(6));
    EXPECT_FALSE(IsValidAlertState(-128));
    EXPECT_FALSE(IsValidAlertState(15));
}

} // namespace
} // namespace tessaly
