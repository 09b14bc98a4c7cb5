#include "meter/events/event_log_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::meter::events {

namespace fs = std::filesystem;

fs::path EventLogFolder(const char* xdgStateHome, const char* home) {
    if (xdgStateHome && xdgStateHome[0] == '/') return fs::path(xdgStateHome) / "tessaly";
    if (home && home[0] != '\0') return fs::path(home) / ".local" / "state" / "tessaly";
    return {};
}

fs::path EventLogFolderFromEnvironment() {
    return EventLogFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

EventLogFile::EventLogFile(EventLogOptions options, std::function<void(const std::string&)> report)
    : options_(std::move(options)), report_(std::move(report)),
      slots_(std::max<size_t>(options_.queueLines, 1)) {
    thread_ = std::thread([this] { Run(); });
}

EventLogFile::~EventLogFile() {
    stop_.store(true);
    wake_.fetch_add(1);
    wake_.notify_one();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

fs::path EventLogFile::CurrentPath() const {
    return options_.folder / ("events-" + std::to_string(options_.meter) + ".jsonl");
}

fs::path EventLogFile::RotatedPath(int generation) const {
    return options_.folder / ("events-" + std::to_string(options_.meter) + "." +
                              std::to_string(generation) + ".jsonl");
}

bool EventLogFile::Append(std::string line) {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= slots_.size()) {
        dropped_.fetch_add(1);
        return false;
    }
    line += '\n';
    slots_[tail % slots_.size()] = std::move(line);
    tail_.store(tail + 1, std::memory_order_release);
    wake_.fetch_add(1);
    wake_.notify_one();
    return true;
}

bool EventLogFile::Flush(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (head_.load() != tail_.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void EventLogFile::Run() {
    for (;;) {
        uint32_t wake = wake_.load();
        uint64_t head = head_.load(std::memory_order_relaxed);
        if (head != tail_.load(std::memory_order_acquire)) {
            std::string& slot = slots_[head % slots_.size()];
            WriteLine(slot);
            std::string().swap(slot);
            head_.store(head + 1, std::memory_order_release);
            continue;
        }
        if (stop_.load()) return;
        wake_.wait(wake);
    }
}

void EventLogFile::Fail(const std::string& what, int error) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (failing_) return;
    failing_ = true;
    if (report_) report_("Event log: " + what + ": " + std::strerror(error));
}

bool EventLogFile::OpenFile() {
    if (options_.folder.empty()) {
        Fail("no folder (neither XDG_STATE_HOME nor HOME is set)", ENOENT);
        return false;
    }
    std::error_code ec;
    fs::create_directories(options_.folder, ec);
    std::string path = CurrentPath().string();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        Fail("cannot open " + path, errno);
        return false;
    }
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

void EventLogFile::Rotate() {
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    int last = std::max(options_.filesKept - 1, 0);
    if (last == 0) {
        fs::remove(CurrentPath(), ec);
        return;
    }
    fs::remove(RotatedPath(last), ec);
    for (int g = last - 1; g >= 1; --g)
        fs::rename(RotatedPath(g), RotatedPath(g + 1), ec);
    fs::rename(CurrentPath(), RotatedPath(1), ec);
}

void EventLogFile::WriteLine(const std::string& line) {
    if (fd_ < 0 && !OpenFile()) {
        lost_.fetch_add(1);
        return;
    }
    if (size_ > 0 && size_ + line.size() > options_.rotateBytes) {
        Rotate();
        if (!OpenFile()) {
            lost_.fetch_add(1);
            return;
        }
    }
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail("cannot write " + CurrentPath().string(), n < 0 ? errno : EIO);
            lost_.fetch_add(1);
            return;
        }
        done += static_cast<size_t>(n);
    }
    size_ += line.size();
    failing_ = false;
}

} // namespace tessaly::meter::events
