// SPDX-License-Identifier: Apache-2.0
#include "common/line_writer.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/line_escape.h"

namespace tessaly {

// Moves lines from callers to a file descriptor through a bounded queue and one detached writer
// thread. Write formats a line before taking the mutex and queues or drops it; Run takes lines out
// in order and writes them with the mutex released. Flush waits for an empty queue with no write
// in progress. The log functions at the end share one writer, which is made on first use.
bool IsJournalStream(const char* journalStream, int fd) {
    if (!journalStream) return false;
    unsigned long long dev = 0, ino = 0;
    char end = 0;
    // The extra %c converts only when something follows the inode: "8:1234" gives 2 and passes,
    // "8:1234x" gives 3 and is refused.
    if (std::sscanf(journalStream, "%llu:%llu%c", &dev, &ino, &end) != 2) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

struct LineWriter::State {
    LineWriterOptions options;
    std::mutex mutex;
    std::condition_variable wake;    // a line came, or stop
    std::condition_variable written; // the queue emptied
    std::deque<std::string> queue;
    size_t queuedBytes = 0;
    // Set while a line is out of the queue but not yet written; without it Flush would report
    // success too early.
    bool writing = false;
    bool stop = false;
    // Atomic because Run adds to it and Dropped reads it without the mutex.
    std::atomic<uint64_t> dropped{0};
    uint64_t reported = 0; // writer thread only

    std::string Format(LogPriority priority, std::string_view text) const {
        std::string line;
        if (options.journal) {
            line += '<';
            line += char('0' + int(priority));
            line += '>';
        }
        std::string escaped = EscapeControls(text);
        // Measured after escaping, which can turn one byte into four; the prefix, the dots and the
        // newline come on top of the limit.
        if (escaped.size() > options.maxLineBytes) {
            escaped.resize(options.maxLineBytes);
            escaped += "...";
        }
        line += escaped;
        line += '\n';
        return line;
    }

    // Blocks as long as the reader does not read: this thread alone waits for it.
    bool WriteAll(const std::string& line) const {
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(options.fd, line.data() + done, line.size() - done);
            if (n > 0) {
                // A write may take only part of the line, so the next one starts where it stopped.
                done += size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                // A non-blocking descriptor reports a full pipe as EAGAIN; poll then sleeps until
                // there is room instead of spinning.
                pollfd p{options.fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

    void Run() {
        // A reader that went away must not end the process with SIGPIPE; the process's
        // signals are handled by its main thread.
        sigset_t all;
        sigfillset(&all);
        // With SIGPIPE blocked, writing to a closed pipe fails with EPIPE, and WriteAll returns
        // false.
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !queue.empty() || stop; });
            // Reached with an empty queue only after stop, so lines still queued at that point are
            // written first.
            if (queue.empty()) return;
            std::string line = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= line.size();
            writing = true;
            // Released during the write, so a stalled reader does not make Write wait for the
            // mutex.
            lock.unlock();
            const bool ok = WriteAll(line);
            if (!ok) dropped.fetch_add(1);
            const uint64_t drops = dropped.load();
            // Only a successful write triggers the notice: with 3 drops already reported and 5 in
            // total, it says 2 lines.
            if (ok && drops > reported) {
                const uint64_t count = drops - reported;
                reported = drops;
                WriteAll(Format(LogPriority::Warning,
                                "tessaly: " + std::to_string(count) +
                                    (count == 1 ? " line" : " lines") +
                                    " of standard error dropped while it was not read"));
            }
            lock.lock();
            writing = false;
            if (queue.empty()) written.notify_all();
        }
    }
};

LineWriter::LineWriter(LineWriterOptions options) : state_(std::make_shared<State>()) {
    state_->options = options;
    // The thread holds its own reference to the state, which therefore outlives the LineWriter if
    // a write is still blocked.
    std::thread([s = state_] { s->Run(); }).detach();
}

LineWriter::~LineWriter() {
    Flush(std::chrono::seconds(1));
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that the wake-up cannot fall between the thread's check and its
    // sleep.
    state_->stop = true;
    state_->wake.notify_one();
}

bool LineWriter::Write(LogPriority priority, std::string_view text) {
    State& s = *state_;
    std::string line = s.Format(priority, text);
    std::lock_guard lock(s.mutex);
    // A line that would pass either limit is refused at once; nothing already queued is pushed out
    // for it.
    if (s.stop || s.queue.size() >= s.options.maxLines ||
        s.queuedBytes + line.size() > s.options.maxBytes) {
        s.dropped.fetch_add(1);
        return false;
    }
    s.queuedBytes += line.size();
    s.queue.push_back(std::move(line));
    s.wake.notify_one();
    return true;
}

bool LineWriter::Flush(std::chrono::milliseconds limit) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.written.wait_for(lock, limit, [&] { return s.queue.empty() && !s.writing; });
}

uint64_t LineWriter::Dropped() const {
    return state_->dropped.load();
}

namespace {

LineWriter& ProcessLog() {
    // Never destroyed: lines may come from any thread, and from other objects' exit,
    // until the process ends. At exit the queue gets a bounded time to drain.
    static LineWriter* const writer = [] {
        LineWriterOptions options;
        options.journal = IsJournalStream(std::getenv("JOURNAL_STREAM"), 2);
        auto* made = new LineWriter(options);
        std::atexit([] { FlushLog(std::chrono::seconds(1)); });
        return made;
    }();
    return *writer;
}

} // namespace

void LogLine(LogPriority priority, std::string_view text) {
    ProcessLog().Write(priority, text);
}

bool FlushLog(std::chrono::milliseconds limit) {
    return ProcessLog().Flush(limit);
}

uint64_t LogLinesDropped() {
    return ProcessLog().Dropped();
}

} // namespace tessaly
