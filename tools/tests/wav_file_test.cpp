// SPDX-License-Identifier: Apache-2.0
#include "tools/wav_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tessaly::tools {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds small WAV files byte by byte and checks what the reader makes of them. The Put functions
// append little-endian fields, Fmt and FmtExtensible assemble a format body, Chunk adds id, size
// and padding, and Riff joins the chunks behind a RIFF/WAVE header. Tests on the WavFileTest
// fixture write those bytes to a directory of their own and go through ReadWavFile. The
// WavFileErrors tests hand the bytes straight to ParseWav, so their messages carry no path.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put24(Bytes& b, uint32_t v) {
    Put16(b, v);
    b.push_back(uint8_t(v >> 16));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}
void PutFloat(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(b, v);
}

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

// Returns the 16-byte basic fmt body, without a chunk header. A negative blockAlign derives the
// value, so 2 channels of 16 bits give 4; zero or above is written as given, which lets a case
// hold a mismatch.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
    Bytes b;
    const uint16_t align = blockAlign >= 0 ? uint16_t(blockAlign) : uint16_t(channels * bits / 8);
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    // Byte rate. ParseFormat does not read these four bytes, so no test result depends on them.
    Put32(b, rate * align);
    Put16(b, align);
    Put16(b, bits);
    return b;
}

// Extends Fmt's 16 bytes to 40, the smallest extensible body the parser takes. The subformat tag
// lands at offset 24, with the fourteen fixed GUID bytes behind it.
Bytes FmtExtensible(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b = Fmt(kExtensible, channels, rate, bits);
    Put16(b, 22);   // cbSize
    Put16(b, bits); // valid bits
    Put32(b, 0);    // channel mask
    Put16(b, subformat);
    // Must match kSubformatTail in wav_file.cpp, which is local to that file and cannot be shared
    // from there.
    for (uint8_t x :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        b.push_back(x);
    return b;
}

// A chunk whose size field may lie; odd bodies get their pad byte.
Bytes Chunk(const char* id, const Bytes& body, std::optional<uint32_t> declared = {}) {
    // Copies exactly four characters, so short ids need their trailing space, as in "fmt ".
    Bytes b(id, id + 4);
    Put32(b, declared.value_or(uint32_t(body.size())));
    b.insert(b.end(), body.begin(), body.end());
    // Padding follows the real body size, not the declared one, so a false size field does not
    // shift the chunks behind it.
    if (body.size() % 2) b.push_back(0);
    return b;
}

Bytes Riff(std::initializer_list<Bytes> chunks) {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto& c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    // The RIFF size leaves out the id and the size field itself: with no chunks the file is 12
    // bytes and the field says 4.
    const uint32_t size = uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &size, 4); // little-endian host
    return b;
}

