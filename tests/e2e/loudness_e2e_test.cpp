// SPDX-License-Identifier: Apache-2.0
// Loudness through the real programs: a tone of known loudness from the tool reaches
// /status, /metrics and the compliance log; a louder stretch sets and clears the
// loudness_high alarm at the configured times, in the event log, through a webhook and a
// hook program; SIGUSR1 starts the integration again; /loudness serves the log and
// refuses malformed ranges.

#include <QCoreApplication>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "meter/monitoring/tests/exposition_parser.h"
#include "meter/monitoring/tests/hook_receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/meter_home.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::meter::net::test::HookReceiver;
using tessaly::test::ChildProcess;
using tessaly::test::Get;
using tessaly::test::Lines;
using tessaly::test::ReadText;
using tessaly::test::Request;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// A number field of the /status JSON ("short_term_lufs"); nullopt for null or missing.
std::optional<double> JsonNumber(const std::string& json, const std::string& name) {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":(-?[0-9.]+)")))
        return std::stod(m[1]);
    return std::nullopt;
}

// Keeps Qt's loop (the receivers) turning until done() or the limit.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return tessaly::test::WaitUntilPumping(done, limit, 20ms);
}

// The state folder is there before the meter starts.
struct MeterHome : tessaly::test::MeterHome {
    MeterHome() : tessaly::test::MeterHome("loudness-e2e") { fs::create_directories(State()); }
};

