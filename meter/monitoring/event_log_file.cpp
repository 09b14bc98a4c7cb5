// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_log_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::meter::events {

namespace fs = std::filesystem;

// Writes event lines to a rotating file from a detached thread, and reads the last number back for
// the next run. Append moves a line into a ring of slots and raises tail; Run takes the lines in
// order, passes them to WriteLine and raises head. WriteLine opens the file when it is closed,
// rotates it by size, and leaves it closed after a failure so that the next line tries again.
fs::path EventLogFolder(const char* xdgStateHome, const char* home) {
    if (xdgStateHome && xdgStateHome[0] == '/') return fs::path(xdgStateHome) / "tessaly";
    if (home && home[0] != '\0') return fs::path(home) / ".local" / "state" / "tessaly";
    return {};
}

fs::path EventLogFolderFromEnvironment() {
    return EventLogFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

namespace {

// The number of the last whole event line in the file; 0 when there is none.
uint64_t LastNumberIn(const fs::path& path) {
    // O_NONBLOCK keeps this open from waiting on a FIFO, which the S_ISREG test below then leaves
    // unread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    std::string tail;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file of 100 KiB is read from offset 36 KiB, so the tail may begin inside a line; such
        // a rest lacks the start looked for below.
        const off_t want = std::min<off_t>(st.st_size, 64 * 1024);
        tail.resize(static_cast<size_t>(want));
        const ssize_t n = ::pread(fd, tail.data(), tail.size(), st.st_size - want);
        // Cut to the bytes really read, so that a short or failed read leaves no zero bytes to
        // search.
        tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    constexpr std::string_view kStart = "{\"number\":";
    // Only lines that ended: a torn last line has no line feed after it.
    size_t end = tail.rfind('\n');
    // Walks back line by line, with `end` on the line feed that closes the line. In "a\nb\n" end
    // is 3, begin is 1 and the line is "b". The test for end > 0 keeps end - 1 from wrapping
    // round.
    while (end != std::string::npos && end > 0) {
        const size_t begin = tail.rfind('\n', end - 1);
        const size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::string_view line(tail.data() + from, end - from);
        if (line.starts_with(kStart) && line.ends_with('}')) {
            uint64_t number = 0;
            const char* digits = line.data() + kStart.size();
            const auto [ptr, ec] = std::from_chars(digits, line.data() + line.size(), number);
            // The closing brace tested above stops the digits, so ptr points inside the line. A
            // number too large for 64 bits sets ec, and the search goes on with the line before.
            if (ec == std::errc() && ptr != digits && *ptr == ',') return number;
        }
        if (begin == std::string::npos) break;
        end = begin;
    }
    return 0;
}

} // namespace

uint64_t LastLoggedNumber(const fs::path& folder, int meter) {
    const std::string stem = "events-" + std::to_string(meter);
    // Just after a rotation the current file may not have a line yet.
    if (uint64_t n = LastNumberIn(folder / (stem + ".jsonl"))) return n;
    return LastNumberIn(folder / (stem + ".1.jsonl"));
}

struct EventLogFile::Writer {
    EventLogOptions options;
    std::function<void(const std::string&)> report;

    std::vector<std::string> slots;
    // Both counters only rise. A line's slot is its counter modulo slots.size(), and tail minus
    // head is the number of lines waiting.
    std::atomic<uint64_t> head{0}; // next slot the writer takes
    std::atomic<uint64_t> tail{0}; // next slot the caller fills
    // Raised by each Append that queues a line and by the destructor, because a wait on an atomic
    // ends only once its value differs from the one given.
    std::atomic<uint32_t> wake{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> lost{0};

    // Writer thread only.
    int fd = -1;
    // Bytes in the open file: taken from fstat on opening, then raised by what is written, so that
    // the rotation test needs no system call.
    uint64_t size = 0;
    // True from the first failure reported until a line is written whole; failures in between are
    // not reported again.
    bool failing = false;
    bool startOnNewLine = false;

    ~Writer() {
        if (fd >= 0) ::close(fd);
    }
    fs::path CurrentPath() const {
        return options.folder / ("events-" + std::to_string(options.meter) + ".jsonl");
    }
    fs::path RotatedPath(int generation) const {
        return options.folder / ("events-" + std::to_string(options.meter) + "." +
                                 std::to_string(generation) + ".jsonl");
    }
    void Run();
    void WriteLine(const std::string& line);
    bool OpenFile();
    void Refuse(const std::string& path, mode_t mode);
    void Rotate();
    void Fail(const std::string& what, int error);
};

EventLogFile::EventLogFile(EventLogOptions options, std::function<void(const std::string&)> report)
    : writer_(std::make_shared<Writer>()) {
    writer_->options = std::move(options);
    writer_->report = std::move(report);
    // At least one slot, since Append and Run take a remainder by slots.size().
    writer_->slots.resize(std::max<size_t>(writer_->options.queueLines, 1));
    // The captured pointer keeps the Writer alive for the detached thread, even after the
    // destructor stops waiting. Options, report and slots must be set before this line, as the
    // thread reads them without a lock.
    std::thread([w = writer_] {
        w->Run();
        w->finished.store(true);
    }).detach();
}

EventLogFile::~EventLogFile() {
    // Set before wake is raised, so that a writer woken by the change finds stop already true.
    writer_->stop.store(true);
    writer_->wake.fetch_add(1);
    writer_->wake.notify_one();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // A detached thread cannot be joined, so its `finished` flag is polled until the deadline.
    while (!writer_->finished.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

fs::path EventLogFile::CurrentPath() const {
    return writer_->CurrentPath();
}
fs::path EventLogFile::RotatedPath(int generation) const {
    return writer_->RotatedPath(generation);
}
uint64_t EventLogFile::Dropped() const {
    return writer_->dropped.load();
}
uint64_t EventLogFile::LostLines() const {
    return writer_->lost.load();
}

bool EventLogFile::Append(std::string line) {
    Writer& w = *writer_;
    uint64_t tail = w.tail.load(std::memory_order_relaxed);
    // With 4096 slots, tail 5000 and head 904 mean 4096 lines waiting: full. The acquire pairs
    // with the release in Run, so a slot is reused only after the writer has emptied it.
    if (tail - w.head.load(std::memory_order_acquire) >= w.slots.size()) {
        w.dropped.fetch_add(1);
        return false;
    }
    line += '\n';
    w.slots[tail % w.slots.size()] = std::move(line);
    // Must come after the slot is filled: this release store is what lets the writer read it.
    w.tail.store(tail + 1, std::memory_order_release);
    w.wake.fetch_add(1);
    w.wake.notify_one();
    return true;
}

// Polls until head meets tail. Run moves head on whatever WriteLine's outcome, so lines counted in
// LostLines() do not hold this up.
bool EventLogFile::Flush(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (writer_->head.load() != writer_->tail.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void EventLogFile::Writer::Run() {
    // A file size limit must not end the meter (SIGXFSZ): the write fails instead, and is
    // reported. The process's signals are handled by its main thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        // Read before the queue is looked at: an Append after this point changes wake, so the wait
        // below returns at once instead of sleeping past the new line.
        uint32_t seen = wake.load();
        uint64_t h = head.load(std::memory_order_relaxed);
        if (h != tail.load(std::memory_order_acquire)) {
            std::string& slot = slots[h % slots.size()];
            WriteLine(slot);
            // The swap frees the line's memory, and must come before head moves on, after which
            // Append may fill this slot.
            std::string().swap(slot);
            head.store(h + 1, std::memory_order_release);
            continue;
        }
        if (stop.load()) return;
        wake.wait(seen);
    }
}

// Closes the file, so that the next line opens it afresh. `error` is a copy of the errno value,
// which the close here cannot change.
void EventLogFile::Writer::Fail(const std::string& what, int error) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (failing) return;
    failing = true;
    if (report) report("Event log: " + what + ": " + std::strerror(error));
}

// Called with no file open. On true, fd, size and startOnNewLine describe the opened file; on
// false fd is -1 and the caller counts the line as lost.
bool EventLogFile::Writer::OpenFile() {
    if (options.folder.empty()) {
        Fail("no folder (neither XDG_STATE_HOME nor HOME is set)", ENOENT);
        return false;
    }
    std::error_code ec;
    fs::create_directories(options.folder, ec);
    if (ec) {
        // A folder that cannot be made is the fault to name, not the file then missing.
        Fail("cannot create " + options.folder.string(), ec.value());
        return false;
    }
    const std::string path = CurrentPath().string();
    // No links followed (a link placed here must not send events elsewhere), and no
    // waiting: a FIFO without a reader would block this open for ever.
    // Read too: the last byte tells whether the file ends within a line.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                0600);
    if (fd < 0) {
        // Saved first, because lstat can overwrite errno.
        const int error = errno;
        struct stat st {};
        // Opening a link or a folder fails above; lstat looks at the entry itself, so that Refuse
        // can name what is there.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            Refuse(path, st.st_mode);
        else
            Fail("cannot open " + path, error);
        return false;
    }
    struct stat st {};
    // A FIFO can be opened for reading and writing, so a successful open proves nothing yet. The
    // test is on the descriptor, so it concerns the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Refuse(path, st.st_mode);
        return false;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    size = static_cast<uint64_t>(st.st_size);
    // A line cut short (a full disk, a crash) must not have the next one glued to it.
    char last = '\n';
    startOnNewLine =
        size > 0 && ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n';
    return true;
}

// Shares `failing` with Fail, so a refused path is reported once and not for each line.
void EventLogFile::Writer::Refuse(const std::string& path, mode_t mode) {
    const char* what = S_ISLNK(mode)    ? "a symbolic link"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a regular file";
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (failing) return;
    failing = true;
    if (report)
        report("Event log: " + path + " is " + what +
               ", not a regular file: events are not written to it");
}

void EventLogFile::Writer::Rotate() {
    ::close(fd);
    fd = -1;
    std::error_code ec;
    // filesKept counts the current file too: 5 gives generations 1 to 4. With 1 or less the
    // current file is simply deleted.
    int last = std::max(options.filesKept - 1, 0);
    if (last == 0) {
        fs::remove(CurrentPath(), ec);
        return;
    }
    fs::remove(RotatedPath(last), ec);
    // Highest generation first, since a rename replaces its target. With last 4: 3 becomes 4, 2
    // becomes 3, 1 becomes 2. A generation that does not exist yet only sets ec, which is ignored.
    for (int g = last - 1; g >= 1; --g)
        fs::rename(RotatedPath(g), RotatedPath(g + 1), ec);
    fs::rename(CurrentPath(), RotatedPath(1), ec);
}

void EventLogFile::Writer::WriteLine(const std::string& line) {
    if (fd < 0 && !OpenFile()) {
        lost.fetch_add(1);
        return;
    }
    // With a limit of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 rotates.
    // An empty file takes a line of any length, as rotating would not help.
    if (size > 0 && size + line.size() > options.rotateBytes) {
        Rotate();
        if (!OpenFile()) {
            lost.fetch_add(1);
            return;
        }
    }
    std::string_view text = line;
    std::string withNewLine;
    if (startOnNewLine) {
        withNewLine = '\n' + line;
        text = withNewLine;
    }
    size_t done = 0;
    // A write may take only part of the text; the loop goes on from `done`.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Reopened for the next line, which then starts on a line of its own when
            // part of this one was written.
            size += done;
            // A write that returns 0 sets no errno, so EIO stands in for it.
            Fail("cannot write " + CurrentPath().string(), n < 0 ? errno : EIO);
            lost.fetch_add(1);
            return;
        }
        done += static_cast<size_t>(n);
    }
    size += text.size();
    startOnNewLine = false;
    failing = false;
}

} // namespace tessaly::meter::events
