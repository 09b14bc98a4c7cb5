// SPDX-License-Identifier: Apache-2.0
// The sound outputs and the settings file as users meet them: ALSA file devices stand
// in for the sound cards, a settings file written beforehand is applied at start-up
// and written back at SIGTERM, and the meter's own NDI source is watched with the tool.

#include <QImage>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "meter/model/peak_meter.h"
#include "meter/outputs/alert_tone.h"
#include "meter/outputs/output_mixer.h"
#include "meter/settings/settings_block.h"
#include "meter/settings/tests/settings_file_bytes.h"
#include "platform/wave/wave_out.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/test_source.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;
using tessaly::test::TestSource;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A private ALSA set-up for the meter: the default device and one more device write
// raw samples into files. The variables stay set for the children of this test.
struct SoundFiles {
    fs::path dir;
    int auxCode = -1; // the settings code of the extra device

    SoundFiles() {
        dir = fs::path(::testing::TempDir()) / ("tessaly-sound-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / ".asoundrc")
            << "pcm.!default {\n type file\n slave.pcm \"null\"\n file \""
            << (dir / "main.raw").string()
            << "\"\n format \"raw\"\n}\n"
               "pcm.tessaux {\n type file\n slave.pcm \"null\"\n file \""
            << (dir / "aux.raw").string()
            << "\"\n format \"raw\"\n hint { show on description \"E2E Aux\" }\n}\n";
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("TESSALY_WAVE_SILENT", "0", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto devices = tessaly::wave::WaveOutDevices();
        for (size_t n = 0; n < devices.size(); ++n)
            if (devices[n].id == "tessaux") auxCode = 2 + int(n);
    }
    ~SoundFiles() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::vector<int16_t> Samples(const char* name) const {
        std::vector<uint8_t> bytes = ReadBytes(dir / name);
        std::vector<int16_t> samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return samples;
    }
};

fs::path SettingsPath(const char* name) {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "tessaly" / name;
}

// The first burst in interleaved stereo samples: tone for two frames of `frame` samples,
// silence for two, tone for two, every tone frame starting its period afresh. Returns
// an empty string when it is there, else what differs.
std::string CheckBurst(const std::vector<int16_t>& s, int frame, float referenceGain) {
    const auto tone = tessaly::meter::ToneSamples(tessaly::meter::BuildToneTable(), referenceGain);
    size_t first = 0;
    while (first < s.size() && s[first] == 0)
        ++first;
    if (first == s.size()) return "no tone at all";
    // Sample 0 of a tone period is 0: the burst starts one stereo sample earlier.
    const size_t start = first - 2;
    const bool pattern[6] = {true, true, false, false, true, true};
    for (size_t i = 0; i < size_t(6 * frame); ++i) {
        const size_t at = start + 2 * i;
        if (at + 1 >= s.size()) return "file ends inside the burst";
        const int16_t expected = pattern[i / size_t(frame)] ? tone[i % size_t(frame) % 32] : 0;
        if (s[at] != expected || s[at + 1] != expected) {
            std::ostringstream why;
            why << "sample " << i << " of the burst: " << s[at] << "/" << s[at + 1] << ", expected "
                << expected;
            return why.str();
        }
    }
    return {};
}

TEST(SoundAndSettingsEndToEnd, SilenceSoundsTheBurstOnBothOutputsAndSettingsCarryOver) {
    SoundFiles sound;
    ASSERT_GE(sound.auxCode, 2) << "the private ALSA device was not listed";

    tessaly::meter::SettingsBlock block;
    block.timeout = 1;
    block.okHigh = 10;
    block.okLow = 20;
    block.lowNo = 40;
    block.auxDevice = uint8_t(sound.auxCode);
    block.reserved38 = 0x5a;
    // The machine's own count is never taken from a file: the save at SIGTERM writes it.
    const uint8_t deviceCount = uint8_t(tessaly::wave::WaveOutGetNumDevs());
    block.deviceCount = uint8_t(deviceCount + 5);
    const std::vector<uint8_t> file =
        tessaly::meter::testing::SettingsFileBytes(block, u"E2E ident");
    WriteBytes(SettingsPath("last.kvx"), file);

    ChildProcess meter(TESSALY_METER, {"--source", "burst source"});
    TestSource source("burst source", {"--video", "64x36", "--script", "tone:-10:4,silence:6"});
    EXPECT_EQ(source.Wait(20s), 0) << source.Output();
    meter.Signal(SIGTERM);
    ASSERT_EQ(meter.Wait(10s), 0) << meter.Output();

    // 25 frames a second from the tool: 1920 samples a frame, and the EBU reference
    // (tone peak 10386). The monitor is muted at start, so before the first burst Main
    // carried only zeros although the source's first four seconds were loud.
    ASSERT_EQ(tessaly::meter::ToneSamples(tessaly::meter::BuildToneTable(),
                                          tessaly::meter::kEbuReferenceGain)[8],
              10386);
    for (const char* name : {"main.raw", "aux.raw"}) {
        const std::vector<int16_t> samples = sound.Samples(name);
        EXPECT_EQ(CheckBurst(samples, 1920, tessaly::meter::kEbuReferenceGain), "")
            << name << ", " << samples.size() << " samples";
    }
    // What was applied is what SIGTERM saved: the same 136 bytes, reserved byte
    // included, but for this machine's device count.
    std::vector<uint8_t> saved = file;
    saved[50] = deviceCount;
    EXPECT_EQ(ReadBytes(SettingsPath("last.kvx")), saved);
}

TEST(SoundAndSettingsEndToEnd, TheIdentOptionPublishesTheAlertSource) {
    SoundFiles sound;
    tessaly::meter::SettingsBlock block;
    block.identOutputOn = 1;
    block.deviceCount = uint8_t(tessaly::wave::WaveOutGetNumDevs());
    WriteBytes(SettingsPath("last.kvx"),
               tessaly::meter::testing::SettingsFileBytes(block, u"Studio 4 ident"));

    ChildProcess meter(TESSALY_METER, {});
    const std::string png = (sound.dir / "alert.png").string();
    ChildProcess recv(TESSALY_NDI_TOOL,
                      {"recv", "KORVEX VelmoraMeter 1", "--seconds", "5", "--png", png});
    ASSERT_EQ(recv.Wait(30s), 0) << recv.Output() << meter.Output();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();

    std::istringstream lines(recv.Output());
    int video = 0, audio = 0;
    bool product = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "video") {
            std::string w, h, fourcc, rate;
            in >> w >> h >> fourcc >> rate;
            EXPECT_EQ(w + " " + h + " " + fourcc + " " + rate, "384 216 BGRA 30000/1200") << line;
            ++video;
        } else if (kind == "audio") {
            EXPECT_EQ(line, "audio 48000 2 1920 0.000000");
            ++audio;
        } else if (kind == "metadata" &&
                   line.find("<ndi_product long_name=\"KORVEX NDI Velmora Meter\"") !=
                       std::string::npos) {
            product = true;
        }
    }
    EXPECT_TRUE(product) << recv.Output();
    // Silence at 25 frames a second; the picture only at changes and every 2 seconds.
    EXPECT_GE(audio, 100) << recv.Output();
    EXPECT_LE(audio, 140);
    EXPECT_GE(video, 2);
    EXPECT_LE(video, 4);

