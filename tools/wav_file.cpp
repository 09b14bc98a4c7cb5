// SPDX-License-Identifier: Apache-2.0
#include "tools/wav_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace tessaly::tools {
namespace {

// Turns RIFF/WAVE bytes into one float vector per channel. ReadWavFile and ParseWav wrap a file or
// a memory span in a ByteSource and pass it to Parse, which walks the chunks. ParseFormat checks
// the fmt chunk, and the first data chunk goes to DecodeData, whose result ends the walk. So fmt
// must come before data, and later chunks are not looked at. Failures return as messages, with the
// path added by ReadWavFile.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 64;
constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 384000;

// The 14 bytes that follow the format tag in the KSDATAFORMAT_SUBTYPE GUIDs for PCM/float.
constexpr std::array<uint8_t, 14> kSubformatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
// Widens each byte before shifting; as a plain int, a top byte of 0x80 or more would be shifted
// into the sign bit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Random access to the file's bytes, so a large file need not be held twice in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `size` bytes inside [0, Size()); false on an I/O failure.
    virtual bool Read(uint64_t offset, uint8_t* out, size_t size) = 0;
};

// Only views the bytes, so the caller's buffer must outlive it.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t offset, uint8_t* out, size_t size) override {
        // Subtracting after the offset check avoids computing offset + size, which could wrap.
        if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
        if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
};

// Borrows the stream, which must outlive it, and moves the stream's read position.
class FileSource final : public ByteSource {
public:
    FileSource(std::ifstream& in, uint64_t size) : in_(in), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, uint8_t* out, size_t size) override {
        if (offset > size_ || size > size_ - offset) return false;
        // A read that ran short leaves error flags set, and seeking would fail until they are
        // cleared.
        in_.clear();
        in_.seekg(std::streamoff(offset));
        in_.read(reinterpret_cast<char*>(out), std::streamsize(size));
        return bool(in_) && size_t(in_.gcount()) == size;
    }

private:
    std::ifstream& in_;
    uint64_t size_;
};

// Once ParseFormat succeeds, blockAlign equals channels * bytesPerSample and is at least 2, so
// DecodeData can divide by it.
struct Format {
    uint16_t tag = 0; // PCM or float after resolving the extensible subformat
    int channels = 0;
    uint32_t sampleRate = 0;
    int bytesPerSample = 0;
    uint32_t blockAlign = 0;
};

// p must hold `size` readable bytes. Parse passes at most 40, even for a longer chunk.
Result<Format> ParseFormat(const uint8_t* p, uint32_t size) {
    if (size < 16) return Failure{"fmt chunk too short (" + std::to_string(size) + " bytes)"};
    Format f;
    uint16_t tag = Le16(p);
    const uint16_t channels = Le16(p + 2);
    f.sampleRate = Le32(p + 4);
    f.blockAlign = Le16(p + 12);
    const uint16_t bits = Le16(p + 14);
    if (tag == kFormatExtensible) {
        // 16 basic bytes, 2 for cbSize and 22 of extension make 40.
        if (size < 40 || Le16(p + 16) < 22) return Failure{"extensible fmt chunk too short"};
        const uint8_t* guid = p + 24;
        if (!std::equal(kSubformatTail.begin(), kSubformatTail.end(), guid + 2))
            return Failure{"unsupported extensible subformat"};
        // The GUID's first two bytes carry the real tag, which then passes through the same checks
        // as a plain one.
        tag = Le16(guid);
    }
    if (tag != kFormatPcm && tag != kFormatFloat)
        return Failure{"unsupported format tag " + std::to_string(tag)};
    const bool bitsOk = tag == kFormatPcm ? (bits == 16 || bits == 24 || bits == 32) : bits == 32;
    if (!bitsOk)
        return Failure{"unsupported sample size " + std::to_string(bits) + " bits for " +
                       (tag == kFormatPcm ? "integer PCM" : "float")};
    if (channels < 1 || channels > kMaxChannels)
        return Failure{"unsupported channel count " + std::to_string(channels)};
    if (f.sampleRate < kMinRate || f.sampleRate > kMaxRate)
        return Failure{"unsupported sample rate " + std::to_string(f.sampleRate)};
    f.tag = tag;
    f.channels = channels;
    f.bytesPerSample = bits / 8;
    // For 2 channels of 16 bits this must be 4. Decoding steps by bytesPerSample while frames are
    // counted by blockAlign, so the two have to agree.
    if (f.blockAlign != uint32_t(f.channels * f.bytesPerSample))
        return Failure{"block align " + std::to_string(f.blockAlign) + " does not match " +
                       std::to_string(f.channels) + " channels of " + std::to_string(bits) +
                       " bits"};
    return f;
}