class WavFileTest : public ::testing::Test {
protected:
    // The process id and test name together keep tests that run at the same time in separate
    // processes from sharing a directory.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tessaly_wav_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The stream closes when this returns, so the bytes are flushed before a caller opens the
    // path. Writing the same name again replaces the old content.
    std::filesystem::path Write(const std::string& name, const Bytes& bytes) {
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. After a
    // failure the caller gets an empty WavFile, so check samples.size() before indexing.
    WavFile ReadOk(const Bytes& bytes) {
        auto r = ReadWavFile(Write("in.wav", bytes));
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : WavFile{};
    }

    std::filesystem::path dir_;
};

TEST_F(WavFileTest, Pcm16Mono) {
    Bytes data;
    for (uint32_t v : {0u, 16384u, 0x8000u, 0x7FFFu, 0xFFFFu})
        Put16(data, v);
    const WavFile w = ReadOk(Riff({Chunk("fmt ", Fmt(kPcm, 1, 44100, 16)), Chunk("data", data)}));
    EXPECT_EQ(w.sampleRate, 44100);
    EXPECT_EQ(w.channels, 1);
    ASSERT_EQ(w.samples.size(), 1u);
    // Exact comparison works because 16-bit integers fit a float and dividing by 32768 only
    // changes the exponent. 0x8000 reads as -32768 and gives -1.0; 0xFFFF reads as -1.
    EXPECT_EQ(w.samples[0],
              (std::vector<float>{0.0f, 0.5f, -1.0f, 32767 / 32768.0f, -1 / 32768.0f}));
}

// Interleaved input becomes planar, and 24-bit negatives are sign-extended.
TEST_F(WavFileTest, Pcm24ThreeChannels) {
    Bytes data;
    // Two frames of three channels: channel 0 gets 0x7FFFFF and 0x800000, channel 1 gets 1 and
    // 0xFFFFFF (-1), channel 2 gets 0x400000 and 0.
    for (uint32_t v : {0x7FFFFFu, 1u, 0x400000u, 0x800000u, 0xFFFFFFu, 0u})
        Put24(data, v);
    const WavFile w = ReadOk(Riff({Chunk("fmt ", Fmt(kPcm, 3, 96000, 24)), Chunk("data", data)}));
    EXPECT_EQ(w.sampleRate, 96000);
    ASSERT_EQ(w.channels, 3);
    ASSERT_EQ(w.samples.size(), 3u);
    EXPECT_EQ(w.samples[0], (std::vector<float>{8388607 / 8388608.0f, -1.0f}));
    EXPECT_EQ(w.samples[1], (std::vector<float>{1 / 8388608.0f, -1 / 8388608.0f}));
    EXPECT_EQ(w.samples[2], (std::vector<float>{0.5f, 0.0f}));
}

TEST_F(WavFileTest, Pcm32AndFloat) {
    Bytes ints;
    // Two stereo frames. The left channel holds the lowest value and the smallest positive step, 1
    // / 2^31; the right holds half scale and -1.
    for (uint32_t v : {0x80000000u, 0x40000000u, 1u, 0xFFFFFFFFu})
        Put32(ints, v);
    const WavFile i = ReadOk(Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 32)), Chunk("data", ints)}));
    ASSERT_EQ(i.samples.size(), 2u);
    EXPECT_EQ(i.samples[0], (std::vector<float>{-1.0f, 0x1p-31f}));
    EXPECT_EQ(i.samples[1], (std::vector<float>{0.5f, -0x1p-31f}));

    Bytes floats;
    // -1.5 lies outside full scale and has to come back unchanged, since float samples are neither
    // scaled nor clamped.
    for (float f : {0.25f, -1.5f, 1e-7f})
        PutFloat(floats, f);
    const WavFile f =
        ReadOk(Riff({Chunk("fmt ", Fmt(kFloat, 1, 8000, 32)), Chunk("data", floats)}));
    EXPECT_EQ(f.samples[0], (std::vector<float>{0.25f, -1.5f, 1e-7f}));
}

TEST_F(WavFileTest, ExtensibleSubformats) {
    Bytes pcm;
    Put16(pcm, 0xC000); // -0.5
    Put16(pcm, 0x2000); // 0.25
    // 384000 Hz is also the highest rate the parser accepts, so this covers the upper edge.
    const WavFile p =
        ReadOk(Riff({Chunk("fmt ", FmtExtensible(kPcm, 2, 384000, 16)), Chunk("data", pcm)}));
    EXPECT_EQ(p.sampleRate, 384000);
    EXPECT_EQ(p.samples, (std::vector<std::vector<float>>{{-0.5f}, {0.25f}}));

    Bytes flt;
    PutFloat(flt, -0.75f);
    const WavFile f =
        ReadOk(Riff({Chunk("fmt ", FmtExtensible(kFloat, 1, 48000, 32)), Chunk("data", flt)}));
    EXPECT_EQ(f.samples, (std::vector<std::vector<float>>{{-0.75f}}));
}

// Unknown chunks anywhere before data are skipped, odd sizes with their pad byte.
TEST_F(WavFileTest, SkipsUnknownChunks) {
    Bytes data;
    Put16(data, 0x4000);
    // If the pad byte after the 3-byte JUNK body were not skipped, the walk would read the next id
    // one byte early and miss "fmt ". The trailing "id3 " chunk is never reached, because parsing
    // ends at data.
    const WavFile w =
        ReadOk(Riff({Chunk("JUNK", Bytes(3, 0xEE)), Chunk("fmt ", Fmt(kPcm, 1, 48000, 16)),
                     Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'}), Chunk("data", data),
                     Chunk("id3 ", Bytes(9, 1))}));
    EXPECT_EQ(w.samples, (std::vector<std::vector<float>>{{0.5f}}));
}

// A data chunk that claims more than the file holds yields the whole frames present.
TEST_F(WavFileTest, DataRunningPastEnd) {
    Bytes data;
    for (uint32_t v : {0x1000u, 0x2000u, 0x3000u, 0x4000u, 0x5000u})
        Put16(data, v);
    // Ten bytes are present and a frame takes four, so two frames survive and the fifth sample is
    // dropped. The larger size also checks that the arithmetic does not wrap.
    for (uint32_t declared : {100u, 0xFFFFFFFFu}) {
        const WavFile w =
            ReadOk(Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 16)), Chunk("data", data, declared)}));
        EXPECT_EQ(w.samples, (std::vector<std::vector<float>>{{0.125f, 0.375f}, {0.25f, 0.5f}}))
            << "declared " << declared;
    }
}

