// SPDX-License-Identifier: Apache-2.0
// What the alarm and its surfaces tell, through the real programs: a scripted test
// source and a real meter, read from its status port, relay log, event log and HTTP
// status. Every scripted input stays at least two level ticks (0.56 s) clear of the
// timing it tests.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/meter_home.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"
#include "tests/support/wav_writer.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;
using tessaly::test::ConnectLoopbackWithin;
using tessaly::test::Lines;
using tessaly::test::MeterHome;
using tessaly::test::ReadText;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The body of a GET answered 200; "" otherwise.
std::string Get(int port, const std::string& target) {
    const tessaly::test::HttpReply reply = tessaly::test::Request(port, "GET", target);
    return reply.status == 200 ? reply.body : std::string();
}

// The number after "key": in a JSON text; NaN when absent or null.
double JsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return NAN;
    const char* p = json.c_str() + at + key.size() + 3;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? NAN : v;
}

// The value of an unlabelled-but-for-meter/source metric line "name{...} value".
double Metric(const std::string& text, const std::string& name) {
    for (const std::string& line : Lines(text))
        if (line.rfind(name + "{", 0) == 0)
            return std::strtod(line.c_str() + line.rfind(' '), nullptr);
    return NAN;
}

// The "to" of every alarm change in an event log, in order.
std::vector<std::string> AlarmChanges(const std::string& jsonLines) {
    std::vector<std::string> changes;
    for (const std::string& line : Lines(jsonLines)) {
        const size_t to = line.find("\"to\":\"");
        if (line.find("\"kind\":\"alert_state_changed\"") != std::string::npos &&
            to != std::string::npos)
            changes.push_back(line.substr(to + 6, line.find('"', to + 6) - to - 6));
    }
    return changes;
}

// Collects "AM" lines from a status port connection, with their arrival times.
struct StatusLines {
    int fd = -1;
    std::string pending;
    std::vector<std::pair<std::string, double>> lines;
    ~StatusLines() {
        if (fd >= 0) ::close(fd);
    }
    void Read(double now) {
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (pending.rfind("AM ", 0) == 0) lines.emplace_back(pending.substr(0, 5), now);
    }
    std::string Codes() const {
        std::string codes;
        for (const auto& [line, at] : lines)
            codes += line.substr(4, 1);
        return codes;
    }
};

TEST(AlarmTruthEndToEnd, WindowGivesNoFalseOkAfterASilentTailBeforeAGap) {
    MeterHome home("tail", {.window = true});
    const std::string relayLog = home.RelayLog().string();
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);
    ChildProcess meter(TESSALY_METER, {"--source", "tail cam", "--http", "off"});
    StatusLines status;
    status.fd = ConnectLoopbackWithin(9769, 10s);
    ASSERT_GE(status.fd, 0) << meter.Output();
    // A tone, 40 ms of silence, no audio frames for 5 s (video goes on), silence, tone.
    TestSource source("Tail Cam", {"--video", "64x36", "--script",
                                   "tone:-10:4,silence:0.04,none:5,silence:4,tone:-10:3"});
    const auto start = Clock::now();
    while (Since(start) < 15.5) {
        status.Read(Since(start));
        std::this_thread::sleep_for(20ms);
    }
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    const std::string codes = status.Codes();
    SCOPED_TRACE("AM codes " + codes + "\nrelay\n" + ReadText(relayLog));
    // OK during the tone; the gap flashes "no source" and NO AUDIO (dark); the silence
    // after it is NO AUDIO (bright and dark) before anything is OK again.
    const size_t ok = codes.find('4');
    ASSERT_NE(ok, std::string::npos);
    const size_t gap = codes.find_first_of("01", ok);
    ASSERT_NE(gap, std::string::npos);
    const size_t bright = codes.find('2', gap);
    ASSERT_NE(bright, std::string::npos) << "NO AUDIO in the silence after the gap";
    const size_t okAgain = codes.find('4', gap);
    EXPECT_TRUE(okAgain == std::string::npos || okAgain > bright) << "a false OK";
    // Relay channel B (2) came on for the first tone and for the last one only.
    size_t bOn = 0;
    for (const std::string& line : Lines(ReadText(relayLog)))
        bOn += line == "2 on";
    EXPECT_LE(bOn, 2u);
}

