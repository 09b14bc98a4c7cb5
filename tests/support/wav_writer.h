// SPDX-License-Identifier: Apache-2.0
// WAV files for tests that feed the programs known signals: interleaved samples as 16-bit
// PCM or 32-bit IEEE float, little-endian as this machine is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tessaly::test {

namespace wav_detail {

template <typename Sample>
void WriteWav(const std::filesystem::path& path, int rate, int channels, uint16_t format,
              const std::vector<Sample>& interleaved) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t size = sizeof(Sample);
    const uint32_t bytes = uint32_t(interleaved.size() * size);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(format);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate) * uint32_t(channels) * size);
    u16(uint16_t(uint32_t(channels) * size));
    u16(uint16_t(size * 8));
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(bytes));
}

} // namespace wav_detail

// 16-bit PCM.
inline void WriteWav(const std::filesystem::path& path, int rate, int channels,
                     const std::vector<int16_t>& interleaved) {
    wav_detail::WriteWav(path, rate, channels, 1, interleaved);
}

// 32-bit IEEE float.
inline void WriteWav(const std::filesystem::path& path, int rate, int channels,
                     const std::vector<float>& interleaved) {
    wav_detail::WriteWav(path, rate, channels, 3, interleaved);
}

} // namespace tessaly::test
