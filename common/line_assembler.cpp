// SPDX-License-Identifier: Apache-2.0
#include "common/line_assembler.h"

namespace tessaly {

void LineAssembler::Feed(std::span<const std::uint8_t> bytes, const LineHandler& onLine) {
    for (std::uint8_t b : bytes) {
        if (b == '\r' || b == '\n') {
            if (length_ > 0) onLine(std::span<char>(buffer_, length_));
            length_ = 0;
            buffer_[0] = '\0';
        } else if (b >= 0x20 && b <= 0x7F) {
            buffer_[length_++] = static_cast<char>(b);
        }
        // Checked after every byte so length_ never exceeds kMaxLineLength + 1 and the store
        // above stays inside the buffer.
        if (length_ > kMaxLineLength) length_ = 0;
    }
}

void LineAssembler::Feed(std::string_view bytes, const LineHandler& onLine) {
    Feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size()),
         onLine);
}

} // namespace tessaly
