// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tessaly::ndi {
namespace {

// Turns a per-user folder into a list of live senders, using file locks as the sign of life.
// Publishing picks the folder, writes an encoded entry to a hidden temporary file under an
// exclusive lock, then renames it into view; the record object keeps that lock and unlinks the
// file when destroyed. Scanning picks the folder the same way, tries a lock on each listed file,
// deletes those it can lock and decodes the rest. The folder choice is made again on each call,
// and its short note is shared state behind a mutex.
constexpr const char* kSignature = "TNDI-REG 1\n";
constexpr size_t kMaxEntryBytes = 16384;

// Creates only the last path component, so the parent must exist. An existing folder is accepted
// only if lstat shows a real directory of this user with no group or other bits: 0700 passes, 0755
// fails because 0755 & 0077 is 0055.
bool EnsurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Another user's folder, or a link planted in /tmp, would let someone else list or
    // hide our sources.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

RegistryFolderChoice ChooseRegistryFolder(const char* runtimeDir, const std::string& tmp,
                                          const char* home) {
    RegistryFolderChoice choice;
    // A missing, empty or non-private runtime folder falls through to the shared temporary folder;
    // a private one settles the choice here.
    if (runtimeDir && *runtimeDir && EnsurePrivateFolder(runtimeDir)) {
        std::string path = std::string(runtimeDir) + "/tessaly-ndi";
        if (EnsurePrivateFolder(path)) choice.folder = path;
        return choice;
    }
    // The user id in the name gives each user a separate folder under the shared parent.
    const std::string shared = tmp + "/tessaly-ndi-" + std::to_string(::getuid());
    if (EnsurePrivateFolder(shared)) {
        choice.folder = shared;
        return choice;
    }
    // Anyone can take that name in /tmp first. The home folder is ours alone; the host
    // name keeps machines that share a home apart (entries hold loopback addresses).
    if (home && *home && home[0] == '/') {
        // Passing one byte less than the zeroed buffer keeps the name terminated even when it is
        // cut short.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        // The .cache folder may already exist and need not be private; only the subfolder below it
        // has to pass the check.
        std::string cache = std::string(home) + "/.cache";
        ::mkdir(cache.c_str(), 0700);
        std::string path = cache + "/tessaly-ndi-" + (host[0] ? host : "localhost");
        if (EnsurePrivateFolder(path)) {
            choice.folder = path;
            // A note is set although a folder was found, so callers must test folder, not note, to
            // learn whether the registry can be used.
            choice.note = shared +
                          " is not a private folder of this user; the sources on "
                          "this machine are listed in " +
                          path + " instead";
            choice.shortNote = "sources listed in ~/.cache";
            return choice;
        }
    }
    choice.note = shared + " is not a private folder of this user and there is no other; "
                           "sources on this machine are neither published nor found";
    choice.shortNote = "no local sources";
    return choice;
}

namespace {
// Guards lastShortNote, which holds the outcome of the latest RegistryFolder call and is empty
// before the first one.
std::mutex noteMutex;
std::string lastShortNote;
} // namespace

std::string RegistryFolder() {
    RegistryFolderChoice choice =
        ChooseRegistryFolder(std::getenv("XDG_RUNTIME_DIR"), "/tmp", std::getenv("HOME"));
    std::lock_guard lock(noteMutex);
    // Publishing and scanning both come through here, so the message is printed only when the
    // previous call left no note.
    if (!choice.note.empty() && lastShortNote.empty())
        std::fprintf(stderr, "tessaly: %s\n", choice.note.c_str()); // once, or on a change
    lastShortNote = choice.shortNote;
    return choice.folder;
}

std::string RegistryFolderNote() {
    std::lock_guard lock(noteMutex);
    return lastShortNote;
}

// The name goes last with its size in bytes in front, so it may itself contain newlines. Name "A
// (b)" at "h:1" gives the signature, then "h:1", "5" and "A (b)", the first three each ended by a
// newline.
std::string EncodeRegistryEntry(const RegistryEntry& e) {
    return std::string(kSignature) + e.address + "\n" + std::to_string(e.fullName.size()) + "\n" +
           e.fullName;
}

// Accepts only an exact match of the format. With an 11-byte signature, "h:1" and "A (b)", nl1 is
// 14, nl2 is 16 and the text has 22 bytes, so 22 - 17 equals the stated 5.
std::optional<RegistryEntry> DecodeRegistryEntry(const std::string& text) {
    std::string sig = kSignature;
    if (text.compare(0, sig.size(), sig) != 0) return std::nullopt;
    size_t a = sig.size();
    size_t nl1 = text.find('\n', a);
    if (nl1 == std::string::npos || nl1 == a || nl1 - a > 64) return std::nullopt;
    size_t nl2 = text.find('\n', nl1 + 1);
    // At most seven digits fit between the newlines, so the sum below cannot overflow.
    if (nl2 == std::string::npos || nl2 == nl1 + 1 || nl2 - nl1 > 8) return std::nullopt;
    size_t length = 0;
    for (size_t i = nl1 + 1; i < nl2; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        length = length * 10 + size_t(text[i] - '0');
    }
    // A truncated name and trailing bytes both fail here. The subtraction cannot wrap, since nl2
    // is an index inside the text.
    if (length == 0 || text.size() - (nl2 + 1) != length) return std::nullopt;
    RegistryEntry e;
    e.address = text.substr(a, nl1 - a);
    e.fullName = text.substr(nl2 + 1);
    return e;
}

std::optional<RegistryRecord> RegistryRecord::Publish(const RegistryEntry& entry) {
    std::string folder = RegistryFolder();
    if (folder.empty()) return std::nullopt;
    // Tells apart several senders of one process: process 4120 writes ".4120-0.tmp" and then
    // "4120-0.src", next ".4120-1.tmp".
    static std::atomic<unsigned> sequence{0};
    std::string base = std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    std::string temp = folder + "/." + base + ".tmp";
    RegistryRecord record;
    // O_CLOEXEC matters for liveness: a program started by the sender would otherwise inherit the
    // descriptor and hold the lock after the sender has gone.
    record.lock_ = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!record.lock_.Valid()) return std::nullopt;
    // The lock is taken before the entry becomes visible, so a listed file is always
    // locked by a live sender.
    if (::flock(record.lock_.Get(), LOCK_EX | LOCK_NB) != 0 ||
        !WriteAll(record.lock_.Get(), EncodeRegistryEntry(entry))) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    // The lock belongs to the open file, not to its name, so it survives the rename. The scan
    // skips the leading dot and the .tmp ending, and therefore meets only fully written entries.
    record.path_ = folder + "/" + base + ".src";
    if (::rename(temp.c_str(), record.path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    return record;
}

// The source's path must end up empty, or its destructor would unlink the file that the new object
// now owns. Returning from Publish depends on this.
RegistryRecord::RegistryRecord(RegistryRecord&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

RegistryRecord& RegistryRecord::operator=(RegistryRecord&& other) noexcept {
    if (this != &other) {
        // The entry held so far is withdrawn before its path and lock are replaced; otherwise its
        // file would stay behind with no owner to remove it.
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::move(other.path_);
        other.path_.clear();
        lock_ = std::move(other.lock_);
    }
    return *this;
}

RegistryRecord::~RegistryRecord() {
    // Runs before the members are destroyed, so the name disappears while the lock is still held.
    if (!path_.empty()) ::unlink(path_.c_str());
}

std::vector<RegistryEntry> ScanRegistry() {
    std::vector<RegistryEntry> result;
    std::string folder = RegistryFolder();
    if (folder.empty()) return result;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return result;
    // Names are collected before any file is touched, so removing stale entries does not disturb
    // the directory walk.
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name.size() > 4 && name[0] != '.' && name.ends_with(".src")) names.push_back(name);
    }
    ::closedir(dir);
    // The order is by text, not by number: "4120-10.src" comes before "4120-2.src".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string path = folder + "/" + name;
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from stalling the open.
        // Each open gets its own flock identity, so senders in the scanning process itself also
        // count as locked and are listed.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd.Valid()) continue;
        // A shared lock succeeds only when no sender holds its exclusive one.
        if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) {
            ::unlink(path.c_str());
            continue;
        }
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            size_t(st.st_size) > kMaxEntryBytes)
            continue;
        std::string text(size_t(st.st_size), '\0');
        ssize_t n = ::pread(fd.Get(), text.data(), text.size(), 0);
        // A failed or short read drops this entry only; the scan goes on with the next file.
        if (n != st.st_size) continue;
        if (auto entry = DecodeRegistryEntry(text)) result.push_back(std::move(*entry));
    }
    return result;
}

} // namespace tessaly::ndi
