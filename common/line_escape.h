// SPDX-License-Identifier: Apache-2.0
// Text made safe to print as one line of a terminal or the journal: a remote source's
// name must not be able to move the cursor, clear the screen or start a line that looks
// like the program's own.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Valid UTF-8 text passes unchanged, except control characters: line feed, carriage
// return and tab become \n, \r and \t; every other C0 control, DEL and the C1 controls
// (U+0080 to U+009F, which some terminals obey) become \xNN or \u00NN; bytes that are not
// valid UTF-8 become \xNN.
std::string EscapeControls(std::string_view text);

} // namespace tessaly