TEST(AlarmTruthEndToEnd, AGoneSourceIsNotConnectedUntilFramesComeAgain) {
    MeterHome home("gone");
    ChildProcess meter(TESSALY_METER,
                       {"--headless", "--source", "gone cam", "--http", "127.0.0.1:9782"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9782", 15s)) << meter.Output();
    // Withdrawn from 4 s to 12 s: counted as lost 2 s after the last frame. Judged by the
    // samples' order, not by the clock, since a loaded machine stretches the script.
    TestSource source("Gone Cam",
                      {"--video", "64x36", "--script", "tone:-10:4,gone:8,tone:-10:30"});
    const auto start = Clock::now();
    std::string story; // one letter per sample: C connected, L lost, - neither
    while (Since(start) < 17.0) {
        // The status between two metrics answers: when both say the same, nothing changed
        // in between (changes are seconds apart), so the status must say it too.
        const std::string before = Get(9782, "/metrics");
        const std::string json = Get(9782, "/status");
        const std::string after = Get(9782, "/metrics");
        ASSERT_FALSE(json.empty());
        const bool connected = json.find("\"connected\":true") != std::string::npos;
        const bool lost = json.find("\"lost\":true") != std::string::npos;
        EXPECT_FALSE(connected && lost) << json;
        for (const char* name : {"tessaly_source_connected", "tessaly_source_lost"}) {
            const double was = Metric(before, name);
            if (was != Metric(after, name)) continue;
            const bool said = std::string(name) == "tessaly_source_connected" ? connected : lost;
            EXPECT_EQ(was, said ? 1 : 0) << name << "\n" << json;
        }
        if (lost) {
            EXPECT_EQ(json.find("\"address\":\"\""), std::string::npos) << "still chosen";
        }
        story += connected ? 'C' : lost ? 'L' : '-';
        std::this_thread::sleep_for(250ms);
    }
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    // Connected, then lost for the gap (about 6 s: a score of samples), then connected
    // again once frames came back.
    const size_t firstLost = story.find('L'), lastLost = story.rfind('L');
    ASSERT_NE(firstLost, std::string::npos) << story;
    EXPECT_NE(story.rfind('C', firstLost), std::string::npos) << story;
    EXPECT_EQ(story.find_first_not_of('L', firstLost), lastLost + 1) << "one lost run: " << story;
    EXPECT_GE(lastLost - firstLost + 1, 12u) << story;
    EXPECT_GE(story.size() - lastLost - 1, 3u) << story;
    EXPECT_EQ(story.find_first_not_of('C', lastLost + 1), std::string::npos) << story;
}

TEST(AlarmTruthEndToEnd, AudioStoppingWhileVideoGoesOnIsNoAudioNeverNoSource) {
    MeterHome home("audiostop");
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "stop cam", "--http", "off"});
    const int probe = ConnectLoopbackWithin(9769, 10s);
    ASSERT_GE(probe, 0) << meter.Output();
    ::close(probe);
    // Three times the audio frames stop for 3.5 s while the pictures go on: the flash of
    // missing frames may start with either phase.
    TestSource source("Stop Cam",
                      {"--video", "64x36", "--script",
                       "tone:-10:3,none:3.5,tone:-10:2.5,none:3.5,tone:-10:2.5,none:3.5,"
                       "tone:-10:3"});
    EXPECT_EQ(source.Wait(30s), 0);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    const std::vector<std::string> changes = AlarmChanges(home.EventLogs());
    // The source withdrawn at the script's end is the only "no_source" there may be.
    std::vector<std::string> whileSending(
        changes.begin(), changes.begin() + long(std::min<size_t>(7, changes.size())));
    EXPECT_EQ(whileSending, (std::vector<std::string>{"ok", "no_audio", "ok", "no_audio", "ok",
                                                      "no_audio", "ok"}))
        << home.EventLogs();
}

TEST(AlarmTruthEndToEnd, AnAudioOnlySourceDoesNotStopTheMeterWhileItIsProbed) {
    MeterHome home("audioonly");
    // The probe waits about seven seconds for a picture that never comes.
    TestSource source("Radio Feed", {"--video", "none", "--audio", "tone:-10"});
    std::this_thread::sleep_for(500ms);
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "radio feed", "--http", "off"});
    const auto start = Clock::now();
    StatusLines status;
    status.fd = ConnectLoopbackWithin(9769, 10s);
    ASSERT_GE(status.fd, 0) << meter.Output();
    // Meanwhile the status port greets every new display at once (the meter's thread
    // serves it between ticks); OK comes once the probe has given up on pictures.
    double slowestGreeting = 0;
    while (Since(start) < 9.5) {
        status.Read(Since(start));
        const int fd = ConnectLoopback(9769);
        ASSERT_GE(fd, 0);
        const auto asked = Clock::now();
        std::string got;
        char buf[64];
        while (got.find("ACK") == std::string::npos && Since(asked) < 3.0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            std::this_thread::sleep_for(10ms);
        }
        slowestGreeting = std::max(slowestGreeting, Since(asked));
        ::close(fd);
        std::this_thread::sleep_for(250ms);
    }
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    EXPECT_LT(slowestGreeting, 1.0);
    double okAt = -1;
    for (const auto& [line, at] : status.lines)
        if (line == "AM 04" && okAt < 0) okAt = at;
    EXPECT_GT(okAt, 0) << status.Codes();
}

