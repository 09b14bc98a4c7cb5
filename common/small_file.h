// SPDX-License-Identifier: Apache-2.0
// Reading a small text file (a configuration) without letting what sits at its path hang
// or exhaust the program: a FIFO, a device or a huge file is refused unread.
#pragma once

#include <cstddef>
#include <string>

namespace tessaly {

struct SmallFile {
    bool missing = false; // nothing at the path (not an error)
    std::string text;     // the whole file, when read
    std::string error;    // why it was not read; empty when it was (or is missing)
};

// Opens without blocking and reads only a regular file of at most maxBytes; anything else
// gives an error such as "not a regular file" or "larger than 1 MiB, not read".
SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes);

} // namespace tessaly