float DecodeSample(const uint8_t* p, const Format& f) {
    switch (f.bytesPerSample) {
    case 2:
        return float(int16_t(Le16(p))) / 32768.0f;
    case 3: {
        int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
        // Bit 23 is the sign: 0xFFFFFF minus 0x1000000 gives -1.
        if (v & 0x800000) v -= 0x1000000;
        return float(v) / 8388608.0f;
    }
    default:
        // Float samples pass through as stored, including values beyond 1.0 and NaN.
        if (f.tag == kFormatFloat) return std::bit_cast<float>(Le32(p));
        // A double holds any 32-bit integer exactly, so rounding happens only in the final
        // conversion; 0x7FFFFFFF rounds up to 1.0.
        return float(double(int32_t(Le32(p))) / 2147483648.0);
    }
}

Result<WavFile> DecodeData(ByteSource& src, uint64_t offset, uint64_t bytes, const Format& f,
                           size_t maxTotalSamples) {
    const uint64_t frames = bytes / f.blockAlign;
    if (frames == 0) return Failure{"data chunk holds no whole sample frame"};
    // Dividing the limit avoids overflow in frames * channels, and checking here comes before any
    // allocation.
    if (frames > maxTotalSamples / uint64_t(f.channels))
        return Failure{"audio too long: " + std::to_string(frames) + " frames of " +
                       std::to_string(f.channels) + " channels exceed the limit of " +
                       std::to_string(maxTotalSamples) + " samples"};

    WavFile wav;
    wav.sampleRate = int(f.sampleRate);
    wav.channels = f.channels;
    wav.samples.assign(size_t(f.channels), std::vector<float>(size_t(frames)));

    // Bounded buffer: decode a block of whole frames at a time.
    const uint64_t framesPerBlock = std::max<uint64_t>(1, (uint64_t(1) << 20) / f.blockAlign);
    // A short file gets a buffer of just its own size, not a full block.
    std::vector<uint8_t> buffer(size_t(std::min(frames, framesPerBlock) * f.blockAlign));
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(frames - done, framesPerBlock);
        if (!src.Read(offset + done * f.blockAlign, buffer.data(), size_t(n * f.blockAlign)))
            return Failure{"read error in data chunk"};
        const uint8_t* p = buffer.data();
        for (uint64_t i = 0; i < n; ++i) {
            // p runs on through the interleaved samples and is not reset between frames.
            for (int c = 0; c < f.channels; ++c, p += f.bytesPerSample)
                wav.samples[size_t(c)][size_t(done + i)] = DecodeSample(p, f);
        }
        done += n;
    }
    return wav;
}

Result<WavFile> Parse(ByteSource& src, size_t maxTotalSamples) {
    const uint64_t size = src.Size();
    uint8_t header[12];
    if (size < sizeof header || !src.Read(0, header, sizeof header) ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return Failure{"not a RIFF/WAVE file"};

    // The RIFF size field is often wrong in the wild; the real file length bounds the walk.
    std::optional<Format> format;
    uint64_t offset = sizeof header;
    // Needs offset <= size, since the unsigned subtraction would otherwise wrap to a huge value.
    // Fewer than 8 bytes left cannot hold a chunk header and end the walk.
    while (size - offset >= 8) {
        uint8_t chunk[8];
        if (!src.Read(offset, chunk, sizeof chunk)) return Failure{"read error"};
        const uint32_t chunkSize = Le32(chunk + 4);
        const uint64_t body = offset + 8;
        // What the file really holds of this chunk. A data chunk may be cut to it; a fmt chunk may
        // not.
        const uint64_t present = std::min<uint64_t>(chunkSize, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (format) return Failure{"more than one fmt chunk"};
            if (present < chunkSize) return Failure{"fmt chunk cut short by the end of file"};
            uint8_t fmt[40] = {};
            // Bytes of fmt beyond 40 are not read, but the walk still skips them by chunkSize.
            const uint32_t used = std::min<uint32_t>(chunkSize, sizeof fmt);
            if (!src.Read(body, fmt, used)) return Failure{"read error in fmt chunk"};
            auto parsed = ParseFormat(fmt, used);
            if (!parsed) return Failure{parsed.error()};
            format = *parsed;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format) return Failure{"data chunk before fmt chunk"};
            return DecodeData(src, body, present, *format, maxTotalSamples);
        }
        // Chunks are padded to an even length.
        offset = body + uint64_t(chunkSize) + (chunkSize & 1u);
        // Keeps the loop's offset <= size true. The sum is 64-bit, so even a chunk size of
        // 0xFFFFFFFF lands past the end and does not wrap.
        if (offset > size) break;
    }
    return Failure{format ? "no data chunk" : "no fmt chunk"};
}

} // namespace

Result<WavFile> ParseWav(std::span<const uint8_t> bytes, size_t maxTotalSamples) {
    MemorySource src(bytes);
    return Parse(src, maxTotalSamples);
}

Result<WavFile> ReadWavFile(const std::filesystem::path& path, size_t maxTotalSamples) {
    std::error_code ec;
    // The error_code overload reports a missing file as a message where the other would throw.
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return Failure{path.string() + ": " + ec.message()};
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failure{path.string() + ": cannot open"};
    // src refers to `in`; both live until Parse has returned, and the result owns its samples.
    FileSource src(in, size);
    auto result = Parse(src, maxTotalSamples);
    if (!result) return Failure{path.string() + ": " + result.error()};
    return result;
}

} // namespace tessaly::tools
