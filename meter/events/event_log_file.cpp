/*
 * Writes event lines to a size-limited file from a detached thread, so that a slow disk does not
 * hold up the caller. Append puts a line into a ring of slots, Run takes it out, and WriteLine
 * opens, rotates and writes the file. The object and the thread share one Writer, which therefore
 * outlives the object if the thread is stuck. Append needs a single calling thread, because it
 * reads and advances tail in separate steps.
 */
#include "meter/events/event_log_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::meter::events {

namespace fs = std::filesystem;

fs::path EventLogFolder(const char* xdgStateHome, const char* home) {
    // A relative or empty XDG value falls through to HOME. With neither usable the path is empty,
    // which OpenFile reports as a failure.
    if (xdgStateHome && xdgStateHome[0] == '/') return fs::path(xdgStateHome) / "tessaly";
    if (home && home[0] != '\0') return fs::path(home) / ".local" / "state" / "tessaly";
    return {};
}

fs::path EventLogFolderFromEnvironment() {
    return EventLogFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

struct EventLogFile::Writer {
    EventLogOptions options;
    std::function<void(const std::string&)> report;

    std::vector<std::string> slots;
    // Both counters only rise; the slot is the counter modulo the ring size, and tail - head is
    // the number of lines queued.
    std::atomic<uint64_t> head{0}; // next slot the writer takes
    std::atomic<uint64_t> tail{0}; // next slot the caller fills
    std::atomic<uint32_t> wake{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // Dropped lines found the ring full; lost lines left the ring but could not be written.
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> lost{0};

    // Writer thread only.
    int fd = -1;
    uint64_t size = 0;
    bool failing = false;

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
    void Rotate();
    void Fail(const std::string& what, int error);
};

EventLogFile::EventLogFile(EventLogOptions options, std::function<void(const std::string&)> report)
    : writer_(std::make_shared<Writer>()) {
    writer_->options = std::move(options);
    writer_->report = std::move(report);
    // At least one slot, since the counters are taken modulo this size.
    writer_->slots.resize(std::max<size_t>(writer_->options.queueLines, 1));
    std::thread([w = writer_] {
        w->Run();
        w->finished.store(true);
    }).detach();
}

EventLogFile::~EventLogFile() {
    writer_->stop.store(true);
    writer_->wake.fetch_add(1);
    writer_->wake.notify_one();
    // The wait is bounded: a thread still blocked after two seconds keeps its own share of the
    // Writer and is left behind.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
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
    if (tail - w.head.load(std::memory_order_acquire) >= w.slots.size()) {
        w.dropped.fetch_add(1);
        return false;
    }
    line += '\n';
    w.slots[tail % w.slots.size()] = std::move(line);
    // The release store pairs with the acquire load in Run, so the writer sees the slot's text
    // before the new count.
    w.tail.store(tail + 1, std::memory_order_release);
    w.wake.fetch_add(1);
    w.wake.notify_one();
    return true;
}

bool EventLogFile::Flush(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Head also moves past lost lines, so true means every line was dealt with, not that every
    // line was written.
    while (writer_->head.load() != writer_->tail.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void EventLogFile::Writer::Run() {
    for (;;) {
        // Read before the queue is checked: an Append after the check changes wake, and wait(seen)
        // then returns at once instead of sleeping past the line.
        uint32_t seen = wake.load();
        uint64_t h = head.load(std::memory_order_relaxed);
        if (h != tail.load(std::memory_order_acquire)) {
            std::string& slot = slots[h % slots.size()];
            WriteLine(slot);
            // The swap gives up the string's buffer as well. Head moves only afterwards, as Append
            // may refill the slot from then on.
            std::string().swap(slot);
            head.store(h + 1, std::memory_order_release);
            continue;
        }
        // Checked only with the queue empty, so lines queued before the stop are still written.
        if (stop.load()) return;
        wake.wait(seen);
    }
}

void EventLogFile::Writer::Fail(const std::string& what, int error) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    // One report per run of failures; WriteLine clears the flag after a complete write.
    if (failing) return;
    failing = true;
    if (report) report("Event log: " + what + ": " + std::strerror(error));
}

bool EventLogFile::Writer::OpenFile() {
    if (options.folder.empty()) {
        Fail("no folder (neither XDG_STATE_HOME nor HOME is set)", ENOENT);
        return false;
    }
    std::error_code ec;
    fs::create_directories(options.folder, ec);
    std::string path = CurrentPath().string();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail("cannot open " + path, errno);
        return false;
    }
    struct stat st {};
    // Bytes from an earlier run count towards the rotation limit.
    size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

void EventLogFile::Writer::Rotate() {
    ::close(fd);
    fd = -1;
    std::error_code ec;
    // The current file counts as one of those kept: 5 gives generations 1 to 4.
    int last = std::max(options.filesKept - 1, 0);
    if (last == 0) {
        fs::remove(CurrentPath(), ec);
        return;
    }
    fs::remove(RotatedPath(last), ec);
    // Highest generation first, or a rename would overwrite a file not yet moved: 3 to 4, 2 to 3,
    // 1 to 2.
    for (int g = last - 1; g >= 1; --g)
        fs::rename(RotatedPath(g), RotatedPath(g + 1), ec);
    fs::rename(CurrentPath(), RotatedPath(1), ec);
}

void EventLogFile::Writer::WriteLine(const std::string& line) {
    if (fd < 0 && !OpenFile()) {
        lost.fetch_add(1);
        return;
    }
    // An empty file takes even a line longer than the limit, since rotating would gain no room.
    if (size > 0 && size + line.size() > options.rotateBytes) {
        Rotate();
        if (!OpenFile()) {
            lost.fetch_add(1);
            return;
        }
    }
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail("cannot write " + CurrentPath().string(), n < 0 ? errno : EIO);
            lost.fetch_add(1);
            return;
        }
        done += static_cast<size_t>(n);
    }
    size += line.size();
    failing = false;
}

} // namespace tessaly::meter::events