// Frames beyond the data chunk's own size are not taken from the chunk that follows.
TEST_F(WavFileTest, DataChunkSizeLimitsFrames) {
    Bytes data;
    Put16(data, 0x4000);
    Put16(data, 0x2000);
    // The body has four bytes but declares two, so only 0x4000 belongs to the chunk.
    const Bytes file = Riff({Chunk("fmt ", Fmt(kPcm, 1, 48000, 16)), Chunk("data", data, 2)});
    const WavFile w = ReadOk(file);
    EXPECT_EQ(w.samples, (std::vector<std::vector<float>>{{0.5f}}));
}

TEST_F(WavFileTest, ReadsAcrossBlocks) {
    // More than the reader's 1 MiB block, with a 3-byte sample size so blocks and
    // frames do not line up trivially.
    const int frames = 200000;
    Bytes data;
    for (int i = 0; i < frames; ++i) {
        Put24(data, uint32_t(i));
        // Put24 keeps the low 24 bits of the two's complement value, so -1 is stored as FF FF FF.
        // Values stay below 2^23 in magnitude, so sign extension restores them.
        Put24(data, uint32_t(-i));
    }
    const WavFile w = ReadOk(Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 24)), Chunk("data", data)}));
    ASSERT_EQ(w.Frames(), size_t(frames));
    // At 6 bytes a frame, a block holds 174762 frames and the remaining 25238 come from a second
    // read. Steps of 997 land in both blocks without comparing every frame.
    for (int i = 0; i < frames; i += 997) {
        ASSERT_EQ(w.samples[0][size_t(i)], float(i) / 8388608.0f) << i;
        ASSERT_EQ(w.samples[1][size_t(i)], float(-i) / 8388608.0f) << i;
    }
    // The stepped loop stops at frame 199400, so the last frame needs its own check.
    EXPECT_EQ(w.samples[1].back(), float(-(frames - 1)) / 8388608.0f);
}

TEST_F(WavFileTest, SampleCap) {
    Bytes data(12, 0); // 3 stereo frames of 16 bits
    const auto path =
        Write("cap.wav", Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 16)), Chunk("data", data)}));
    // The limit counts samples over all channels. With 6, 6 / 2 allows 3 frames and the file just
    // fits; with 5, integer division allows 2 and it is refused.
    EXPECT_TRUE(ReadWavFile(path, 6).ok());
    const auto r = ReadWavFile(path, 5);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("limit"), std::string::npos) << r.error();
}