// UTC milliseconds of an event line's "2026-03-04T05:06:07.089Z".
double EventMs(const std::string& line) {
    std::tm tm{};
    if (!::strptime(line.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
    return double(::timegm(&tm)) * 1000 + std::atoi(line.c_str() + 20);
}

TEST(LoudnessEndToEnd, ToneReachesStatusMetricsAndLogAndTheAlarmSetsAndClearsOnTime) {
    MeterHome home;
    HookReceiver webhook(200);
    const fs::path record = home.root / "record.txt";
    // loudness_high after 2 s above -20 LUFS; the other loudness alarms stay off.
    home.Conf("webhook = " + webhook.Url() +
              "\nexec = /bin/sh -c 'echo \"$TESSALY_KIND $TESSALY_STATE\" >> \"$0\"' " +
              record.string() + "\n[meter 1]\nloudness_high = -20\nloudness_for = 2\n");
    // A 1 kHz sine at -23 dBFS in both channels reads -23 LUFS; at -12 dBFS, -12 LUFS.
    TestSource source("Loud Cam",
                      {"--video", "64x36", "--script", "tone:-23:10,tone:-12:8,tone:-23:40"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--meter", "1", "--source", "loud cam",
                                       "--http", "127.0.0.1:9776"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9776", 15s)) << meter.Output();

    // The steady first part: momentary, short-term and integrated at -23.
    std::string status;
    ASSERT_TRUE(Pump(
        [&] {
            status = Get(9776, "/status");
            const auto s = JsonNumber(status, "short_term_lufs");
            // 3 s of the tone fill the short-term window.
            return s && *s > -23.5 && JsonNumber(status, "integrated_lufs");
        },
        20s))
        << status << meter.Output();
    std::this_thread::sleep_for(1s);
    status = Get(9776, "/status");
    EXPECT_NEAR(JsonNumber(status, "momentary_lufs").value_or(0), -23.0, 0.2) << status;
    EXPECT_NEAR(JsonNumber(status, "short_term_lufs").value_or(0), -23.0, 0.2) << status;
    EXPECT_NEAR(JsonNumber(status, "integrated_lufs").value_or(0), -23.0, 0.2) << status;
    EXPECT_NEAR(JsonNumber(status, "true_peak_max_dbtp").value_or(0), -23.0, 0.2) << status;
    EXPECT_NE(status.find("\"measuring\":true"), std::string::npos) << status;
    const std::string metrics = Get(9776, "/metrics");
    const auto parsed = tessaly::meter::net::test::ParseExposition(metrics);
    EXPECT_EQ(parsed.error, "");
    EXPECT_NEAR(parsed.Value("tessaly_loudness_short_term_lufs", {{"meter", "1"}}), -23.0, 0.2);
    EXPECT_NEAR(parsed.Value("tessaly_true_peak_max_dbtp", {{"meter", "1"}}), -23.0, 0.2);
    EXPECT_EQ(parsed.Value("tessaly_loudness_alarm", {{"meter", "1"}, {"alarm", "loudness_high"}}),
              0);

    // The loud stretch: set about 2.3 s after it starts (the short-term loudness passes
    // -20 LUFS 0.26 s in, then 2 s), cleared about 4.7 s after it ends (2.74 s, then 2 s):
    // 10.4 s from set to clear.
    ASSERT_TRUE(meter.WaitForOutput("Loudness high: state=cleared", 40s)) << meter.Output();
    std::vector<std::string> setLines, clearLines;
    for (const std::string& line : Lines(meter.Output())) {
        if (line.find("Loudness high: state=set") != std::string::npos) setLines.push_back(line);
        if (line.find("Loudness high: state=cleared") != std::string::npos)
            clearLines.push_back(line);
    }
    ASSERT_EQ(setLines.size(), 1u) << meter.Output();
    ASSERT_EQ(clearLines.size(), 1u) << meter.Output();
    const double setToClearMs = EventMs(clearLines[0].substr(clearLines[0].find("20"))) -
                                EventMs(setLines[0].substr(setLines[0].find("20")));
    std::printf("loudness_high set to cleared: %.0f ms (expected about 10400)\n", setToClearMs);
    // Wall-clock times of audio that a loaded machine delivers in bursts: the exact tick
    // counts are the unit tests'; here the alarm must follow the loud stretch, neither
    // at its first tick nor long after it.
    EXPECT_NEAR(setToClearMs, 10400, 2500);
    double setValue = 0, clearValue = 0;
    std::sscanf(setLines[0].c_str() + setLines[0].find("value="), "value=%lf", &setValue);
    std::sscanf(clearLines[0].c_str() + clearLines[0].find("value="), "value=%lf", &clearValue);
    EXPECT_GT(setValue, -20.0) << setLines[0];
    EXPECT_LE(setValue, -11.9) << setLines[0];
    EXPECT_LT(clearValue, -20.0) << clearLines[0];
    EXPECT_EQ(meter.Output().find("Alert: high"), std::string::npos)
        << "the five alarm states are not the loudness alarm's";
    ASSERT_TRUE(Pump(
        [&] {
            int loudnessPosts = 0;
            for (const auto& r : webhook.received)
                if (r.body.find("\"kind\":\"loudness_high\"") != std::string::npos) ++loudnessPosts;
            return loudnessPosts >= 2 && Lines(ReadText(record)).size() >= 2;
        },
        10s));
    std::vector<std::string> hookRuns;
    for (const std::string& line : Lines(ReadText(record)))
        if (line.starts_with("loudness_high")) hookRuns.push_back(line);
    EXPECT_EQ(hookRuns, (std::vector<std::string>{"loudness_high set", "loudness_high cleared"}));

    // Before the reset the loud stretch counts in the integration; after it only the tone.
    const double before = JsonNumber(Get(9776, "/status"), "integrated_lufs").value_or(0);
    EXPECT_GT(before, -20.0);
    meter.Signal(SIGUSR1);
    ASSERT_TRUE(meter.WaitForOutput("loudness reset", 5s)) << meter.Output();
    std::this_thread::sleep_for(2s);
    status = Get(9776, "/status");
    EXPECT_NEAR(JsonNumber(status, "integrated_lufs").value_or(0), -23.0, 0.2) << status;
    EXPECT_NEAR(JsonNumber(status, "true_peak_max_dbtp").value_or(0), -23.0, 0.2) << status;

    // /loudness checks its range before it reads anything.
    EXPECT_EQ(Request(9776, "GET", "/loudness?from=../../etc&to=2026-01-01").status, 400);
    EXPECT_EQ(Request(9776, "GET", "/loudness?from=2026-01-01&to=2026-02-01").status, 400);

    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();

    // The compliance log: the minute (or minutes) measured, the last flushed at exit.
    std::vector<std::string> rows;
    for (const auto& entry : fs::directory_iterator(home.State())) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("loudness-1-")) continue;
        const auto lines = Lines(ReadText(entry.path()));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "time_utc,momentary_max_lufs,short_term_max_lufs,integrated_lufs,"
                            "true_peak_max_dbtp,alarms");
        rows.insert(rows.end(), lines.begin() + 1, lines.end());
    }
    ASSERT_FALSE(rows.empty());
    std::sort(rows.begin(), rows.end());
    double shortTermMax = -100, truePeakMax = -100;
    bool alarmSeen = false;
    for (const std::string& row : rows) {
        double m = 0, s = 0, i = 0, tp = 0;
        char time[32] = {};
        ASSERT_EQ(std::sscanf(row.c_str(), "%20[^,],%lf,%lf,%lf,%lf", time, &m, &s, &i, &tp), 5)
            << row;
        shortTermMax = std::max(shortTermMax, s);
        truePeakMax = std::max(truePeakMax, tp);
        alarmSeen = alarmSeen || row.find("loudness_high") != std::string::npos;
    }
    EXPECT_NEAR(shortTermMax, -12.0, 0.2);
    EXPECT_NEAR(truePeakMax, -12.0, 0.2);
    EXPECT_TRUE(alarmSeen);
    double lastIntegrated = 0;
    std::sscanf(rows.back().c_str(), "%*[^,],%*[^,],%*[^,],%lf", &lastIntegrated);
    EXPECT_NEAR(lastIntegrated, -23.0, 0.2) << rows.back();
}

// The tool's loud:LUFS:SECONDS noise measures what it says, through the real meter.
TEST(LoudnessEndToEnd, ToolNoiseSegmentMeasuresTheLoudnessAskedFor) {
    MeterHome home;
    TestSource source("Noise Cam", {"--video", "64x36", "--script", "loud:-30:30"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--meter", "1", "--source", "noise cam",
                                       "--http", "127.0.0.1:9776"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9776", 15s)) << meter.Output();
    std::string status;
    // Five seconds of noise: the short-term window is full and the integration settled.
    ASSERT_TRUE(Pump(
        [&] {
            status = Get(9776, "/status");
            const auto i = JsonNumber(status, "integrated_lufs");
            return i && JsonNumber(status, "short_term_lufs") && *i > -40;
        },
        20s))
        << status << meter.Output();
    std::this_thread::sleep_for(5s);
    status = Get(9776, "/status");
    EXPECT_NEAR(JsonNumber(status, "short_term_lufs").value_or(0), -30.0, 0.5) << status;
    EXPECT_NEAR(JsonNumber(status, "integrated_lufs").value_or(0), -30.0, 0.3) << status;
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
}

TEST(LoudnessEndToEnd, LoudnessQueryServesTheLogOfTheRange) {
    MeterHome home;
    // Two days of a previous run's log.
    std::ofstream(home.State() / "loudness-1-2026-03-01.csv")
        << "time_utc,momentary_max_lufs,short_term_max_lufs,integrated_lufs,true_peak_max_dbtp,"
           "alarms\n2026-03-01T23:58:00Z,-20.0,-21.0,-23.0,-3.0,\n"
           "2026-03-01T23:59:00Z,-19.0,-20.5,-23.1,-2.5,true_peak\n";
    std::ofstream(home.State() / "loudness-1-2026-03-02.csv")
        << "time_utc,momentary_max_lufs,short_term_max_lufs,integrated_lufs,true_peak_max_dbtp,"
           "alarms\n2026-03-02T00:00:00Z,-18.0,-20.0,-23.2,-2.0,\n";
    ChildProcess meter(TESSALY_METER, {"--headless", "--meter", "1", "--http", "127.0.0.1:9776"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9776", 15s)) << meter.Output();
    const auto [code, body] =
        Request(9776, "GET", "/loudness?from=2026-03-01T23:59:00Z&to=2026-03-02T00:00:00Z");
    EXPECT_EQ(code, 200);
    EXPECT_EQ(
        body,
        "{\"meter\":1,\"from\":\"2026-03-01T23:59:00Z\",\"to\":\"2026-03-02T00:00:00Z\","
        "\"rows\":[{\"time\":\"2026-03-01T23:59:00Z\",\"momentary_max_lufs\":-19.0,"
        "\"short_term_max_lufs\":-20.5,\"integrated_lufs\":-23.1,\"true_peak_max_dbtp\":-2.5,"
        "\"alarms\":[\"true_peak\"]},{\"time\":\"2026-03-02T00:00:00Z\","
        "\"momentary_max_lufs\":-18.0,\"short_term_max_lufs\":-20.0,\"integrated_lufs\":-23.2,"
        "\"true_peak_max_dbtp\":-2.0,\"alarms\":[]}]}");
    EXPECT_EQ(Request(9776, "GET", "/loudness?from=2026-03-02&to=2026-03-01").status, 400);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
