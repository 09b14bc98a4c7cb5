// SPDX-License-Identifier: Apache-2.0
// The facility's view of a real meter: its HTTP status, event log and alert hooks while a
// scripted test source takes it through real alarm states, and its alarms keeping time
// while the HTTP port is flooded with slow clients.

#include <QCoreApplication>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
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
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;
using tessaly::test::ConnectLoopbackWithin;
using tessaly::test::Lines;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using tessaly::test::ReadText;
using tessaly::test::Request;
using Reply = tessaly::test::HttpReply;
struct MeterHome : tessaly::test::MeterHome {
    MeterHome() : tessaly::test::MeterHome("monitoring") {}
};

// The "kind"/"to" of each JSON line, as "start", "ok", "no_audio", ... in order.
std::vector<std::string> Story(const std::string& jsonLines) {
    std::vector<std::string> story;
    for (const std::string& line : Lines(jsonLines)) {
        // For a state change the new state tells the story, not the kind: a line with "to":"ok"
        // yields ok. The offset 6 is the length of "to":" with its quotes, as 8 is for "kind":"
        // below.
        const size_t to = line.find("\"to\":\"");
        if (line.find("\"kind\":\"alert_state_changed\"") != std::string::npos &&
            to != std::string::npos)
            story.push_back(line.substr(to + 6, line.find('"', to + 6) - to - 6));
        else {
            // Other events give their kind, as does a state change without a "to" field. A line
            // with neither is left out.
            const size_t kind = line.find("\"kind\":\"");
            if (kind != std::string::npos)
                story.push_back(line.substr(kind + 8, line.find('"', kind + 8) - kind - 8));
        }
    }
    return story;
}

TEST(MonitoringEndToEnd, HttpStatusAndEventLogFollowTheRealStates) {
    MeterHome home;
    // Eight seconds of tone, six of silence, then a minute of tone: ok, no_audio, ok. The last
    // part is long so that the state holds at ok while the HTTP checks run.
    TestSource source("Mon Cam",
                      {"--video", "64x36", "--script", "tone:-10:8,silence:6,tone:-10:60"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "mon cam"});
    // No --http is given here, so this also checks the default address, one port above the status
    // port 9769 that /status reports.
    ASSERT_TRUE(meter.WaitForOutput("tessaly: HTTP status on 127.0.0.1:9770", 15s))
        << meter.Output();
    // The return to ok is the sixth event, so waiting for it fixes what the event list and the
    // counters below must contain.
    ASSERT_TRUE(meter.WaitForOutput("from=no_audio to=ok", 30s)) << meter.Output();
    const int port = 9770;

    const Reply status = Request(port, "GET", "/status");
    EXPECT_EQ(status.status, 200);
    for (const char* part : {"\"meter\":1", "\"status_port\":9769", "(Mon Cam)\"",
                             "\"connected\":true", "\"state\":\"ok\"", "\"video\":true"})
        EXPECT_NE(status.body.find(part), std::string::npos) << part << "\n" << status.body;

    const Reply events = Request(port, "GET", "/events?since=0&limit=100");
    EXPECT_EQ(events.status, 200);
    std::string events_lines = events.body;
    // Puts each event of the JSON array on a line of its own, as Story expects. Story only
    // searches for fields, so the pieces need not be valid JSON.
    for (size_t p; (p = events_lines.find("},{\"number\"")) != std::string::npos;)
        events_lines.replace(p, 2, "}\n{");
    EXPECT_EQ(Story(events_lines + "\n"),
              (std::vector<std::string>{"start", "source_selected", "source_connected", "ok",
                                        "no_audio", "ok"}))
        << events.body;
    // The range starts after the given number: since=5 with a limit of one must return event 6 and
    // not event 5.
    const Reply newest = Request(port, "GET", "/events?since=5&limit=1");
    EXPECT_NE(newest.body.find("\"number\":6"), std::string::npos) << newest.body;
    EXPECT_EQ(newest.body.find("\"number\":5"), std::string::npos) << newest.body;

    const Reply metrics = Request(port, "GET", "/metrics");
    EXPECT_EQ(metrics.status, 200);
    const auto parsed = tessaly::meter::net::test::ParseExposition(metrics.body);
    EXPECT_EQ(parsed.error, "") << metrics.body;
    // The current state has the value 1 and another state 0, while the changes counter keeps the
    // one passage through no_audio after the state has gone back to ok.
    EXPECT_EQ(parsed.Value("tessaly_alarm_state", {{"meter", "1"}, {"state", "ok"}}), 1);
    EXPECT_EQ(parsed.Value("tessaly_alarm_state", {{"meter", "1"}, {"state", "no_audio"}}), 0);
    EXPECT_EQ(parsed.Value("tessaly_alarm_state_changes_total", {{"state", "no_audio"}}), 1);
    EXPECT_EQ(parsed.Value("tessaly_source_connected", {{"meter", "1"}}), 1);
    EXPECT_GT(parsed.Value("tessaly_audio_frames_received_total", {{"meter", "1"}}), 10);

    EXPECT_EQ(Request(port, "GET", "/healthz").status, 200);
    const Reply missing = Request(port, "GET", "/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("\"error\""), std::string::npos);
    EXPECT_EQ(Request(port, "POST", "/status").status, 405);

    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    // The log file holds the same story, and the orderly exit at its end.
    const std::vector<std::string> logged = Story(ReadText(home.EventLog()));
    // Six events from the run and the exit make seven. The bound is a minimum because only the
    // first six and the last one are compared.
    ASSERT_GE(logged.size(), 7u) << ReadText(home.EventLog());
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + 6),
              (std::vector<std::string>{"start", "source_selected", "source_connected", "ok",
                                        "no_audio", "ok"}));
    EXPECT_EQ(logged.back(), "exit");
    // And the journal a readable line for each.
    EXPECT_NE(meter.Output().find("Alert state changed: from=ok to=no_audio"), std::string::npos);
}

