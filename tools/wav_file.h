// SPDX-License-Identifier: Apache-2.0
// Reads RIFF/WAVE PCM files for the sender's audio. The file is untrusted input: every
// problem comes back as an error message, and no size field is believed beyond the
// bytes actually present.
#pragma once

#include "tools/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tessaly::tools {

struct WavFile {
    int sampleRate = 0;
    int channels = 0;
    // One vector per channel, all the same length; integer full scale maps to 1.0.
    std::vector<std::vector<float>> samples;

    size_t Frames() const { return samples.empty() ? 0 : samples.front().size(); }
};

// Decoded samples (all channels together) allowed by default: 1 GiB of floats.
inline constexpr size_t kWavMaxTotalSamples = size_t(1) << 28;

// Accepts PCM integer 16/24/32 bit, IEEE float 32 bit, and WAVE_FORMAT_EXTENSIBLE with
// either of those; 1..64 channels; 8000..384000 Hz. A data chunk that runs past the end
// is cut to the whole sample frames present.
Result<WavFile> ReadWavFile(const std::filesystem::path& path,
                            size_t maxTotalSamples = kWavMaxTotalSamples);
Result<WavFile> ParseWav(std::span<const uint8_t> bytes,
                         size_t maxTotalSamples = kWavMaxTotalSamples);

} // namespace tessaly::tools
