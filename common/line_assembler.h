// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tessaly {

// Cuts a received byte stream into lines, the same way on the meter and the display.
// CR and LF end a line (empty lines are skipped), bytes 0x20..0x7F are collected, every other
// byte is dropped without ending the line. A run of more than kMaxLineLength characters is
// thrown away unhandled and collection starts afresh, so a peer can never grow the buffer.
class LineAssembler {
public:
    static constexpr std::size_t kBufferSize = 256;
    static constexpr std::size_t kMaxLineLength = 248;

    // Receives 1..kMaxLineLength characters. The span points into the assembler's buffer and
    // is writable, so a handler may edit the line in place (the meter upper-cases the first
    // two letters); it is valid only for the duration of the call. The handler must not feed
    // this assembler again.
    using LineHandler = std::function<void(std::span<char> line)>;

    // Processes the bytes in order; onLine may be called any number of times, in line order.
    void Feed(std::span<const std::uint8_t> bytes, const LineHandler& onLine);
    void Feed(std::string_view bytes, const LineHandler& onLine);

    // Drops any partial line, e.g. when a new client takes over a slot.
    void Reset() { length_ = 0; }

    // Characters collected for the line not yet ended.
    std::size_t Length() const { return length_; }

private:
    char buffer_[kBufferSize] = {};
    std::size_t length_ = 0;
};

} // namespace tessaly
