// SPDX-License-Identifier: Apache-2.0
#include "tools/crc32.h"

#include <array>

namespace tessaly::tools {
namespace {

// Computes CRC-32 eight bytes at a time from tables built at compile time, and formats the result
// as hex. Crc32Update can be called piece by piece, each call taking the previous result.
constexpr uint32_t kPolynomial = 0xEDB88320u;

// Slicing by eight: video frames of several MB a frame are checksummed at frame rate.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    // Table s holds the effect of a byte followed by s zero bytes, each derived from the table
    // before.
    for (uint32_t i = 0; i < 256; ++i) {
        for (size_t s = 1; s < 8; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
    return t;
}

constexpr Tables kTables = MakeTables();

} // namespace

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes) {
    // Undoes the final inversion of the previous call; a start value of 0 becomes all ones.
    uint32_t c = ~crc;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    while (n >= 8) {
        // Assembled by shifts, so neither alignment nor the machine's byte order matters. The
        // first byte has seven after it in the block, hence kTables[7].
        const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                 uint32_t(p[3]) << 24);
        c = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^
            kTables[5][(lo >> 16) & 0xFFu] ^ kTables[4][lo >> 24] ^ kTables[3][p[4]] ^
            kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFFu];
    return ~c;
}

std::string FormatCrc32Hex(uint32_t crc) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[size_t(i)] = kDigits[crc & 0xFu];
        crc >>= 4;
    }
    return out;
}

} // namespace tessaly::tools
