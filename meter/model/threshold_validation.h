// SPDX-License-Identifier: Apache-2.0
// Checking a threshold typed into one of the four edits when it loses the focus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly::meter {

enum class ThresholdField { OkHigh, OkLow, LowNo, Timeout };
// Whether the operator typed the text, or a field only lost the focus with what an
// earlier check put there (no entry: the settings file keeps the last valid one).
enum class ThresholdEntry { Typed, Untouched };

struct ThresholdCheck {
    // The value in force afterwards.
    uint32_t value = 0;
    // A message to show; empty when the text was accepted as it is.
    std::string message;
    // False when the text was no unsigned number: the old value stays.
    bool parsed = true;
};

// text: the edit's text; old: the value in force before.
ThresholdCheck CheckThreshold(ThresholdField field, const std::string& text, uint32_t old);

} // namespace tessaly::meter
