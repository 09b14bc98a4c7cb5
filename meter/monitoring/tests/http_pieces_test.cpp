// SPDX-License-Identifier: Apache-2.0
// The HTTP status's pieces without sockets: listen values, request heads, answers and
// the metrics text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "exposition_parser.h"
#include "fixed_meter.h"
#include "meter/monitoring/event_feed.h"
#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/health_check.h"
#include "meter/monitoring/http_counters.h"
#include "meter/monitoring/http_listen.h"
#include "meter/monitoring/http_request.h"
#include "meter/monitoring/http_routes.h"
#include "meter/monitoring/process_metrics.h"
#include "meter/monitoring/prometheus_text.h"
#include "meter/monitoring/status_answers.h"
#include "meter/outputs/accept_backoff.h"

using namespace tessaly::meter::net;
namespace events = tessaly::meter::events;
using tessaly::meter::net::test::Exposition;
using tessaly::meter::net::test::FixedMeter;
using tessaly::meter::net::test::ParseExposition;

TEST(HttpListen, ParsesTheOptionAndItsErrors) {
    struct Case {
        const char* text;
        std::optional<HttpListen> want;
    };
    const std::vector<Case> cases = {
        {"off", HttpListen{false, "", 0}},
        {"127.0.0.1:9780", HttpListen{true, "127.0.0.1", 9780}},
        {"0.0.0.0:1", HttpListen{true, "0.0.0.0", 1}},
        {"[::1]:65535", HttpListen{true, "::1", 65535}},
        {"::1:9770", std::nullopt}, // IPv6 without brackets
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:97x0", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"localhost:9770", std::nullopt}, // no name lookups: literals only
        {"300.0.0.1:9770", std::nullopt},
        {"Off", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        Parsed<HttpListen> got = ParseHttpOption(c.text);
        EXPECT_EQ(got.value, c.want) << c.text;
        EXPECT_EQ(got.error.empty(), c.want.has_value()) << c.text;
    }
    EXPECT_EQ(ParseHttpAddress("[::1]").value, "::1");
    EXPECT_FALSE(ParseHttpAddress("example.org").value);
    EXPECT_EQ(ParseHttpPort("9770").value, 9770);
    EXPECT_FALSE(ParseHttpPort("-1").value);
}

TEST(HttpListen, OptionBeatsFileBeatsDefault) {
    EXPECT_EQ(ResolveHttpListen(1, {}, {}, {}), (HttpListen{true, "127.0.0.1", 9770}));
    EXPECT_EQ(ResolveHttpListen(8, {}, {}, {}), (HttpListen{true, "127.0.0.1", 9777}));
    EXPECT_EQ(ResolveHttpListen(3, "0.0.0.0", {}, {}), (HttpListen{true, "0.0.0.0", 9772}));
    EXPECT_EQ(ResolveHttpListen(3, "0.0.0.0", 8080, {}), (HttpListen{true, "0.0.0.0", 8080}));
    EXPECT_EQ(ResolveHttpListen(3, "0.0.0.0", 8080, HttpListen{false, "", 0}).enabled, false);
}

TEST(HttpRequest, ReadsHeadsAndRefusesWhatItShouldNot) {
    struct Case {
        std::string bytes;
        HeadParse::Result result;
        int status;
    };
    using R = HeadParse::Result;
    const std::vector<Case> cases = {
        {"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", R::Done, 0},
        {"GET /status HTTP/1.0\n\n", R::Done, 0},
        {"GET /status HTTP/1.1\r\nHost: x\r\n", R::NeedMore, 0},
        {"GET /status HTTP/1.1\r\nContent-Length: 0\r\n\r\n", R::Done, 0},
        {"POST /status HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", R::Error, 413},
        {"POST /status HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", R::Error, 501},
        {"GET /status HTTP/2.0\r\n\r\n", R::Error, 505},
        {"GET /status\r\n\r\n", R::Error, 400},
        {"GET status HTTP/1.1\r\n\r\n", R::Error, 400},
        {"G(T /status HTTP/1.1\r\n\r\n", R::Error, 400},
        {"GET /a%zz HTTP/1.1\r\n\r\n", R::Error, 400},
        {"GET /a%2 HTTP/1.1\r\n\r\n", R::Error, 400},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", R::Error, 400},
        {"GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n", R::Error, 400},
        {"GET / HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a'), R::Error, 431},
        {"GET / HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", R::Error, 431},
    };
    for (const Case& c : cases) {
        HeadParse p = ParseRequestHead(c.bytes);
        EXPECT_EQ(p.result, c.result) << c.bytes.substr(0, 60);
        EXPECT_EQ(p.status, c.status) << c.bytes.substr(0, 60);
    }
    HeadParse p = ParseRequestHead(
        "GET /ev%65nts?since=12&limit=5&x=a+b%26c&& HTTP/1.1\r\nACCEPT:  */* \r\n\r\n");
    ASSERT_EQ(p.result, HeadParse::Result::Done);
    EXPECT_EQ(p.request.method, "GET");
    EXPECT_EQ(p.request.path, "/events");
    ASSERT_NE(p.request.Query("x"), nullptr);
    EXPECT_EQ(*p.request.Query("x"), "a b&c");
    EXPECT_EQ(*p.request.Query("since"), "12");
    ASSERT_EQ(p.request.headers.size(), 1u);
    EXPECT_EQ(p.request.headers[0], (std::pair<std::string, std::string>{"accept", "*/*"}));
}

namespace {

HttpResponse Get(const MeterStatusSource& meter, const std::string& target,
                 const std::string& method = "GET") {
    HeadParse p = ParseRequestHead(method + " " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(p.result, HeadParse::Result::Done) << target;
    return Route(p.request, meter);
}

} // namespace

// /loudness takes two UTC times (or days) and nothing else; the meter gets numbers.
TEST(HttpRoutes, LoudnessTakesOnlyACheckedRange) {
    struct Case {
        std::string target;
        int status;
        std::pair<int64_t, int64_t> asked;
    };
    const int64_t day = 86'400'000;
    const int64_t march1 = 1772323200000; // 2026-03-01T00:00:00Z
    const Case cases[] = {
        {"/loudness?from=2026-03-01&to=2026-03-02", 200, {march1, march1 + day}},
        {"/loudness?from=2026-03-01T00:00:30Z&to=2026-03-01T00:10:00Z",
         200,
         {march1 + 30'000, march1 + 600'000}},
        {"/loudness?from=2026-03-01&to=2026-03-09", 400, {-1, -1}},
        {"/loudness?from=2026-03-02&to=2026-03-01", 400, {-1, -1}},
        {"/loudness?from=..%2F..%2Fetc%2Fpasswd", 400, {-1, -1}},
        {"/loudness?from=2026-03-01T00:00:00&to=2026-03-02", 400, {-1, -1}},
        {"/loudness?to=-1", 400, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        FixedMeter meter;
        const HttpResponse r = Get(meter, c.target);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.contentType, "application/json");
        EXPECT_EQ(meter.loudnessAsked, c.asked);
    }
}

TEST(HttpRoutes, AnswersEachPathAndRefusesTheRestWithJson) {
    FixedMeter meter;
    meter.SetAlertCode(2, 1781234002000);
    meter.SetAlertCode(1, 1781234002280); // the flash: no new event
    meter.snapshot.alarmChannel = 2;      // judged one by one, channel 2 raised it
    LoudnessSnapshot& loud = meter.snapshot.loudness;
    loud.measuring = true;
    loud.momentary = -23.14;
    loud.shortTerm = -22.96;
    loud.integrated = -23.0;
    loud.rolling = -23.04;
    loud.range = 4.25;
    loud.truePeak = -3.3;
    loud.truePeakMax = -1.2;
    loud.target = -23;
    loud.active[2] = true; // true_peak

    HttpResponse status = Get(meter, "/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.contentType, "application/json");
    EXPECT_EQ(
        status.body,
        R"({"meter":3,"title":"Tessaly 3 )"
        "\u2013"
        R"( \"Studio\" A","status_port":9767,)"
        R"("source":{"name":"HOST (Cam \\1\\ \"live\")\nx","address":"127.0.0.1:5961",)"
        R"("connected":true,"lost":false,"audio_format":"48000 Hz, 2 ch","video":true,)"
        R"("tally":{"program":true,"preview":false}},)"
        R"("video":{"present":false,"width":0,"height":0,"format":"","rate":0,"received_rate":0,)"
        R"("frozen":{"active":false,"since":null},"black":{"active":false,"since":null},)"
        R"("stopped":{"active":false,"since":null}},)"
        R"("alert":{"code":1,"state":"no_audio","since":"2026-06-12T03:13:22.000Z","channel":2},)"
        R"("readout_dbu":-12.5,"peak_dbu":-10.25,"alert_level_dbu":-14.25,)"
        R"("loudness":{"measuring":true,"momentary_lufs":-23.1,"short_term_lufs":-23,)"
        R"("integrated_lufs":-23,"rolling_integrated_lufs":-23,"window_s":600,"range_lu":4.3,)"
        R"("true_peak_dbtp":-3.3,"true_peak_max_dbtp":-1.2,"target_lufs":-23,"tolerance_lu":1,)"
        R"("alarms":{"loudness_high":false,"loudness_low":false,"true_peak":true,)"
        R"("integrated_off":false}},)"
        R"("thresholds":{"ok_high_db":12,"ok_low_db":15,"low_no_db":36,"timeout_s":1},)"
        R"("rules":{"channels":[1,2],"channel_mode":"loudest","restore_delay_s":0,)"
        R"("high_release_db":0,"no_audio_after_s":null,"audio_hold_s":0},)"
        R"("relay":{"found":true,"channel_a":1,"channel_b":2},)"
        R"("outputs":{"main":{"device":"default","alerts":true},)"
        R"("aux":{"device":"","alerts":false},"alert_sender":false},)"
        R"("status_clients":2,"runtime":"tessaly-ndi 1.0","version":"0.1.0"})");

    HttpResponse events = Get(meter, "/events?since=1&limit=1");
    EXPECT_EQ(events.status, 200);
    EXPECT_EQ(events.body,
              R"({"first":1,"last":3,"events":[{"number":2,"time":"2026-06-12T03:13:21.000Z",)"
              R"("kind":"alert_state_changed","details":{"from":"no_source","to":"ok",)"
              R"("level_dbu":-10.3,"previous_lasted_ms":1781234001000}}]})");
    EXPECT_NE(Get(meter, "/events").body.find(R"("number":3)"), std::string::npos);
    EXPECT_EQ(Get(meter, "/events?since=3").body, R"({"first":1,"last":3,"events":[]})");

    EXPECT_EQ(Get(meter, "/metrics").contentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(Get(meter, "/healthz").status, 200);
    meter.healthy = false;
    HttpResponse failing = Get(meter, "/healthz");
    EXPECT_EQ(failing.status, 503);
    EXPECT_EQ(failing.body, R"({"status":"failing","reason":"level tick stalled for 9.9 s"})");

    HttpResponse head = Get(meter, "/status", "HEAD");
    EXPECT_TRUE(head.headOnly);
    std::string wire = SerializeResponse(head);
    EXPECT_NE(wire.find("Content-Length: " + std::to_string(head.body.size())), std::string::npos);
    EXPECT_TRUE(wire.ends_with("\r\n\r\n"));

    struct Refusal {
        std::string target, method;
        int status;
    };
    for (const Refusal& r : std::vector<Refusal>{{"/", "GET", 404},
                                                 {"/status/", "GET", 404},
                                                 {"/STATUS", "GET", 404},
                                                 {"/status", "POST", 405},
                                                 {"/metrics", "DELETE", 405},
                                                 {"/nothing", "POST", 404},
                                                 {"/events?since=-1", "GET", 400},
                                                 {"/events?since=x", "GET", 400},
                                                 {"/events?limit=0", "GET", 400},
                                                 {"/events?limit=10001", "GET", 400},
                                                 {"/events?limit=", "GET", 400}}) {
        HttpResponse resp = Get(meter, r.target, r.method);
        EXPECT_EQ(resp.status, r.status) << r.method << " " << r.target;
        EXPECT_EQ(resp.contentType, "application/json");
        EXPECT_TRUE(
            resp.body.starts_with(R"({"status":)" + std::to_string(r.status) + R"(,"error":")"))
            << resp.body;
    }
    std::string refused = SerializeResponse(Get(meter, "/status", "PUT"));
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    EXPECT_NE(refused.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
}

TEST(PrometheusText, EscapesLabelValuesAndHelpAndFormatsValues) {
    EXPECT_EQ(EscapeLabelValue("a\\b\"c\nd"), R"(a\\b\"c\nd)");
    EXPECT_EQ(EscapeLabelValue("\xFF"), "\xEF\xBF\xBD");
    EXPECT_EQ(EscapeHelp("a\\b\"c\nd"), R"(a\\b"c\nd)");
    EXPECT_EQ(FormatSampleValue(-INFINITY), "-Inf");
    EXPECT_EQ(FormatSampleValue(INFINITY), "+Inf");
    EXPECT_EQ(FormatSampleValue(NAN), "NaN");
    EXPECT_EQ(FormatSampleValue(12345), "12345");
    EXPECT_TRUE(IsValidMetricName("a:b_c9"));
    EXPECT_FALSE(IsValidMetricName("9a"));
    EXPECT_FALSE(IsValidMetricName("a-b"));
    EXPECT_FALSE(IsValidLabelName("__name"));
    EXPECT_FALSE(IsValidLabelName("a:b"));
    ExpositionBuilder b;
    EXPECT_THROW(b.Family("bad-name", "gauge", "x"), std::invalid_argument);
    EXPECT_THROW(b.Family("good", "histo", "x"), std::invalid_argument);
}

TEST(PrometheusText, MetricsOfAMeterReadStrictlyAndCarryItsState) {
    FixedMeter meter;
    meter.snapshot.peakDbu.reset();
    meter.SetAlertCode(3, 1781234002000);
    auto e = ParseExposition(MetricsText(meter.LatestSnapshot()));
    ASSERT_EQ(e.error, "");
    // The source (a hostile name) and the host are on the identity series only.
    const std::string source = "HOST (Cam \\1\\ \"live\")\nx";
    for (const auto& s : e.samples) {
        EXPECT_EQ(s.labels.at("meter"), "3") << s.name;
        EXPECT_EQ(s.labels.count("source"), s.name == "tessaly_meter_info" ? 1u : 0u) << s.name;
        if (s.name.ends_with("_total")) {
            EXPECT_EQ(e.types.at(s.name), "counter");
        }
    }
    EXPECT_EQ(
        e.Value(
            "tessaly_meter_info",
            {{"host", "rack-7"}, {"source", source}, {"wanted_source", "cam"}, {"run", "00ff"}}),
        1);
    EXPECT_EQ(e.Value("tessaly_alert_state_code", {}), 3);
    double ones = 0;
    for (const char* state : {"no_source", "no_audio", "low_audio", "ok", "high_audio"}) {
        ones += e.Value("tessaly_alarm_state", {{"state", state}});
    }
    EXPECT_EQ(ones, 1);
    EXPECT_EQ(e.Value("tessaly_alarm_state", {{"state", "low_audio"}}), 1);
    EXPECT_EQ(e.Value("tessaly_alarm_state_changes_total", {{"state", "ok"}}), 1);
    EXPECT_EQ(e.Value("tessaly_alarm_state_changes_total", {{"state", "low_audio"}}), 1);
    EXPECT_DOUBLE_EQ(e.Value("tessaly_alarm_state_seconds", {}), 565.89);
    EXPECT_EQ(e.Value("tessaly_peak_dbu", {}), -INFINITY);
    EXPECT_EQ(e.Value("tessaly_audio_frames_received_total", {}), 12345);
    EXPECT_EQ(e.Value("tessaly_start_time_seconds", {}), 1781234000);
    EXPECT_EQ(
        e.Value("tessaly_build_info",
                {{"version", "0.1.0"}, {"runtime", "own"}, {"runtime_version", "tessaly-ndi 1.0"}}),
        1);
    for (const char* name :
         {"tessaly_source_connected", "tessaly_source_lost", "tessaly_alert_level_dbu",
          "tessaly_video_frames_received_total", "tessaly_status_clients", "tessaly_relay_found",
          "tessaly_webhooks_dropped_total", "tessaly_exec_hooks_dropped_total"}) {
        EXPECT_FALSE(std::isnan(e.Value(name, {}))) << name;
    }
}

TEST(ProcessMetrics, ReadsProcStatPastAHostileCommandName) {
    // Fields 14/15 utime/stime, 22 start time (ticks), 23 vsize (bytes), 24 rss (pages).
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 1 0 5000 "
                             "104857600 300 18446744073709551615";
    for (const char* name : {"(tessaly)", "(a) 1 2 (b))", "( ) ) )"}) {
        auto s = ParseProcStat("4242 " + std::string(name) + tail, 100, 4096, 1.7e9);
        ASSERT_TRUE(s.has_value()) << name;
        EXPECT_DOUBLE_EQ(s->cpuSeconds, 4.0) << name;
        EXPECT_DOUBLE_EQ(s->startTimeSeconds, 1.7e9 + 50) << name;
        EXPECT_DOUBLE_EQ(s->virtualBytes, 104857600) << name;
        EXPECT_DOUBLE_EQ(s->residentBytes, 300.0 * 4096) << name;
    }
    EXPECT_FALSE(ParseProcStat("4242 (short) S 1 2 3", 100, 4096, 0).has_value());
    EXPECT_FALSE(ParseProcStat("no name at all", 100, 4096, 0).has_value());
    EXPECT_EQ(ParseBootTime("cpu  1 2 3\nbtime 1765800000\nprocesses 9\n"), 1765800000);
    EXPECT_FALSE(ParseBootTime("cpu  1 2 3\n").has_value());
}

TEST(ProcessMetrics, ThisProcessReadsAsPrometheusNamesIt) {
    const auto stats = ReadProcessStats();
    ASSERT_TRUE(stats.has_value());
    FixedMeter meter;
    auto e = ParseExposition(MetricsText(meter.LatestSnapshot()) + ProcessMetricsText(stats));
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.types.at("process_cpu_seconds_total"), "counter");
    const double now = double(std::time(nullptr));
    // This test process started moments ago: boot time and clock ticks are added right.
    EXPECT_NEAR(e.Value("process_start_time_seconds", {}), now, 600);
    EXPECT_GT(e.Value("process_resident_memory_bytes", {}), 1 << 20);
    EXPECT_GE(e.Value("process_virtual_memory_bytes", {}),
              e.Value("process_resident_memory_bytes", {}));
    EXPECT_GE(e.Value("process_open_fds", {}), 3);
    EXPECT_GE(e.Value("process_max_fds", {}), e.Value("process_open_fds", {}));
    EXPECT_GE(e.Value("process_cpu_seconds_total", {}), 0);
}

TEST(StatusAnswers, LostLinesAreCounted) {
    FixedMeter meter;
    meter.snapshot.eventLogLinesLost = 7;
    meter.snapshot.logLinesDropped = 1234;
    const auto e = ParseExposition(MetricsText(meter.snapshot));
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.Value("tessaly_event_log_lines_lost_total", {{"meter", "3"}}), 7);
    EXPECT_EQ(e.Value("tessaly_log_lines_dropped_total", {{"meter", "3"}}), 1234);
}

TEST(StatusAnswers, EventsSayWhichRunTheyBelongTo) {
    tessaly::meter::events::EventHistory history;
    history.ContinueAfter(40);
    history.SetIdentity(std::make_shared<const tessaly::meter::events::RunIdentity>(
        tessaly::meter::events::RunIdentity{"00ff", 2, "rack7"}));
    EventFeed feed;
    feed.Add(history.Add(tessaly::meter::events::ExitEvent(), 0));
    // A poller that kept 37 from the run before sees the new run and its events.
    EXPECT_EQ(EventsJson(feed.Since(37, 10, 1 << 20)),
              R"({"first":41,"last":41,"run":"00ff","meter":2,"host":"rack7","events":[)"
              R"({"number":41,"time":"1970-01-01T00:00:00.000Z","kind":"exit","run":"00ff",)"
              R"("meter":2,"host":"rack7","details":{}}]})");
}

TEST(ExpositionParser, RefusesBrokenText) {
    for (const char* text :
         {"# TYPE a gauge\na{x=\"1} 1\n", "# TYPE a gauge\nb 1\n", "# TYPE a gauge\na 1",
          "# TYPE a gauge\na{x=\"\\t\"} 1\n", "# TYPE a gauge\na 1\na 2\n",
          "# TYPE a gauge\na one\n", "# TYPE a gauge\na{x=\"1\"}1\n"}) {
        EXPECT_NE(ParseExposition(text).error, "") << text;
    }
    EXPECT_EQ(ParseExposition("# HELP a x\n# TYPE a gauge\na{x=\"\\\"\"} -Inf\n").error, "");
}

TEST(StatusAnswers, PictureConditionsShowInStatusAndMetrics) {
    FixedMeter meter;
    VideoSnapshot& v = meter.snapshot.video;
    v.present = true;
    v.width = 480;
    v.height = 270;
    v.format = "UYVY";
    v.rate = 50;
    v.receivedRate = 49.5;
    v.active = {false, true, false};
    v.sinceMs = {0, 1781234001000, 0};
    const std::string json = StatusJson(meter.snapshot);
    EXPECT_NE(json.find(R"("video":{"present":true,"width":480,"height":270,"format":"UYVY",)"
                        R"("rate":50,"received_rate":49.5,)"
                        R"("frozen":{"active":false,"since":null},)"
                        R"("black":{"active":true,"since":"2026-06-12T03:13:21.000Z"},)"
                        R"("stopped":{"active":false,"since":null}})"),
              std::string::npos)
        << json;
    const auto e = ParseExposition(MetricsText(meter.snapshot));
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.Value("tessaly_video_condition", {{"condition", "frozen"}}), 0);
    EXPECT_EQ(e.Value("tessaly_video_condition", {{"condition", "black"}}), 1);
    EXPECT_EQ(e.Value("tessaly_video_condition", {{"condition", "stopped"}}), 0);
    EXPECT_DOUBLE_EQ(e.Value("tessaly_video_frame_rate", {}), 49.5);
}

TEST(HealthCheck, NeedsARecentTickAndATurningCaptureLoop) {
    struct Case {
        int64_t tickAgeMs;
        bool connected;
        int64_t captureAgeMs;
        std::string reason; // empty: healthy
    };
    for (const Case& c : std::vector<Case>{
             {0, false, 99999, ""},
             {560, false, 99999, ""}, // two ticks: one late tick is not yet a fault
             {561, false, 0, "level tick stalled for 0.6 s"},
             {37000, true, 0, "level tick stalled for 37.0 s"},
             {100, true, 1999, ""},
             {100, true, 2000, "capture loop stalled for 2.0 s"},
             {100, false, 5000, ""}, // no source connected: no capture loop to judge
         }) {
        HealthBeats beats{100000, 100000 - c.tickAgeMs, 280, c.connected, 100000 - c.captureAgeMs};
        Health h = JudgeHealth(beats);
        EXPECT_EQ(h.ok, c.reason.empty()) << c.tickAgeMs << " " << c.captureAgeMs;
        EXPECT_EQ(h.reason, c.reason);
    }
}

TEST(AcceptBackoff, PausesLongerEachTimeAndSaysSoOnceEachWay) {
    EXPECT_TRUE(AcceptBackoff::IsResourceError(EMFILE));
    EXPECT_TRUE(AcceptBackoff::IsResourceError(ENFILE));
    EXPECT_FALSE(AcceptBackoff::IsResourceError(ECONNABORTED));
    AcceptBackoff b("HTTP status");
    std::vector<int> pauses;
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        std::string line;
        pauses.push_back(b.Failed(EMFILE, 1000 + i * 500, &line));
        if (!line.empty()) lines.push_back(line);
    }
    EXPECT_EQ(pauses, (std::vector<int>{100, 200, 400, 800, 1000, 1000}));
    std::string line;
    b.Succeeded(4500, &line);
    lines.push_back(line);
    b.Succeeded(4600, &line); // nothing more to say
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "tessaly: HTTP status: cannot accept connections: Too many open files "
                         "(retrying)",
                         "tessaly: HTTP status: accepting connections again after 3.5 s (6 failed "
                         "attempts)"}));
    EXPECT_FALSE(b.Failing());
    // A new run of failures starts again from the shortest pause, and is told again.
    line.clear();
    EXPECT_EQ(b.Failed(ENFILE, 9000, &line), 100);
    EXPECT_NE(line.find("Too many open files in system"), std::string::npos) << line;
}

