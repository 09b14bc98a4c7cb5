// SPDX-License-Identifier: Apache-2.0
// What the meter says once on standard error when its set-up cannot do what the user
// probably meant: each warning text, or nothing when all is well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly::meter {

// A headless meter with no source from the command line or tessaly.conf watches nothing.
std::string HeadlessWithoutSourceText(int meterNumber);

// The settings file keeps 31 characters of the ident text.
std::optional<std::string> IdentCutWarning(const std::u16string& ident);

// Rules that judge channels the source does not send: those read as silence.
std::optional<std::string> MissingRuleChannelsWarning(uint64_t judgedChannels, int sourceChannels);

} // namespace tessaly::meter
