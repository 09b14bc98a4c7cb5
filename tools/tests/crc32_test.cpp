// SPDX-License-Identifier: Apache-2.0
#include "tools/crc32.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string_view>
#include <vector>

namespace tessaly::tools {
namespace {

// Checks the CRC-32 functions against known values and a bit-by-bit reference, in one call and in
// two pieces, and checks the hex text. Bytes only views the characters, so its argument must
// outlive the span.
std::span<const uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, KnownVectors) {
    EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(Bytes("")), 0u);
    EXPECT_EQ(Crc32(Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// The eight-byte fast path must agree with the bytewise tail for every length and split.
TEST(Crc32, PiecewiseMatchesWhole) {
    std::vector<uint8_t> data(1000);
    // Counts up from 7 and wraps after 255, as the elements are bytes.
    std::iota(data.begin(), data.end(), uint8_t(7));
    // Lengths just below, at and above 8 and 16 exercise the change from eight-byte steps to the
    // tail.
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u}) {
        const auto whole = std::span(data).first(len);
        // Bitwise reference, independent of the tables.
        uint32_t ref = 0xFFFFFFFFu;
        for (uint8_t b : whole) {
            ref ^= b;
            for (int k = 0; k < 8; ++k)
                ref = (ref & 1u) ? (ref >> 1) ^ 0xEDB88320u : ref >> 1;
        }
        ref = ~ref;
        EXPECT_EQ(Crc32(whole), ref) << "length " << len;
        // Steps of 3 reach all remainders modulo 8 in the long case. Cut 0 makes the first piece
        // empty.
        for (size_t cut = 0; cut <= len; cut += 3) {
            Crc32Accumulator acc;
            acc.Update(whole.first(cut));
            acc.Update(whole.data() + cut, len - cut);
            EXPECT_EQ(acc.Value(), ref) << "length " << len << " cut " << cut;
        }
    }
}

// Small values must keep their leading zeros, to eight lower-case digits.
TEST(Crc32, FormatHex) {
    EXPECT_EQ(FormatCrc32Hex(0xCBF43926u), "cbf43926");
    EXPECT_EQ(FormatCrc32Hex(0x0000ABCDu), "0000abcd");
    EXPECT_EQ(FormatCrc32Hex(0u), "00000000");
    EXPECT_EQ(FormatCrc32Hex(0xFFFFFFFFu), "ffffffff");
}

} // namespace
} // namespace tessaly::tools