TEST(EventFeed, PagesStopAtTheSizeLimitAndForgetTheOldest) {
    EventFeed feed(5);
    events::EventHistory history(5);
    for (int i = 0; i < 8; ++i)
        feed.Add(history.Add(events::ExitEvent(), 1781234000000 + i));
    EventPage all = feed.Since(0, 100, 1 << 20);
    EXPECT_EQ(all.first, 4u);
    EXPECT_EQ(all.last, 8u);
    ASSERT_EQ(all.events.size(), 5u);
    EXPECT_TRUE(all.events.front()->starts_with(R"({"number":4,)")) << *all.events.front();
    const size_t one = all.events.front()->size();
    EXPECT_EQ(feed.Since(5, 100, 2 * one + 2).events.size(), 2u);
    EXPECT_EQ(feed.Since(5, 1, 1 << 20).events.size(), 1u);
    // One event is always given, however small the limit, so a reader can go on.
    EXPECT_EQ(feed.Since(0, 100, 1).events.size(), 1u);
    EXPECT_TRUE(feed.Since(8, 100, 1 << 20).events.empty());
    EventFeed empty;
    EventPage none = empty.Since(0, 10, 100);
    EXPECT_EQ(none.first, 1u);
    EXPECT_EQ(none.last, 0u);
}

