// SPDX-License-Identifier: Apache-2.0
// Lines for standard error: control characters escaped, the journal's priorities, and a
// reader who stops reading never holding up the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/line_escape.h"
#include "common/line_writer.h"

using namespace std::chrono_literals;
using tessaly::EscapeControls;
using tessaly::LineWriter;
using tessaly::LineWriterOptions;
using tessaly::LogPriority;

// Exercises the escaping alone and then the writer that applies it, using real file descriptors: a
// temporary file for the journal check and pipes that the test drains itself. Write only queues a
// line and reports whether there was room, while the writing happens apart from the caller. A test
// must therefore wait for Flush before it compares what came through the pipe. The last test fills
// its pipe first, so that the writer blocks and the queue overflows.
TEST(EscapeControls, LeavesTextAndEscapesWhatATerminalWouldObey) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Studio 1 (Cam \xC3\xA9\xE2\x82\xAC)", "Studio 1 (Cam \xC3\xA9\xE2\x82\xAC)"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J\x1b]0;x\x07", "\\x1b[2J\\x1b]0;x\\x07"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7F", "del\\x7f"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\u009b31m"}, // C1 control in UTF-8
        {"raw\x9B"
         "31m",
         "raw\\x9b31m"},                                  // a lone C1 byte is not UTF-8
        {"cut\xE2\x82", "cut\\xe2\\x82"},                 // a cut sequence
        {"\xF0\x9F\x8E\xA4 mic", "\xF0\x9F\x8E\xA4 mic"}, // four bytes pass
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
    // A fake line of the program's own stays inside the real one.
    EXPECT_EQ(EscapeControls("Cam\r\n2026-01-01T00:00:00.000Z #99 Exit").find('\n'),
              std::string::npos);
}

TEST(JournalStream, MatchesOnlyTheFileItNames) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array; unlink needs
    // the result later.
    char path[] = "/tmp/tessaly-journal-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // The journal names its stream as device and inode in decimal, joined by a colon. One inode
    // further gives a name that is well formed but belongs to another file.
    const std::string same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    EXPECT_TRUE(tessaly::IsJournalStream(same.c_str(), fd));
    EXPECT_FALSE(tessaly::IsJournalStream(other.c_str(), fd));
    EXPECT_FALSE(tessaly::IsJournalStream(nullptr, fd));
    EXPECT_FALSE(tessaly::IsJournalStream("", fd));
    // The whole text has to match, so a correct start with something after it is refused.
    EXPECT_FALSE(tessaly::IsJournalStream((same + "x").c_str(), fd));
    ::close(fd);
    ::unlink(path);
}

namespace {

// Owns both ends of a pipe and closes them at the end of the test. The ends stay -1 if pipe2
// fails.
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
        ::close(read);
        ::close(write);
    }
    // The write end is still open, so a blocking read would wait for more once the pipe is empty.
    // Non-blocking mode makes that read return -1 and ends the loop; the old flags are then put
    // back.
    std::string ReadAvailable() const {
        std::string got;
        char buf[4096];
        const int flags = ::fcntl(read, F_GETFL);
        ::fcntl(read, F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = ::read(read, buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        ::fcntl(read, F_SETFL, flags);
        return got;
    }
};

} // namespace

TEST(LineWriter, WritesLinesWithTheJournalsPriorities) {
    Pipe pipe;
    {
        LineWriter plain({pipe.write, false});
        plain.Write(LogPriority::Info, "plain");
        // Both writers share one pipe, so the first must be flushed before the second writes, or
        // the order of the lines would not be certain.
        ASSERT_TRUE(plain.Flush(5s));
        LineWriter journal({pipe.write, true});
        journal.Write(LogPriority::Error, "broken\nline");
        journal.Write(LogPriority::Warning, "alarm");
        journal.Write(LogPriority::Info, "news");
        ASSERT_TRUE(journal.Flush(5s));
    }
    // Error, Warning and Info become <3>, <4> and <6>. The newline inside the first message is
    // escaped, so it cannot start a second line without a prefix.
    EXPECT_EQ(pipe.ReadAvailable(), "plain\n<3>broken\\nline\n<4>alarm\n<6>news\n");
}

TEST(LineWriter, AReaderWhoStopsReadingNeverHoldsUpTheCallerAndHearsWhatWasDropped) {
    Pipe pipe;
    // A small pipe fills after little data and leaves the writer no room to hide a blocked write.
    ASSERT_GT(::fcntl(pipe.write, F_SETPIPE_SZ, 4096), 0);
    // The pipe is already full: any write to it would block.
    const int flags = ::fcntl(pipe.write, F_GETFL);
    ::fcntl(pipe.write, F_SETFL, flags | O_NONBLOCK);
    const std::string fill(4096, 'f');
    // Ends when the full pipe makes write return -1. The flags are restored afterwards so that the
    // writer's own write really blocks.
    while (::write(pipe.write, fill.data(), fill.size()) > 0) {
    }
    ::fcntl(pipe.write, F_SETFL, flags);

    LineWriterOptions options{pipe.write, false};
    options.maxLines = 100;
    LineWriter writer(options);
    const auto start = std::chrono::steady_clock::now();
    int queued = 0;
    // Write returns whether the line was queued, so the sum counts the accepted lines.
    for (int i = 0; i < 5000; ++i)
        queued += writer.Write(LogPriority::Info, "line " + std::to_string(i));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Nobody is reading, so Flush has to give up at its timeout instead of waiting on.
    EXPECT_FALSE(writer.Flush(100ms));
    EXPECT_LE(queued, 101); // the queue, and the one line the writer is blocked on
    // Each line is either queued or counted as dropped: with 101 queued, 4899 are dropped.
    EXPECT_EQ(writer.Dropped(), uint64_t(5000 - queued));

    // Reading again: the queued lines come, then the count of those dropped, once.
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Each read frees room for the blocked writer, so draining must be repeated until the note
    // arrives or ten seconds have passed.
    while (got.find("dropped") == std::string::npos && std::chrono::steady_clock::now() < until) {
        got += pipe.ReadAvailable();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(writer.Flush(5s));
    got += pipe.ReadAvailable();
    const std::string note = "tessaly: " + std::to_string(5000 - queued) +
                             " lines of standard error dropped while it was not read\n";
    EXPECT_NE(got.find("line 0\n"), std::string::npos);
    EXPECT_NE(got.find(note), std::string::npos) << got.substr(4096);
    // First and last position agree only if the word occurs once.
    EXPECT_EQ(got.find("dropped"), got.rfind("dropped"));
    // Once reported, the count is not repeated, so a later line arrives alone.
    writer.Write(LogPriority::Info, "after");
    ASSERT_TRUE(writer.Flush(5s));
    EXPECT_EQ(pipe.ReadAvailable(), "after\n");
}
