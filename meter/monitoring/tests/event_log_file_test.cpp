// SPDX-License-Identifier: Apache-2.0
// The log files: rotation, failure reports, and the recorder that feeds them.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "meter/monitoring/event_json.h"
#include "meter/monitoring/event_log_file.h"
#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/event_recorder.h"
#include "tests/support/temp_folder.h"

using namespace tessaly::meter::events;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tessaly::test::TempFolder;

// A missing file gives an empty list. Text after the last line feed counts as a line too, so a
// cut-off ending shows up in the result.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

// A relative or empty state folder is ignored in favour of the one under the home folder. With
// neither given, the path is empty.
TEST(EventLogFolder, PrefersAnAbsoluteXdgStateHome) {
    EXPECT_EQ(EventLogFolder("/var/lib/x", "/home/u"), fs::path("/var/lib/x/tessaly"));
    EXPECT_EQ(EventLogFolder("relative", "/home/u"), fs::path("/home/u/.local/state/tessaly"));
    EXPECT_EQ(EventLogFolder("", "/home/u"), fs::path("/home/u/.local/state/tessaly"));
    EXPECT_EQ(EventLogFolder(nullptr, nullptr), fs::path());
}

TEST(EventLogFile, RotatesBeforeTheLimitAndKeepsFiveFiles) {
    TempFolder tmp;
    // In order: the folder, the meter number used in the file name, the size limit in bytes, the
    // number of files kept, and the queue length in lines.
    EventLogOptions options{tmp.Path() / "tessaly", 3, 1000, 5, 64};
    const std::string pad(90, 'x'); // 100-byte lines with the number and line feed
    {
        // Any failure report fails the test. The inner scope ends the log before its files are
        // examined.
        EventLogFile log(options, [](const std::string& m) { ADD_FAILURE() << m; });
        for (int i = 0; i < 75; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "%05d", i);
            // Append returns false when the queue is full, so the line is tried again; a skipped
            // one would break the count below. Each line is five digits, 90 signs and a line feed,
            // 96 bytes. Ten make 960, and an eleventh would pass 1000.
            while (!log.Append(number + pad.substr(0, 94)))
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(log.Flush(5s));
    }
    // 10 lines a file: 75 lines fill 7 files and a half; the five newest are kept.
    std::vector<fs::path> files = {
        options.folder / "events-3.4.jsonl", options.folder / "events-3.3.jsonl",
        options.folder / "events-3.2.jsonl", options.folder / "events-3.1.jsonl",
        options.folder / "events-3.jsonl"};
    EXPECT_FALSE(fs::exists(options.folder / "events-3.5.jsonl"));
    // The four full files kept hold 40 lines and the current one 5. The first 30 lines are
    // therefore gone, and the oldest file starts with number 30.
    int expected = 75 - 45;
    for (const fs::path& f : files) {
        ASSERT_TRUE(fs::exists(f)) << f;
        EXPECT_LE(fs::file_size(f), 1000u) << f;
        for (const std::string& line : Lines(f)) {
            // The files are read oldest first, so the numbers must run on across file borders
            // without a gap or a repeat.
            EXPECT_EQ(std::stoi(line.substr(0, 5)), expected) << f;
            ++expected;
        }
    }
    EXPECT_EQ(expected, 75);
    EXPECT_EQ(
        (fs::status(options.folder / "events-3.jsonl").permissions() & fs::perms::others_read),
        fs::perms::none);
}

TEST(EventLogFile, AppendsToTheFileOfAnEarlierRunAndRotatesItWhenFull) {
    TempFolder tmp;
    // The old file has 48 bytes and the new line needs 4. Together they would pass the limit of
    // 50, so the old file is moved aside before the write.
    EventLogOptions options{tmp.Path(), 1, 50, 5, 8};
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the log opens it.
    std::ofstream(tmp.Path() / "events-1.jsonl") << std::string(47, 'o') << "\n";
    {
        EventLogFile log(options, {});
        log.Append("new");
        ASSERT_TRUE(log.Flush(5s));
    }
    EXPECT_EQ(Lines(tmp.Path() / "events-1.jsonl"), std::vector<std::string>{"new"});
    EXPECT_EQ(Lines(tmp.Path() / "events-1.1.jsonl").size(), 1u);
}

