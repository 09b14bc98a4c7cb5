// SPDX-License-Identifier: Apache-2.0
// The tessaly-ndi tool run as a process, as later tests and users run it: its sources
// received in this process, and its recv output checked line by line.

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"
#include "tests/support/child_process.h"
#include "tests/support/wav_writer.h"

using namespace std::chrono_literals;
using tessaly::ndi::test::WaitFor;
using tessaly::test::ChildProcess;

namespace {

// Starts the real tool as child processes and checks what comes out of them: printed lines, exit
// codes, a PNG file and the NDI frames received here. Some tests pair a "send" process with a
// "recv" process and parse the text; others receive through Watcher, which finds the source by
// name and holds a receiver for it. Senders run for longer than the checks should take, so a
// source does not vanish halfway. Waits have time limits, so a stuck process fails a test instead
// of blocking it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Keeps the order of the lines, so the first entries are the first frames reported and neighbours
// can be compared.
std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                  const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.starts_with(prefix)) out.push_back(l);
    return out;
}

// A receiver in this process for the tool's source called name.
class Watcher {
public:
    // Looks for the source for up to 10 seconds. If it does not appear, the names stay empty and a
    // receiver is still created, so a test has to assert Found() before it uses Get().
    explicit Watcher(const std::string& name) {
        NdiFindSettings fs;
        NdiFinder* finder = NDIlib_find_create_v2(&fs);
        WaitFor(
            [&] {
                uint32_t n = 0;
                const NdiSource* s = NDIlib_find_get_current_sources(finder, &n);
                // The full name of an NDI source is the machine name followed by the source name
                // in brackets; matching the bracketed end works on any machine.
                for (uint32_t i = 0; i < n; ++i)
                    if (std::string(s[i].name).ends_with("(" + name + ")")) {
                        // Copied into members because the strings in the list belong to the
                        // finder, which is destroyed before the receiver is created.
                        fullName_ = s[i].name;
                        address_ = s[i].address;
                    }
                return !fullName_.empty();
            },
            10s);
        NDIlib_find_destroy(finder);
        NdiRecvSettings rs;
        rs.source.name = fullName_.c_str();
        rs.source.address = address_.c_str();
        receiver_ = NDIlib_recv_create_v3(&rs);
    }
    ~Watcher() { NDIlib_recv_destroy(receiver_); }
    bool Found() const { return !fullName_.empty(); }
    NdiReceiver* Get() const { return receiver_; }

private:
    std::string fullName_, address_;
    NdiReceiver* receiver_ = nullptr;
};

// Largest absolute sample over all channels, or 0 for a frame without samples. The channel stride
// is in bytes, so the start of a channel is computed on a byte pointer before it is read as
// floats.
float Peak(const NdiAudioFrame& a) {
    float peak = 0;
    for (int c = 0; c < a.channels; ++c)
        for (int i = 0; i < a.samples; ++i)
            peak = std::max(peak, std::fabs(reinterpret_cast<const float*>(
                                      reinterpret_cast<const uint8_t*>(a.data) +
                                      size_t(c) * a.channel_stride)[i]));
    return peak;
}

