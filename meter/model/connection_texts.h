// SPDX-License-Identifier: Apache-2.0
// Texts the meter exchanges with a watched source: what it tells the sender about
// itself, and how it reads the sender's tally and formats.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::meter {

// The formats the meter accepts, sent as connection metadata (635 characters).
const std::string& FormatConnectionText();
// Who the meter is, sent as connection metadata.
const std::string& ProductConnectionText();

// "%d Ch - %2.1f KHz": channel count and the rate in kHz (single precision).
std::string AudioFormatText(int channels, int sampleRate);

// Tally of the watched source: 0 not on air, 1 on program, 2 on preview.
// nullopt for metadata that is not a tally echo (the tally stays as it was).
std::optional<int> ParseTallyEcho(std::string_view text);

// EBU when the frame rate, in single precision, is exactly 25 or 50.
bool IsEbuFrameRate(int numerator, int denominator);

} // namespace tessaly::meter