TEST(MonitoringEndToEnd, HooksFireOncePerStateChangeInOrder) {
    MeterHome home;
    tessaly::meter::net::test::HookReceiver receiver(200);
    const fs::path envFile = home.root / "hook-env.txt";
    // The shell receives the file path as $0. Each run appends its environment and then a "--"
    // line, which marks the run as complete and is what hookRuns counts.
    home.Conf("webhook = " + receiver.Url() +
              "\nexec = /bin/sh -c 'env >> \"$0\"; echo -- >> \"$0\"' " + envFile.string() + "\n");
    TestSource source("Hook Cam",
                      {"--video", "64x36", "--script", "tone:-10:8,silence:6,tone:-10:60"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "hook cam", "--http", "off"});
    const auto deadline = Clock::now() + 30s;
    // The receiver lives in this process and needs Qt's loop to answer, so the wait turns the loop
    // instead of sleeping; otherwise the meter's posts would go unanswered.
    while (Clock::now() < deadline &&
           meter.Output().find("from=no_audio to=ok") == std::string::npos)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The three POSTs and hook programs may still be on their way under load.
    auto hookRuns = [&] {
        size_t runs = 0;
        for (const std::string& l : Lines(ReadText(envFile)))
            runs += l == "--";
        return runs;
    };
    // Both kinds of hook must reach three before the meter is told to stop, or the 15 s run out
    // and the comparisons below report what is missing.
    for (const auto until = Clock::now() + 15s;
         Clock::now() < until && (receiver.received.size() < 3 || hookRuns() < 3);)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    EXPECT_EQ(meter.Output().find("HTTP status on"), std::string::npos) << "--http off";

    // One POST per state change, in the order of the log, each carrying its event.
    std::vector<std::string> posted;
    for (const auto& r : receiver.received) {
        EXPECT_NE(r.head.find("POST /hook"), std::string::npos) << r.head;
        EXPECT_NE(r.body.find("\"source\":\""), std::string::npos) << r.body;
        const size_t to = r.body.find("\"to\":\"");
        // A body without a "to" field is kept whole, so the comparison with the log fails and
        // prints it.
        posted.push_back(to == std::string::npos
                             ? r.body
                             : r.body.substr(to + 6, r.body.find('"', to + 6) - to - 6));
    }
    std::vector<std::string> changes;
    // Story also returns start, source and exit events, for which no post is expected; only alarm
    // states are kept for the comparison.
    for (const std::string& s : Story(ReadText(home.EventLog())))
        if (s == "ok" || s == "no_audio" || s == "low_audio" || s == "high_audio" ||
            s == "no_source")
            changes.push_back(s);
    EXPECT_EQ(changes, (std::vector<std::string>{"ok", "no_audio", "ok"}));
    EXPECT_EQ(posted, changes);

    // The hook program ran for each with the event in its environment.
    const std::string env = ReadText(envFile);
    // The needles include the line end so that a longer value cannot match. TESSALY_TIME stops at
    // the first digits of the year because the rest changes with each run.
    for (const char* line : {"TESSALY_STATE=no_audio\n", "TESSALY_PREVIOUS_STATE=ok\n",
                             "TESSALY_METER=1\n", "TESSALY_LEVEL_DBU=-inf\n", "TESSALY_TIME=20"})
        EXPECT_NE(env.find(line), std::string::npos) << line << "\n" << env;
    EXPECT_NE(env.find("TESSALY_SOURCE="), std::string::npos) << env;
    // Counted again after the meter has ended, so a fourth run recorded by then fails the test.
    EXPECT_EQ(hookRuns(), 3u) << env;
}