TEST(AlarmTruthEndToEnd, AudioHoldLetsNoAudioFireOnAClickingDeadLine) {
    MeterHome home("hold");
    // A -20 dBFS click every 2.5 s on a dead line: each keeps the alert level above
    // Low/No for 5 ticks; the silence between lasts about 4 ticks, well under the 10
    // of --no-audio-after 3.
    std::string script = "tone:-10:3,silence:3";
    for (int i = 0; i < 5; ++i)
        script += ",tone:-20:0.02,silence:2.5";
    const std::vector<std::string> rules = {
        "--headless", "--source", "click line", "--http", "off", "--no-audio-after", "3"};
    ::setenv("XDG_STATE_HOME", (home.root / "plain").c_str(), 1);
    ChildProcess plain(TESSALY_METER, rules);
    const int up = ConnectLoopbackWithin(9769, 10s);
    ASSERT_GE(up, 0) << plain.Output();
    ::close(up);
    // The hold (8 ticks) outlasts a click on the meter: the clicks count as silence.
    std::vector<std::string> held = rules;
    held.insert(held.end(), {"--audio-hold", "2"});
    ::setenv("XDG_STATE_HOME", (home.root / "held").c_str(), 1);
    ChildProcess holding(TESSALY_METER, held);
    const int up2 = ConnectLoopbackWithin(9768, 10s);
    ASSERT_GE(up2, 0) << holding.Output();
    ::close(up2);
    TestSource source("Click Line", {"--video", "64x36", "--script", script});
    EXPECT_EQ(source.Wait(40s), 0);
    for (ChildProcess* meter : {&plain, &holding}) {
        meter->Signal(SIGTERM);
        EXPECT_EQ(meter->Wait(5s), 0) << meter->Output();
    }
    const std::vector<std::string> withoutHold = AlarmChanges(home.EventLogs("plain"));
    const std::vector<std::string> withHold = AlarmChanges(home.EventLogs("held"));
    ASSERT_FALSE(withoutHold.empty());
    EXPECT_EQ(withoutHold.front(), "ok");
    // As documented: without the hold every click restarts the countdown.
    EXPECT_EQ(std::count(withoutHold.begin(), withoutHold.end(), "no_audio"), 0)
        << home.EventLogs("plain");
    ASSERT_GE(withHold.size(), 2u) << home.EventLogs("held");
    EXPECT_EQ(withHold[0], "ok");
    EXPECT_EQ(withHold[1], "no_audio");
}

// A four-channel float WAV: channels 1 and 2 at 0.5, 3 and 4 at 0.1 (a square wave).
void WriteFourChannelWav(const fs::path& path) {
    const int rate = 48000, channels = 4, frames = 4800;
    std::vector<float> data(size_t(frames) * channels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            data[size_t(f * channels + c)] = (c < 2 ? 0.5f : 0.1f) * (f % 2 ? 1.0f : -1.0f);
    tessaly::test::WriteWav(path, rate, channels, data);
}

TEST(AlarmTruthEndToEnd, PeakDbuIsTheReadoutOfTheJudgedChannels) {
    MeterHome home("peak");
    const fs::path wav = home.root / "four.wav";
    WriteFourChannelWav(wav);
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "four ch", "--http",
                                       "127.0.0.1:9783", "--channels", "3-4"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9783", 15s)) << meter.Output();
    TestSource source("Four Ch", {"--video", "64x36", "--wav", wav.string()});
    std::string json;
    for (const auto until = Clock::now() + 10s;
         Clock::now() < until && std::isnan(JsonNumber(json, "readout_dbu"));) {
        std::this_thread::sleep_for(200ms);
        json = Get(9783, "/status");
    }
    ASSERT_FALSE(std::isnan(JsonNumber(json, "readout_dbu"))) << json;
    std::this_thread::sleep_for(600ms); // the first tick may have seen the first frames only
    // On every sample: the read-out of channels 3 and 4 (0.1 reads -16.0 dBu), steady.
    for (int i = 0; i < 8; ++i) {
        json = Get(9783, "/status");
        const double peak = JsonNumber(json, "peak_dbu");
        EXPECT_NEAR(peak, -16.0, 0.01) << json;
        EXPECT_EQ(peak, JsonNumber(json, "readout_dbu")) << json;
        EXPECT_NE(json.find("\"audio_format\":\"48000 Hz, 4 ch\""), std::string::npos) << json;
        EXPECT_NEAR(Metric(Get(9783, "/metrics"), "tessaly_peak_dbu"), -16.0, 0.01);
        std::this_thread::sleep_for(170ms); // samples fall on alternate tick phases
    }
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
}

} // namespace