    QImage picture(QString::fromStdString(png));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(255, 255, 255));
    EXPECT_EQ(picture.pixelColor(383, 215), QColor(204, 0, 0));
    EXPECT_EQ(picture.pixelColor(50, 176), QColor(0, 0, 0)); // the ident box's corner
}

// The first status greeting within the limit: the meter is up and its window thread runs.
bool StatusGreets(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ConnectLoopback(9769);
        timeval wait{2, 0};
        char buf[3] = {};
        const bool greeted = fd >= 0 &&
                             ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
                             ::recv(fd, buf, 3, MSG_WAITALL) == 3 && std::string(buf, 3) == "ACK";
        if (fd >= 0) ::close(fd);
        if (greeted) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

TEST(SoundAndSettingsEndToEnd, FilesTheUserMadeSurviveTheRunAndStaleTemporaryFilesGo) {
    SoundFiles sound;
    const fs::path path = SettingsPath("last.kvx");
    const std::vector<uint8_t> file =
        tessaly::meter::testing::SettingsFileBytes(tessaly::meter::SettingsBlock{}, u"Mine");
    const struct {
        const char* what;
        mode_t mode; // 0: a pipe in the file's place
    } cases[] = {{"read-only", 0444}, {"mode 000", 0}, {"pipe", S_IFIFO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (c.mode == S_IFIFO) {
            fs::create_directories(path.parent_path());
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            WriteBytes(path, file);
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        }
        // What a save killed before its rename leaves behind.
        WriteBytes(path.parent_path() / ".last.kvx.Ab12Cd", {1, 2, 3});

        ChildProcess meter(TESSALY_METER, {});
        EXPECT_TRUE(StatusGreets(15s)) << meter.Output();
        // The file is loaded once the meter has its number; the stale file goes then.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (fs::exists(path.parent_path() / ".last.kvx.Ab12Cd") &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(fs::exists(path.parent_path() / ".last.kvx.Ab12Cd"));
        // Still answering after the load: nothing waits for a writer of the pipe.
        EXPECT_TRUE(StatusGreets(5s)) << meter.Output();
        meter.Signal(SIGTERM);
        ASSERT_EQ(meter.Wait(10s), 0) << meter.Output();

        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        if (c.mode == S_IFIFO) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            EXPECT_EQ(st.st_mode & 0777, c.mode);
            ::chmod(path.c_str(), 0600);
            EXPECT_EQ(ReadBytes(path), file);
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path.parent_path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"last.kvx"});
    }
}

} // namespace
