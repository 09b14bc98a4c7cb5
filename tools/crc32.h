// SPDX-License-Identifier: Apache-2.0
// CRC-32 as used by zip, PNG and Ethernet (reflected, polynomial 0xEDB88320), so that
// checksums printed by the tool can be compared with those of common utilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessaly::tools {

// Continues a checksum: `crc` is the finished value over the bytes before (0 for none).
uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes);

inline uint32_t Crc32(std::span<const uint8_t> bytes) {
    return Crc32Update(0, bytes);
}

// Incremental form for data that arrives in pieces.
class Crc32Accumulator {
public:
    void Update(std::span<const uint8_t> bytes) { value_ = Crc32Update(value_, bytes); }
    void Update(const void* data, size_t size) {
        Update(std::span(static_cast<const uint8_t*>(data), size));
    }
    uint32_t Value() const { return value_; }
    void Reset() { value_ = 0; }

private:
    uint32_t value_ = 0;
};

// Eight lower-case hex digits, leading zeros kept.
std::string FormatCrc32Hex(uint32_t crc);

} // namespace tessaly::tools