TEST_F(WavFileTest, MissingOrEmptyFile) {
    const auto missing = ReadWavFile(dir_ / "nope.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("nope.wav"), std::string::npos) << missing.error();
    EXPECT_FALSE(ReadWavFile(Write("empty.wav", {})).ok());
    // A directory has to come back as an error, whichever step refuses it: asking its size,
    // opening it or reading it.
    EXPECT_FALSE(ReadWavFile(dir_).ok());
}

struct BadCase {
    const char* name;
    Bytes file;
    const char* expected; // part of the message
};

TEST(WavFileErrors, Rejects) {
    // One whole 16-bit stereo frame, so in the cases that reuse it the failure comes from the
    // format or chunk order and not from the data.
    Bytes frame;
    Put16(frame, 1);
    Put16(frame, 2);
    const Bytes data = Chunk("data", frame);
    Bytes badGuid = FmtExtensible(kPcm, 2, 48000, 16);
    // Changes only the last GUID byte. The tag still says PCM, so the rejection must come from
    // comparing the tail.
    badGuid.back() ^= 1;
    Bytes shortExt = FmtExtensible(kPcm, 2, 48000, 16);
    // Offset 16 is the low byte of cbSize, and the high byte is already 0. The body stays 40 bytes
    // long, so this reaches the cbSize check and not the length check.
    shortExt[16] = 0; // cbSize 0

    // ParseFormat reports the first rule broken, in the order tag, sample size, channels, rate,
    // block align; a new case must pass the earlier checks to reach its own. In "huge chunk hides
    // fmt" the LIST size sends the walk past the end, so the intact fmt behind it is never seen.
    const std::vector<BadCase> cases = {
        {"empty", {}, "RIFF"},
        {"garbage", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "RIFF"},
        {"not wave", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "RIFF"},
        {"no chunks", Riff({}), "no fmt"},
        {"no fmt", Riff({Chunk("LIST", Bytes(4, 0))}), "no fmt"},
        {"no data", Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 16))}), "no data"},
        {"data first", Riff({data, Chunk("fmt ", Fmt(kPcm, 2, 48000, 16))}), "before fmt"},
        {"huge chunk hides fmt",
         Riff({Chunk("LIST", Bytes(4, 0), 0xFFFFFFFFu), Chunk("fmt ", Fmt(kPcm, 2, 48000, 16)),
               data}),
         "no fmt"},
        {"fmt past end", Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 16), 0xFFFFFFF0u)}), "fmt"},
        {"fmt too short", Riff({Chunk("fmt ", Bytes(14, 0)), data}), "too short"},
        {"two fmt",
         Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 16)), Chunk("fmt ", Fmt(kPcm, 2, 48000, 16)),
               data}),
         "more than one"},
        {"zero channels", Riff({Chunk("fmt ", Fmt(kPcm, 0, 48000, 16, 4)), data}), "channel"},
        {"65 channels", Riff({Chunk("fmt ", Fmt(kPcm, 65, 48000, 16)), data}), "channel"},
        {"8 bit", Riff({Chunk("fmt ", Fmt(kPcm, 4, 48000, 8)), data}), "8 bits"},
        {"20 bit", Riff({Chunk("fmt ", Fmt(kPcm, 1, 48000, 20, 4)), data}), "20 bits"},
        {"double", Riff({Chunk("fmt ", Fmt(kFloat, 1, 48000, 64)), data}), "64 bits"},
        {"adpcm", Riff({Chunk("fmt ", Fmt(2, 2, 48000, 16)), data}), "format tag 2"},
        {"ext bad guid", Riff({Chunk("fmt ", badGuid), data}), "subformat"},
        {"ext short", Riff({Chunk("fmt ", shortExt), data}), "too short"},
        {"ext alaw", Riff({Chunk("fmt ", FmtExtensible(6, 2, 48000, 16)), data}), "tag 6"},
        {"block align", Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 16, 6)), data}), "block align"},
        {"rate low", Riff({Chunk("fmt ", Fmt(kPcm, 2, 7999, 16)), data}), "7999"},
        {"rate high", Riff({Chunk("fmt ", Fmt(kPcm, 2, 384001, 16)), data}), "384001"},
        {"partial frame",
         Riff({Chunk("fmt ", Fmt(kPcm, 2, 48000, 16)), Chunk("data", Bytes(3, 0))}),
         "no whole sample frame"},
    };
    for (const auto& c : cases) {
        const auto r = ParseWav(c.file);
        ASSERT_FALSE(r.ok()) << c.name;
        // Matches a fragment, so the wording around it can change without breaking the table.
        EXPECT_NE(r.error().find(c.expected), std::string::npos) << c.name << ": " << r.error();
    }
}

// Every cut of a valid file, and random corruptions of it, either parse or fail cleanly;
// a cut inside the data keeps exactly the whole frames before it.
TEST(WavFileErrors, HostileBytesStayInBounds) {
    // Ten 3-byte samples make five stereo frames of 6 bytes.
    Bytes data;
    for (int i = 0; i < 10; ++i)
        Put24(data, uint32_t(i * 1000));
    const Bytes file =
        Riff({Chunk("LIST", Bytes(5, 'x')), Chunk("fmt ", FmtExtensible(kPcm, 2, 48000, 24)),
              Chunk("data", data)});
    // Works because data is the last chunk and its 30 bytes need no padding: 112 - 30 puts the
    // first sample at byte 82.
    const size_t dataStart = file.size() - data.size();
    for (size_t len = 0; len <= file.size(); ++len) {
        const auto r = ParseWav(std::span(file).first(len));
        // A cut at 87 leaves 5 data bytes and no frame, 88 leaves one frame, and the full 112
        // leaves five. Zero frames must be an error, not an empty result.
        const size_t frames = len >= dataStart ? (len - dataStart) / 6 : 0;
        ASSERT_EQ(r.ok(), frames > 0) << "length " << len << ": " << r.error();
        if (r.ok()) {
            ASSERT_EQ(r->Frames(), frames) << "length " << len;
        }
    }

    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        Bytes bad = file;
        for (int k = 0; k < 4; ++k)
            bad[rng() % bad.size()] = uint8_t(rng());
        // The new length runs from 0 to the full size inclusive, so some rounds combine damage
        // with a cut.
        bad.resize(rng() % (bad.size() + 1));
        const auto r = ParseWav(bad);
        // The outcome of random damage is not predicted. An accepted file only has to keep the
        // promises of WavFile: at least one channel, and equal lengths.
        if (r.ok()) {
            ASSERT_GE(r->channels, 1);
            for (const auto& ch : r->samples)
                ASSERT_EQ(ch.size(), r->Frames());
        }
    }
}

} // namespace
} // namespace tessaly::tools