// 200 clients that open the HTTP port and trickle a request a byte at a time, again and
// again, until told to stop.
struct SlowClients {
    std::atomic<bool> stop{false};
    // Counts successful connects, including reconnects of the same slot, so it can go above 200.
    // It is atomic because the test reads it while the thread is still adding.
    std::atomic<int> connected{0};
    std::thread thread;
    explicit SlowClients(int port) {
        thread = std::thread([this, port] {
            std::vector<int> fds(200, -1);
            const std::string head = "GET /status HTTP/1.1\r\n";
            std::vector<size_t> sent(fds.size(), 0);
            while (!stop) {
                for (size_t i = 0; i < fds.size() && !stop; ++i) {
                    if (fds[i] < 0) {
                        fds[i] = ConnectLoopback(port);
                        sent[i] = 0;
                        if (fds[i] >= 0) ++connected;
                        continue;
                    }
                    // One byte per client in each pass, with 100 ms between passes: the 22 bytes
                    // of the request line take over two seconds. The modulo then starts the line
                    // again, so the blank line that ends a request's headers is never sent.
                    const ssize_t n = ::send(fds[i], head.data() + sent[i] % head.size(), 1,
                                             MSG_NOSIGNAL | MSG_DONTWAIT);
                    // EAGAIN only means that the socket cannot take a byte now. Any other error
                    // ends this connection, and -1 makes the next pass open a new one in its slot.
                    if (n < 0 && errno != EAGAIN) {
                        ::close(fds[i]);
                        fds[i] = -1;
                    } else {
                        ++sent[i];
                    }
                }
                std::this_thread::sleep_for(100ms);
            }
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
        });
    }
    ~SlowClients() {
        // The flag has to be set before the join, or the loop would not end. The thread closes its
        // sockets on the way out, so they are closed once the destructor returns.
        stop = true;
        thread.join();
    }
};

TEST(MonitoringEndToEnd, SlowHttpClientsDoNotDelayTheAlarm) {
    MeterHome home;
    const std::string relayLog = (home.root / "relay.log").string();
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);
    // The child takes over the environment at its start, so the relay log path has to be set
    // before this line.
    ChildProcess meter(TESSALY_METER,
                       {"--headless", "--source", "slow cam", "--http", "127.0.0.1:9776"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9776", 15s)) << meter.Output();
    // The load begins before the source exists, so the port is already under pressure when the
    // alarm first has to act.
    auto load = std::make_unique<SlowClients>(9776);
    // Silence for long: NO AUDIO flashes, which switches relay channel A and sends an
    // "AM" line on every tick.
    TestSource source("Slow Cam", {"--video", "64x36", "--script", "tone:-10:3,silence:30"});
    // The alarm is watched on the status port, not on the flooded HTTP port.
    const int status = ConnectLoopbackWithin(9769, 5s);
    ASSERT_GE(status, 0);
    // Arrival times of AM lines on the status port and of relay switches.
    std::vector<double> amFlash, relayA;
    std::string pending;
    size_t relaySeen = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < 14s) {
        // Everything found in one turn gets the same time, so the arrival times are only as fine
        // as the polling, 10 ms plus the work of the turn.
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        char buf[512];
        for (ssize_t n; (n = ::recv(status, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            pending.append(buf, size_t(n));
        // Only complete lines are taken; a line cut off by the end of a read stays in pending
        // until its rest arrives.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (pending.rfind("AM 01", 0) == 0 || pending.rfind("AM 02", 0) == 0)
                amFlash.push_back(now);
        const std::vector<std::string> lines = Lines(ReadText(relayLog));
        // The whole log is read again on each turn, and relaySeen skips the lines already timed.
        // Lines that begin with "1 " are switches of channel A.
        for (; relaySeen < lines.size(); ++relaySeen)
            if (lines[relaySeen].rfind("1 ", 0) == 0) relayA.push_back(now);
        std::this_thread::sleep_for(10ms);
    }
    ::close(status);
    // Read now because the reset below destroys the counter together with its object.
    const int clients = load->connected;
    // Once they are gone the port serves again: no place was lost to them.
    load.reset();
    // The meter sees their closes on its next turns: until then the places are still taken.
    Reply health = Request(9776, "GET", "/healthz");
    for (const auto until = Clock::now() + 5s; health.status != 200 && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        health = Request(9776, "GET", "/healthz");
    }
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
    ::unsetenv("TESSALY_RELAY_SIM");

    EXPECT_GE(clients, 200) << "the slow clients were there";
    EXPECT_EQ(health.status, 200);
    // Each flash step comes one tick (280 ms) after the last: a tick late would show
    // as a gap of two.
    auto maxGap = [](const std::vector<double>& times) {
        // Fewer than two times give a gap of 0, which would pass any upper bound; the minimum
        // counts are therefore asserted before the gaps.
        double gap = 0;
        for (size_t i = 1; i < times.size(); ++i)
            gap = std::max(gap, times[i] - times[i - 1]);
        return gap;
    };
    ASSERT_GE(amFlash.size(), 10u);
    ASSERT_GE(relayA.size(), 10u);
    // The bound of 0.48 s lies between one tick (0.28 s) and two (0.56 s): it allows for 200 ms of
    // scheduling and polling delay but still catches a skipped tick.
    EXPECT_LT(maxGap(amFlash), 0.28 + 0.2);
    EXPECT_LT(maxGap(relayA), 0.28 + 0.2);
}

} // namespace

int main(int argc, char** argv) {
    // The application object has to exist before the tests run, since the hook test turns its
    // event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