TEST(ToolProcess, RecvPrintsEveryFieldOfTheSendersFrames) {
    ChildProcess sender(TESSALY_NDI_TOOL,
                        {"send", "--name", "fields", "--video", "322x182", "--fourcc", "BGRA",
                         "--fps", "30000/1001", "--aspect", "2", "--audio", "tone:-6:1000",
                         "--channels", "3", "--tally", "both", "--seconds", "20"});
    std::string png = ::testing::TempDir() + "tessaly-last.png";
    // The name is given in capitals while the sender uses small letters, so exit code 0 also needs
    // a match that ignores case.
    ChildProcess recv(TESSALY_NDI_TOOL, {"recv", "FIELDS", "--seconds", "2", "--png", png});
    ASSERT_EQ(recv.Wait(20s), 0) << recv.Output();
    auto lines = Lines(recv.Output());
    auto video = Starting(lines, "video ");
    auto audio = Starting(lines, "audio ");
    // Two seconds at 29.97 frames a second bring about 60 pictures; asking for 20 leaves room for
    // a slow start.
    ASSERT_GE(video.size(), 20u) << recv.Output();
    ASSERT_GE(audio.size(), 20u);
    EXPECT_TRUE(video[0].starts_with("video 322 182 BGRA 30000/1001 2 ")) << video[0];
    // The line ends in a field of exactly eight characters. The fields before it are the same for
    // each picture, so this one has to change between video[0] and video[1].
    EXPECT_EQ(video[0].size(), std::string("video 322 182 BGRA 30000/1001 2 ").size() + 8);
    EXPECT_NE(video[0], video[1]) << "consecutive pictures must differ";
    // 48000 * 1001 / 30000 samples a frame; a -6 dBFS sine peaks at 0.501187.
    EXPECT_EQ(audio[1], "audio 48000 3 1601 0.501187");
    EXPECT_EQ(Starting(lines, "metadata <ndi_tally_echo on_program=\"true\" on_preview=\"true\"/>")
                      .size() >= 1,
              true)
        << recv.Output();
    std::ifstream file(png, std::ios::binary);
    // Zeroed first, so a missing or short file fails the comparison instead of comparing undefined
    // bytes.
    char signature[8] = {};
    file.read(signature, 8);
    EXPECT_EQ(std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST(ToolProcess, RecvWithoutSourceExitsOne) {
    // Half a second keeps the test short. The exit code tells a script that nothing was found, and
    // the message tells a person.
    ChildProcess recv(TESSALY_NDI_TOOL, {"recv", "nobody", "--seconds", "0.5"});
    EXPECT_EQ(recv.Wait(10s), 1);
    EXPECT_NE(recv.Output().find("no source"), std::string::npos);
}

TEST(ToolProcess, SenderPrintsReceiverMetadataOnOneLine) {
    ChildProcess sender(TESSALY_NDI_TOOL,
                        {"send", "--name", "printer", "--video", "none", "--seconds", "20"});
    Watcher watcher("printer");
    ASSERT_TRUE(watcher.Found());
    // The text contains real line breaks, while the expected output below has a backslash and an n
    // in their place. One metadata frame thus stays one line for whoever parses the output.
    std::string text = "<ndi_format>\n   <audio_format no_channels=\"2\"/>\n</ndi_format>";
    NdiMetadataFrame m;
    m.data = text.data();
    m.length = int(text.size());
    // Connection metadata is sent when the receiver connects, so it is not lost if the link is
    // still being set up.
    NDIlib_recv_add_connection_metadata(watcher.Get(), &m);
    EXPECT_TRUE(sender.WaitForOutput(
        "metadata: <ndi_format>\\n   <audio_format no_channels=\"2\"/>\\n</ndi_format>\n", 10s))
        << sender.Output();
    // Stops the sender well before its 20 seconds are over; exit code 0 shows that SIGTERM counts
    // as a normal end.
    sender.Signal(SIGTERM);
    EXPECT_EQ(sender.Wait(5s), 0);
}

TEST(ToolProcess, SenderKeepsSendingWhileItsMetadataOutputIsStuck) {
    // Its output goes to a pipe that nobody reads: printing blocks once the pipe is full,
    // and must not hold up the frames. Both processes end by themselves.
    ChildProcess shell("/bin/sh", {"-c", std::string(TESSALY_NDI_TOOL) +
                                             " send --name stuck --video none --seconds 12"
                                             " | sleep 14"});
    // The sleep at the end of the pipe outlasts the sender by two seconds, so the pipe stays open,
    // and unread, for as long as the sender runs.
    Watcher watcher("stuck");
    ASSERT_TRUE(watcher.Found());
    NdiAudioFrame a;
    // A first audio frame proves that the connection is up. Metadata sent before that could have
    // nobody to go to.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (NDIlib_recv_capture_v2(watcher.Get(), nullptr, &a, nullptr, 100) != kNdiFrameAudio)
                return false;
            NDIlib_recv_free_audio_v2(watcher.Get(), &a);
            return true;
        },
        10s));
    std::string text(2000, 'm');
    NdiMetadataFrame m;
    m.data = text.data();
    m.length = int(text.size());
    // 300 messages of 2000 bytes are 600000 bytes, far more than the 64 KiB a Linux pipe normally
    // holds.
    for (int i = 0; i < 300; ++i)
        NDIlib_recv_send_metadata(watcher.Get(), &m);
    // Gives the sender time to receive and print enough to fill the pipe before the frames are
    // counted.
    std::this_thread::sleep_for(1s);
    int frames = 0;
    for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;)
        if (NDIlib_recv_capture_v2(watcher.Get(), nullptr, &a, nullptr, 100) == kNdiFrameAudio) {
            ++frames;
            NDIlib_recv_free_audio_v2(watcher.Get(), &a);
        }
    // Two seconds at that rate bring about 50 frames, so half of them may be missing on a slow
    // machine.
    EXPECT_GE(frames, 25) << "25 frames a second are sent";
    // The exit status of a pipeline is that of its last command, here sleep.
    EXPECT_EQ(shell.Wait(20s), 0);
}