TEST(PrometheusText, HttpCountersReadStrictly) {
    HttpCounters c;
    c.CountRequest("/status", 200);
    c.CountRequest("/status", 200);
    c.CountRequest("/healthz", 503);
    c.CountRequest("/whatever", 404);
    c.CountRequest("/events", 299); // a code outside the table
    c.CountRefusedPerPeer();
    c.CountTimedOut();
    Exposition e = ParseExposition(HttpMetricsText(c, 4));
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.types["tessaly_http_requests_total"], "counter");
    EXPECT_EQ(e.Value("tessaly_http_requests_total",
                      {{"meter", "4"}, {"path", "/status"}, {"code", "200"}}),
              2);
    EXPECT_EQ(e.Value("tessaly_http_requests_total", {{"path", "/healthz"}, {"code", "503"}}), 1);
    EXPECT_EQ(e.Value("tessaly_http_requests_total", {{"path", "other"}, {"code", "404"}}), 1);
    EXPECT_EQ(e.Value("tessaly_http_requests_total", {{"path", "/events"}, {"code", "other"}}), 1);
    EXPECT_EQ(e.Value("tessaly_http_requests_total", {{"path", "/metrics"}, {"code", "200"}}), 0);
    EXPECT_EQ(e.Value("tessaly_http_connections_refused_total", {{"reason", "per_peer"}}), 1);
    EXPECT_EQ(e.Value("tessaly_http_connections_refused_total", {{"reason", "limit"}}), 0);
    EXPECT_EQ(e.Value("tessaly_http_connections_timed_out_total", {{"meter", "4"}}), 1);
}