TEST(EventLogFile, ReportsAFailureOnceAndGoesOn) {
    TempFolder tmp;
    std::ofstream(tmp.Path() / "blocker") << "a file where the folder should be\n";
    std::vector<std::string> reports;
    // The path leads through a regular file, so the folder can never be created, not even by root.
    EventLogOptions options{tmp.Path() / "blocker" / "tessaly", 1, 1 << 20, 5, 64};
    {
        EventLogFile log(options, [&](const std::string& m) { reports.push_back(m); });
        // Append only queues the line, so it succeeds although the write fails later. The queue of
        // 64 has room for all 20.
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(log.Append("line"));
        // Flush waits until the queued lines are dealt with, written or lost, so it succeeds here
        // as well.
        ASSERT_TRUE(log.Flush(5s));
        EXPECT_EQ(log.LostLines(), 20u);
    }
    // The folder that cannot be made is named, with its own error.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("cannot create " + options.folder.string() + ": Not a directory"),
              std::string::npos)
        << reports[0];
}

TEST(EventRecorder, NumbersEachEventAndSendsItEverywhere) {
    TempFolder tmp;
    std::vector<std::string> errorLines;
    std::vector<uint64_t> heard;
    // The clock moves on 1 ms with each reading, which is why the second event below ends in .891.
    int64_t now = 1781234567890;
    // The recorder takes ownership in the next statement. This bare pointer stays only for the
    // Flush below and must not be deleted.
    auto* log = new EventLogFile(EventLogOptions{tmp.Path(), 2}, {});
    EventRecorder recorder(
        std::unique_ptr<EventLogFile>(log), [&](const std::string& l) { errorLines.push_back(l); },
        [&] { return now++; });
    recorder.AddListener([&](const EventRecord& r) { heard.push_back(r.number); });

    recorder.Record(StartEvent("0.1.0", 2));
    const EventRecord& second = recorder.Record(SourceSelectedEvent("CAM 2"));
    EXPECT_EQ(second.number, 2u);
    // Relay switches go to the history, the log and the listeners, not to the journal.
    recorder.Record(RelaySwitchedEvent(1, true));
    // The file is written in the background, so it may be read only after this.
    ASSERT_TRUE(log->Flush(5s));

    EXPECT_EQ(heard, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(errorLines, (std::vector<std::string>{
                              "2026-06-12T03:22:47.890Z #1 Start: version=0.1.0 meter=2",
                              "2026-06-12T03:22:47.891Z #2 Source selected: source=\"CAM 2\""}));
    auto lines = Lines(tmp.Path() / "events-2.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    // Since(1, 1) gives event 2, which must be in the file as the very text EventJson makes of it.
    EXPECT_EQ(lines[1], EventJson(recorder.History().Since(1, 1).front()));
}

TEST(EventLogFile, AStuckWriterNeverHoldsUpTheCallerNorTheExit) {
    TempFolder tmp;
    std::ofstream(tmp.Path() / "blocker") << "a file where the folder should be\n";
    // The failure report hangs, as a write to a stuck disk or pipe would.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::chrono::steady_clock::now();
    {
        // The callback holds its own share of the flag. The writer may still be waiting in it
        // after this scope has ended, so a reference to a local could dangle.
        EventLogFile log(EventLogOptions{tmp.Path() / "blocker", 1, 1 << 20, 5, 16},
                         [release](const std::string&) {
                             while (!release->load())
                                 std::this_thread::sleep_for(1ms);
                         });
        for (int i = 0; i < 5000; ++i)
            log.Append("line");
        // With the writer stuck, at most 16 lines wait in the queue and one is in the writer's
        // hands. The other 4983 or more must be dropped at once, not waited for.
        EXPECT_GE(log.Dropped(), 5000u - 17u);
        // Flush gives up when its time is over and says so with false.
        EXPECT_FALSE(log.Flush(50ms));
    }
    // The flag is still unset here, so the end of the log cannot have waited for the writer to
    // finish. Setting it afterwards lets the writer go.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    release->store(true);
}

namespace {

// A complete record with number 5, which LastLoggedNumber can read back.
const std::string kWhole =
    R"({"number":5,"time":"2026-06-12T03:22:47.890Z","kind":"exit","details":{}})";

struct LogRun {
    std::vector<std::string> reports;
    uint64_t lost = 0;
    std::chrono::steady_clock::duration took{};
};

// Twenty lines through a log at `folder`, then the exit.
LogRun TwentyLines(const fs::path& folder) {
    // Declared outside the log's scope, because the report callback writes into it for as long as
    // the log lives.
    LogRun run;
    const auto start = std::chrono::steady_clock::now();
    {
        EventLogFile log(EventLogOptions{folder, 1, 1 << 20, 5, 64},
                         [&](const std::string& m) { run.reports.push_back(m); });
        for (int i = 0; i < 20; ++i)
            log.Append(kWhole);
        EXPECT_TRUE(log.Flush(5s));
        // The count must be taken while the log still exists.
        run.lost = log.LostLines();
    }
    // Taken after the log's scope, so the time includes its destructor and a hang on exit shows as
    // well.
    run.took = std::chrono::steady_clock::now() - start;
    return run;
}

} // namespace

TEST(EventLogFile, RefusesAnythingButARegularFileAndSaysSoOnce) {
    struct Case {
        const char* name;
        // Puts the obstacle where the log file belongs. An ASSERT in here leaves only this
        // function, not the test.
        std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
        std::string says;
    };
    // Open only during the case of the FIFO with a reader, and -1 otherwise.
    int reader = -1;
    const Case cases[] = {
        {"link to a file",
         [](const fs::path& file, const fs::path& elsewhere) {
             // Creates an empty target, so that a single byte written through the link would show
             // in its size.
             std::ofstream(elsewhere) << "";
             fs::create_symlink(elsewhere, file);
         },
         "is a symbolic link"},
        {"dangling link",
         [](const fs::path& file, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, file);
         },
         "is a symbolic link"},
        {"FIFO without a reader",
         [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "is a FIFO"},
        {"FIFO with a reader",
         [&](const fs::path& file, const fs::path&) {
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
             // Without O_NONBLOCK this open would wait for a writer. With a reader present,
             // opening the FIFO for writing would succeed, so the log has to look at the kind of
             // file, not just at whether it opens.
             reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
         },
         "is a FIFO"},
        {"folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
         "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        // The name must match meter 1, which TwentyLines uses.
        const fs::path file = tmp.Path() / "events-1.jsonl";
        const fs::path elsewhere = tmp.Path() / "elsewhere";
        c.make(file, elsewhere);
        const LogRun run = TwentyLines(tmp.Path());
        EXPECT_EQ(run.lost, 20u);
        ASSERT_EQ(run.reports.size(), 1u);
        EXPECT_NE(run.reports[0].find(file.string() + " " + c.says), std::string::npos)
            << run.reports[0];
        // A plain open of a FIFO for writing blocks until a reader comes, so this limit catches a
        // log that waits for one.
        EXPECT_LT(run.took, 1s);
        // Nothing reaches where a link points, nor is made there.
        if (c.name == std::string("dangling link")) {
            EXPECT_FALSE(fs::exists(elsewhere));
        } else if (fs::exists(elsewhere)) {
            EXPECT_EQ(fs::file_size(elsewhere), 0u);
        }
        if (reader >= 0) {
            char buf[16];
            // An empty FIFO reads as 0 without a writer, or as -1 if one has it open. A positive
            // count would mean that log lines got in.
            EXPECT_LE(::read(reader, buf, sizeof buf), 0);
            ::close(reader);
            // Keeps the next case from reading a closed descriptor.
            reader = -1;
        }
    }
}

TEST(EventLogFile, ALineCutShortIsNeverGluedToTheNext) {
    TempFolder tmp;
    const fs::path file = tmp.Path() / "events-1.jsonl";
    // A crash or a full disk cut the last run's last line.
    std::ofstream(file) << kWhole << "\n"
                        << R"({"number":6,"ti)";
    // The fragment holds the newer number 6 but is not a whole record, so the last number is still
    // 5.
    EXPECT_EQ(LastLoggedNumber(tmp.Path(), 1), 5u);
    {
        EventLogFile log(EventLogOptions{tmp.Path(), 1}, {});
        log.Append(R"({"number":7,"kind":"start"})");
        ASSERT_TRUE(log.Flush(5s));
    }
    // The fragment stays in the file, ended by a line feed, and the new record starts on a line of
    // its own.
    EXPECT_EQ(Lines(file), (std::vector<std::string>{kWhole, R"({"number":6,"ti)",
                                                     R"({"number":7,"kind":"start"})"}));
    EXPECT_EQ(LastLoggedNumber(tmp.Path(), 1), 7u);

    // Now the disk fills in the middle of a line (a file size limit does the same), and
    // frees up again.
    std::vector<std::string> reports;
    // With its line feed this makes 120 bytes, the unit of the sums below.
    const std::string line(119, 'x');
    {
        EventLogFile log(EventLogOptions{tmp.Path(), 1},
                         [&](const std::string& m) { reports.push_back(m); });
        const uint64_t size = fs::file_size(file);
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit limited = old;
        // Leaves room for two whole lines and 60 bytes of a third. Only the soft limit is lowered,
        // so it can be raised again. SIGXFSZ has to be ignored, or the write past the limit would
        // kill the process instead of failing.
        limited.rlim_cur = size + 2 * 120 + 60;
        ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        for (int i = 0; i < 5; ++i)
            log.Append(line);
        // The result is kept and checked only after the old limit is back, since a failed ASSERT
        // would leave the test with the limit still in force.
        const bool flushed = log.Flush(5s);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(flushed);
        // Lines one and two fit. The third is cut short and counts as lost, like the fourth and
        // fifth.
        EXPECT_EQ(log.LostLines(), 3u);
        log.Append(R"({"number":8,"kind":"exit"})");
        ASSERT_TRUE(log.Flush(5s));
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("File too large"), std::string::npos) << reports[0];
    const std::vector<std::string> lines = Lines(file);
    // Three lines from the first half, two whole ones, the 60-byte fragment and the final record.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], line);
    EXPECT_EQ(lines[4], line);
    EXPECT_EQ(lines[5], line.substr(0, 60));
    EXPECT_EQ(lines[6], R"({"number":8,"kind":"exit"})");
}

TEST(EventLogFile, NamesTheRealErrorOfAReadOnlyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only file system";
    TempFolder tmp;
    // The child's reports come back through this pipe, as its memory is separate from the
    // parent's.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it neither runs the parent's cleanup nor goes on
    // with other tests. Making the mounts private first keeps the tmpfs out of the parent's view,
    // and exit code 77 means that mounting was not possible.
    if (child == 0) {
        // A file system of its own, mounted read-only over the folder.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", tmp.Path().c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            ::_exit(77);
        // The first folder exists, so opening the file fails; the second does not, so creating the
        // folder fails. Each must be reported with its own words.
        for (const fs::path& folder : {tmp.Path(), tmp.Path() / "tessaly"}) {
            EventLogFile log(EventLogOptions{folder, 1}, [&](const std::string& m) {
                const std::string line = m + "\n";
                (void)!::write(out[1], line.data(), line.size());
            });
            log.Append("x");
            // The report is made in the background, so the child waits for it before it ends the
            // log.
            log.Flush(5s);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[512];
    // The read ends only when no write end is open, which is why the parent closes its own first.
    // Reading before waitpid also means that the child cannot block on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    EXPECT_NE(got.find("cannot open " + (tmp.Path() / "events-1.jsonl").string() +
                       ": Read-only file system"),
              std::string::npos)
        << got;
    EXPECT_NE(
        got.find("cannot create " + (tmp.Path() / "tessaly").string() + ": Read-only file system"),
        std::string::npos)
        << got;
}