TEST(ToolProcess, ScriptRunsItsSegmentsInOrderThenExits) {
    ChildProcess sender(TESSALY_NDI_TOOL,
                        {"send", "--name", "scripted", "--video", "64x36", "--script",
                         "tone:-6:1,silence:1,none:1,gone:1,tone:-20:1"});
    Watcher watcher("scripted");
    ASSERT_TRUE(watcher.Found());
    // What arrives, in order: loud audio, silent audio, pictures without audio, nothing,
    // then the source again (reconnected without help) with a -20 dBFS tone.
    std::vector<char> phases;
    auto start = std::chrono::steady_clock::now();
    // Wait(0ms) only polls and is negative while the process runs, so the loop normally ends with
    // the script, after about five seconds. The 8 seconds are an upper limit.
    while (std::chrono::steady_clock::now() - start < 8s && sender.Wait(0ms) < 0) {
        NdiVideoFrame v;
        NdiAudioFrame a;
        auto t = NDIlib_recv_capture_v2(watcher.Get(), &v, &a, nullptr, 100);
        char phase = 0;
        if (t == kNdiFrameAudio) {
            float p = Peak(a);
            // -6 dBFS peaks at 0.501 and becomes L, -20 dBFS peaks at 0.1 and becomes T, and exact
            // zeros become S. Anything else is marked '?', which the test refuses.
            phase = p > 0.4f ? 'L' : p > 0.05f ? 'T' : p == 0 ? 'S' : '?';
            NDIlib_recv_free_audio_v2(watcher.Get(), &a);
        } else if (t == kNdiFrameVideo) {
            NDIlib_recv_free_video_v2(watcher.Get(), &v);
            // A picture adds no phase, but it does keep the capture from timing out, which would
            // be recorded as '-'.
            continue;
        } else {
            phase = '-';
        }
        // Repeats are collapsed, so a run without disturbance reads "LS-T", perhaps with a '-' in
        // front from before the first frame.
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    EXPECT_EQ(sender.Wait(5s), 0);
    std::string seen(phases.begin(), phases.end());
    // Pictures keep coming while audio is "none", so no '-' appears there; the gone
    // segment shows as a gap of captures that return nothing.
    EXPECT_NE(seen.find("LS"), std::string::npos) << seen;
    // The "none" segment leaves no letter of its own, so silence is followed directly by the gap.
    EXPECT_NE(seen.find("S-"), std::string::npos) << seen;
    EXPECT_NE(seen.find("-T"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('?'), std::string::npos) << seen;
}

TEST(ToolProcess, WavFileIsSentAtItsOwnRateAndChannels) {
    std::string wav = ::testing::TempDir() + "tessaly-test.wav";
    // One sample in every 100 is set, so each frame of 1764 samples contains several and peaks at
    // 16384 / 32768 = 0.5.
    std::vector<int16_t> samples(44100); // one second, mono, peak 16384 = 0.5
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i % 100 == 0 ? 16384 : 0);
    tessaly::test::WriteWav(wav, 44100, 1, samples);
    ChildProcess sender(TESSALY_NDI_TOOL, {"send", "--name", "wav", "--video", "none", "--wav", wav,
                                           "--seconds", "20"});
    // The brackets tie the search to the source name part of the full name.
    ChildProcess recv(TESSALY_NDI_TOOL, {"recv", "(wav)", "--seconds", "1"});
    ASSERT_EQ(recv.Wait(20s), 0) << recv.Output() << sender.Output();
    auto audio = Starting(Lines(recv.Output()), "audio ");
    ASSERT_GE(audio.size(), 5u) << recv.Output();
    // With no rate given, 25 frames a second are sent: 44100 / 25 = 1764 samples each. Neither the
    // rate nor the single channel is converted.
    EXPECT_EQ(audio[1], "audio 44100 1 1764 0.500000");
}

// A FIFO in ndi.conf's place and a misspelt runtime are named at once instead of hanging
// or passing unseen; the list says what our own runtime cannot see, on standard error
// only, so that a script reading the list gets nothing but sources.
TEST(ToolProcess, ListNamesHostileConfigurationAndWhatItCannotSee) {
    std::string folder = ::testing::TempDir() + "tessaly-tool-conf-XXXXXX";
    // mkdtemp writes the final name into the string itself, so the paths below can only be built
    // after it.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string fifo = folder + "/ndi.conf", errors = folder + "/stderr";
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so the
    // tool has to notice the file type first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("TESSALY_NDI_CONFIG", fifo.c_str(), 1);
    ::setenv("TESSALY_NDI_RUNTIME", "vendr", 1);
    // The paths are passed as $0 and $1, so the shell does not parse them, and exec makes the
    // tool's exit code the one seen here. The child inherits the environment at its start: the
    // variables must be set before it and are changed right after it, for the tests that follow.
    ChildProcess list("/bin/sh",
                      {"-c", "exec \"$0\" list --wait 0.3 2>\"$1\"", TESSALY_NDI_TOOL, errors});
    ::setenv("TESSALY_NDI_CONFIG", "/dev/null", 1);
    ::setenv("TESSALY_NDI_RUNTIME", "own", 1);

    // Neither bad setting is fatal: the tool falls back to defaults, reports that on standard
    // error and exits with 0.
    EXPECT_EQ(list.Wait(10s), 0);
    EXPECT_EQ(list.Output(), "");
    std::stringstream text;
    text << std::ifstream(errors).rdbuf();
    const std::string err = text.str();
    EXPECT_NE(err.find("tessaly-ndi: " + fifo + ": not a regular file; using the defaults\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tessaly-ndi: TESSALY_NDI_RUNTIME=vendr is not auto, own or vendor; "
                       "using auto\n"),
              std::string::npos)
        << err;
    // The setting falls back to auto, so the runtime in use depends on the machine. The note about
    // visible sources is expected only when the tool reports its own runtime.
    if (err.find("NDI runtime: own ") != std::string::npos) {
        EXPECT_NE(err.find("tessaly-ndi list: only sources of Tessaly programs are visible: for "
                           "NDI equipment, install the vendor's NDI runtime (libndi.so.6, or set "
                           "NDI_RUNTIME_DIR_V6 to its folder)\n"),
                  std::string::npos)
            << err;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
