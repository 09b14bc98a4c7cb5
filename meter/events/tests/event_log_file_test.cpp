// The log files: rotation, failure reports, and the recorder that feeds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "meter/events/event_json.h"
#include "meter/events/event_log_file.h"
#include "meter/events/event_makers.h"
#include "meter/events/event_recorder.h"

using namespace tessaly::meter::events;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Makes a uniquely named folder and removes it with its contents when the test leaves scope,
// including after a failed ASSERT.
class TempFolder {
public:
    TempFolder() {
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char pattern[] = "/tmp/tessaly-events-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        // With an error_code remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Gives the lines without their line feeds; a file that cannot be opened gives an empty list.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST(EventLogFolder, PrefersAnAbsoluteXdgStateHome) {
    EXPECT_EQ(EventLogFolder("/var/lib/x", "/home/u"), fs::path("/var/lib/x/tessaly"));
    EXPECT_EQ(EventLogFolder("relative", "/home/u"), fs::path("/home/u/.local/state/tessaly"));
    EXPECT_EQ(EventLogFolder("", "/home/u"), fs::path("/home/u/.local/state/tessaly"));
    EXPECT_EQ(EventLogFolder(nullptr, nullptr), fs::path());
}

TEST(EventLogFile, RotatesBeforeTheLimitAndKeepsFiveFiles) {
    TempFolder tmp;
    // Meter 3, rotation at 1000 bytes, five files kept, 64 lines in the queue.
    EventLogOptions options{tmp.path() / "tessaly", 3, 1000, 5, 64};
    const std::string pad(90, 'x'); // 100-byte lines with the number and line feed
    {
        EventLogFile log(options, [](const std::string& m) { ADD_FAILURE() << m; });
        for (int i = 0; i < 75; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "%05d", i);
            // Append refuses a line while the 64 slots are full, so the loop retries until it is
            // taken and no number goes missing. Five digits, 90 pad characters and the line feed
            // make 96 bytes: ten lines are 960, and an eleventh would pass 1000.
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
    // The five newest files hold four times 10 lines and the last 5, so 45 lines, starting at
    // number 30.
    int expected = 75 - 45;
    for (const fs::path& f : files) {
        ASSERT_TRUE(fs::exists(f)) << f;
        EXPECT_LE(fs::file_size(f), 1000u) << f;
        // The files are listed oldest first, so the numbers must run on from one file to the next.
        for (const std::string& line : Lines(f)) {
            EXPECT_EQ(std::stoi(line.substr(0, 5)), expected) << f;
            ++expected;
        }
    }
    EXPECT_EQ(expected, 75);
    // The writer creates files with mode 0600, which a umask can only narrow.
    EXPECT_EQ(
        (fs::status(options.folder / "events-3.jsonl").permissions() & fs::perms::others_read),
        fs::perms::none);
}

TEST(EventLogFile, AppendsToTheFileOfAnEarlierRunAndRotatesItWhenFull) {
    TempFolder tmp;
    EventLogOptions options{tmp.path(), 1, 50, 5, 8};
    // 48 bytes with the line feed. "new" adds 4, and 52 is over the limit of 50, so the old file
    // is rotated before the write.
    std::ofstream(tmp.path() / "events-1.jsonl") << std::string(47, 'o') << "\n";
    {
        EventLogFile log(options, {});
        log.Append("new");
        ASSERT_TRUE(log.Flush(5s));
    }
    EXPECT_EQ(Lines(tmp.path() / "events-1.jsonl"), std::vector<std::string>{"new"});
    EXPECT_EQ(Lines(tmp.path() / "events-1.1.jsonl").size(), 1u);
}

TEST(EventLogFile, ReportsAFailureOnceAndGoesOn) {
    TempFolder tmp;
    std::ofstream(tmp.path() / "blocker") << "a file where the folder should be\n";
    std::vector<std::string> reports;
    // A regular file stands where a parent folder is needed, so neither the folder nor the log
    // file can be created.
    EventLogOptions options{tmp.path() / "blocker" / "tessaly", 1, 1 << 20, 5, 64};
    {
        EventLogFile log(options, [&](const std::string& m) { reports.push_back(m); });
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(log.Append("line"));
        // Succeeds although nothing was written, because failed lines leave the queue too.
        ASSERT_TRUE(log.Flush(5s));
        EXPECT_EQ(log.LostLines(), 20u);
    }
    // Read after the block, since the writer thread fills the vector and the log's destructor
    // waits for that thread to finish.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("events-1.jsonl"), std::string::npos) << reports[0];
}

TEST(EventRecorder, NumbersEachEventAndSendsItEverywhere) {
    TempFolder tmp;
    std::vector<std::string> errorLines;
    std::vector<uint64_t> heard;
    int64_t now = 1781234567890;
    // The raw pointer lets the test call Flush after ownership has passed to the recorder.
    auto* log = new EventLogFile(EventLogOptions{tmp.path(), 2}, {});
    EventRecorder recorder(
        std::unique_ptr<EventLogFile>(log), [&](const std::string& l) { errorLines.push_back(l); },
        [&] { return now++; });
    recorder.AddListener([&](const EventRecord& r) { heard.push_back(r.number); });

    recorder.Record(StartEvent("0.1.0", 2));
    const EventRecord& last = recorder.Record(SourceSelectedEvent("CAM 2"));
    ASSERT_TRUE(log->Flush(5s));

    EXPECT_EQ(last.number, 2u);
    EXPECT_EQ(heard, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(errorLines, (std::vector<std::string>{
                              "2026-06-12T03:22:47.890Z #1 Start: version=0.1.0 meter=2",
                              "2026-06-12T03:22:47.891Z #2 Source selected: source=\"CAM 2\""}));
    auto lines = Lines(tmp.path() / "events-2.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], EventJson(recorder.History().Since(1, 1).front()));
}

TEST(EventLogFile, AStuckFileNeverHoldsUpTheCallerNorTheExit) {
    TempFolder tmp;
    // A FIFO without a reader: opening it for writing blocks, like a hung disk.
    fs::path fifo = tmp.path() / "events-1.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto started = std::chrono::steady_clock::now();
    {
        EventLogFile log(EventLogOptions{tmp.path(), 1, 1 << 20, 5, 16}, {});
        for (int i = 0; i < 5000; ++i)
            log.Append("line");
        // The writer blocks with its first line still counted as queued, so at most 16 appends are
        // accepted; the bound leaves one to spare.
        EXPECT_GE(log.Dropped(), 5000u - 17u);
        EXPECT_FALSE(log.Flush(50ms));
    }
    // The flush takes 50 ms and the destructor gives up after two seconds; the wide bound allows
    // for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // Let the abandoned writer finish: a reader unblocks its open().
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Read all 16 queued lines before closing, so that no write meets a closed pipe.
    std::string got;
    // At most 500 rounds with 10 ms pauses, about five seconds, for 16 lines of 5 bytes each, line
    // feed included.
    for (int i = 0; i < 500 && got.size() < 16 * 5; ++i) {
        char buf[256];
        ssize_t n = ::read(reader, buf, sizeof buf);
        // Zero (no writer has the FIFO open) and an error (nothing to read yet) both mean try
        // again.
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(10ms);
    }
    ::close(reader);
    EXPECT_EQ(got.size(), 16u * 5u);
}
