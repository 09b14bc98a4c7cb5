// SPDX-License-Identifier: Apache-2.0
// What a real meter writes: standard error that nobody reads, a source whose name is
// made to fool the journal, the journal's priorities, the events of a long NO AUDIO, and
// the identity of each run in the event log and over HTTP.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/meter_home.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;
using tessaly::test::ConnectLoopbackWithin;
using tessaly::test::Count;
using tessaly::test::Lines;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using tessaly::test::Get;
using tessaly::test::ReadText;
// The simulated relay board: NO AUDIO switches channel A on every tick.
struct MeterHome : tessaly::test::MeterHome {
    MeterHome() : tessaly::test::MeterHome("journal", {.relayLog = true}) {}
};

std::string JsonText(const std::string& json, const std::string& key) {
    const std::string start = "\"" + key + "\":\"";
    const size_t at = json.find(start);
    if (at == std::string::npos) return {};
    return json.substr(at + start.size(), json.find('"', at + start.size()) - at - start.size());
}

uint64_t JsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size() + 3));
}

// A meter whose standard error is the given descriptor; killed by its id if still there.
class Meter {
public:
    Meter(const std::vector<std::string>& args, int stderrFd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
        std::vector<std::string> all{TESSALY_METER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TESSALY_METER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Meter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    // SIGTERM, then its exit status within `limit` (-1: still running, 128 + N: signal N).
    int Stop(std::chrono::milliseconds limit) {
        ::kill(pid_, SIGTERM);
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void CloseWrite() {
        ::close(write);
        write = -1;
    }
};

// Times (seconds from the first) of the NO AUDIO flash lines a status client receives,
// for `span` after the first, which must come within `wait`.
std::vector<double> FlashLines(int fd, std::chrono::milliseconds wait,
                               std::chrono::milliseconds span) {
    std::vector<double> times;
    std::string pending;
    Clock::time_point first{};
    for (auto until = Clock::now() + wait; Clock::now() < until;) {
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            if (pending.rfind("AM 01", 0) != 0 && pending.rfind("AM 02", 0) != 0) continue;
            if (times.empty()) {
                first = Clock::now();
                until = first + span;
            }
            times.push_back(std::chrono::duration<double>(Clock::now() - first).count());
        }
        std::this_thread::sleep_for(10ms);
    }
    return times;
}

class UnreadStandardError : public ::testing::TestWithParam<bool> {};

// A paused terminal, `2>&1 | less` left alone, a supervisor that does not read: the pipe
// is full before the meter says a word, and stays so.
TEST_P(UnreadStandardError, NeverStopsTheAlarmNorTheExit) {
    const bool windowed = GetParam();
    MeterHome home;
    if (windowed) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Pipe pipe;
    ASSERT_GT(::fcntl(pipe.write, F_SETPIPE_SZ, 4096), 0);
    ::fcntl(pipe.write, F_SETFL, O_NONBLOCK);
    const std::string fill(4096, '.');
    while (::write(pipe.write, fill.data(), fill.size()) > 0) {
    }
    ::fcntl(pipe.write, F_SETFL, 0);

    TestSource source("Pipe Cam", {"--video", "64x36", "--script", "silence:60"});
    std::vector<std::string> args = {"--source", "pipe cam", "--http", "off"};
    if (!windowed) args.insert(args.begin(), "--headless");
    Meter meter(args, pipe.write);
    ASSERT_TRUE(meter.Started());
    pipe.CloseWrite();

    const int status = ConnectLoopbackWithin(9769, 20s);
    ASSERT_GE(status, 0);
    // NO AUDIO begins a few seconds in; then it must flash on, tick after tick, for longer
    // than the 8 s that once stopped a meter writing into a 4 KiB pipe.
    const std::vector<double> flashes = FlashLines(status, 30s, 12s);
    ::close(status);
    ASSERT_GE(flashes.size(), 20u) << "no NO AUDIO flash";
    EXPECT_GE(flashes.back(), 11.0) << "the flash stopped";
    double gap = 0;
    for (size_t i = 1; i < flashes.size(); ++i)
        gap = std::max(gap, flashes[i] - flashes[i - 1]);
    EXPECT_LT(gap, 1.5);

    // Still nobody reads: SIGTERM ends it in order all the same.
    const auto stopping = Clock::now();
    EXPECT_EQ(meter.Stop(10s), 0);
    EXPECT_LT(Clock::now() - stopping, 5s);
}

INSTANTIATE_TEST_SUITE_P(HeadlessAndWindowed, UnreadStandardError, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Windowed" : "Headless"; });

// A sender names itself with an escape sequence, a carriage return and a line feed
// followed by what looks like the meter's own exit line. Standard error is the journal
// (JOURNAL_STREAM names it), so every line carries its priority.
TEST(Journal, ASourceNameCannotWriteLinesOfItsOwnAndEachLineHasItsPriority) {
    MeterHome home;
    const fs::path journal = home.root / "journal";
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::setenv("JOURNAL_STREAM",
             (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    const std::string fake = "2026-01-01T00:00:00.000Z #99 Exit";
    ChildProcess source(TESSALY_NDI_TOOL, {"send", "--name", "Evil\x1b[2J\r\n" + fake, "--video",
                                           "64x36", "--script", "tone:-10:3,silence:60"});
    std::string text;
    {
        Meter meter({"--headless", "--source", "evil", "--http", "off"}, fd);
        ::close(fd);
        ::unsetenv("JOURNAL_STREAM");
        ASSERT_TRUE(meter.Started());
        for (const auto until = Clock::now() + 30s;
             Clock::now() < until && text.find("to=no_audio") == std::string::npos;) {
            std::this_thread::sleep_for(100ms);
            text = ReadText(journal);
        }
        EXPECT_EQ(meter.Stop(10s), 0);
    }
    text = ReadText(journal);
    ASSERT_NE(text.find("to=no_audio"), std::string::npos) << text;
    EXPECT_NE(text.find("Evil"), std::string::npos) << "the name is told" << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    for (const std::string& line : Lines(text)) {
        EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 ||
                    line.rfind("<6>", 0) == 0)
            << line;
        const std::string said = line.size() > 3 && line[0] == '<' ? line.substr(3) : line;
        EXPECT_FALSE(said.starts_with(fake)) << line;
    }
    EXPECT_NE(text.find("<4>Alert: no audio\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<6>Alert: audio OK\n"), std::string::npos) << text;
    const size_t alarm = text.find(" Alert state changed: from=ok to=no_audio");
    ASSERT_NE(alarm, std::string::npos) << text;
    EXPECT_EQ(text.substr(text.rfind('\n', alarm) + 1, 3), "<4>");
}

// Two runs of one meter: the second numbers on from the first, each tells its run in the
// log and over HTTP, and a long NO AUDIO makes a handful of events, not seven a second.
TEST(Journal, RunsAreToldApartAndALongAlarmDoesNotFloodTheEvents) {
    MeterHome home;
    TestSource source("Run Cam", {"--video", "64x36", "--script", "tone:-10:4,silence:60"});
    std::string firstRun;
    uint64_t firstLast = 0;
    {
        ChildProcess meter(TESSALY_METER, {"--headless", "--source", "run cam"});
        ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9770", 15s)) << meter.Output();
        ASSERT_TRUE(meter.WaitForOutput("to=no_audio", 30s)) << meter.Output();
        // Six seconds of flashing: about 40 relay switches, each an event and a line once.
        std::this_thread::sleep_for(6s);
        const std::string events = Get(9770, "/events?since=0&limit=1000");
        firstRun = JsonText(events, "run");
        firstLast = JsonNumber(events, "last");
        EXPECT_EQ(firstRun.size(), 32u) << events;
        EXPECT_EQ(Count(events, "\"kind\":\"alert_state_changed\""), 2u) << events;
        EXPECT_LE(Count(events, "\"kind\":\"relay_"), 4u) << events;
        // Every event says its run (and the answer itself once).
        EXPECT_EQ(Count(events, "\"run\":\"" + firstRun + "\""), firstLast + 1) << events;
        EXPECT_GE(Count(ReadText(home.RelayLog()), "1 on"), 5u) << "relay A flashed";
        // The journal: a line per state change, none per relay switch.
        EXPECT_EQ(Count(meter.Output(), "Relay"), 0u) << meter.Output();
        EXPECT_LT(Lines(meter.Output()).size(), 30u) << meter.Output();
        meter.Signal(SIGTERM);
        EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
    }
    {
        ChildProcess meter(TESSALY_METER, {"--headless", "--source", "run cam"});
        ASSERT_TRUE(meter.WaitForOutput("HTTP status on 127.0.0.1:9770", 15s)) << meter.Output();
        // A poller that kept the first run's last number sees the new run.
        const std::string events = Get(9770, "/events?since=" + std::to_string(firstLast));
        const std::string secondRun = JsonText(events, "run");
        EXPECT_EQ(secondRun.size(), 32u) << events;
        EXPECT_NE(secondRun, firstRun);
        EXPECT_GT(JsonNumber(events, "first"), firstLast) << events;
        EXPECT_NE(events.find("\"kind\":\"start\""), std::string::npos) << events;
        meter.Signal(SIGTERM);
        EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
    }
    // One numbering through both runs in the log, each line with its run.
    const std::vector<std::string> lines = Lines(ReadText(home.EventLog()));
    ASSERT_GE(lines.size(), 6u);
    uint64_t previous = 0;
    std::set<std::string> runs;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("{\"number\":") && line.ends_with("}")) << line;
        const uint64_t number = JsonNumber(line, "number");
        EXPECT_EQ(number, previous + 1) << line;
        previous = number;
        runs.insert(JsonText(line, "run"));
        EXPECT_EQ(JsonNumber(line, "meter"), 1u) << line;
        EXPECT_FALSE(JsonText(line, "host").empty()) << line;
    }
    EXPECT_EQ(runs.size(), 2u);
}

} // namespace
