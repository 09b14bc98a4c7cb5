// SPDX-License-Identifier: Apache-2.0
#include "platform/bus/bus.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace tessaly::bus {
namespace {

constexpr std::string_view kSignature = "TSLYBUS1";
constexpr size_t kFixedBytes = kSignature.size() + 1 + 8 + 8;
constexpr size_t kMaxDatagramBytes = kFixedBytes + kMaxBusNameBytes;
// Bounds the work one Receive() call does for a sender that floods us with junk.
constexpr int kMaxSkippedPerReceive = 256;

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Another user's folder, a link planted in /tmp or a folder others may enter would let
    // someone else send to our sockets or replace them.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

bool EnsurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsPrivateFolder(path);
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path)) return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

void PutInt64(std::string& out, int64_t value) {
    auto u = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

int64_t GetInt64(std::string_view in) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | static_cast<unsigned char>(in[size_t(i)]);
    return static_cast<int64_t>(u);
}

bool IsCarriableName(std::string_view name) {
    if (name.empty() || name.size() > kMaxBusNameBytes) return false;
    for (char c : name)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

std::string PrivateRuntimeFolder(std::string_view name) {
    std::string path;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && IsPrivateFolder(x))
        path = std::string(x) + "/" + std::string(name);
    if (path.empty()) path = "/tmp/" + std::string(name) + "-" + std::to_string(::getuid());
    return EnsurePrivateFolder(path) ? path : std::string();
}

std::string BusFolder() {
    return PrivateRuntimeFolder("tessaly-bus");
}

std::string EncodeBusMessage(std::string_view name, int64_t w, int64_t l) {
    if (!IsCarriableName(name)) return {};
    std::string out(kSignature);
    out.push_back(static_cast<char>(name.size()));
    out.append(name);
    PutInt64(out, w);
    PutInt64(out, l);
    return out;
}

std::optional<BusMessage> DecodeBusMessage(std::string_view d) {
    if (d.size() < kFixedBytes || !d.starts_with(kSignature)) return std::nullopt;
    size_t n = static_cast<unsigned char>(d[kSignature.size()]);
    if (d.size() != kFixedBytes + n) return std::nullopt;
    std::string_view name = d.substr(kSignature.size() + 1, n);
    if (!IsCarriableName(name)) return std::nullopt;
    std::string_view numbers = d.substr(kSignature.size() + 1 + n);
    return BusMessage{std::string(name), GetInt64(numbers), GetInt64(numbers.substr(8))};
}

std::unique_ptr<BusEndpoint> BusEndpoint::Open() {
    std::string folder = BusFolder();
    if (folder.empty()) return nullptr;
    static std::atomic<unsigned> sequence{0};
    std::string base = std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    // Bound under a hidden name first and renamed into view: a *.sock file that is not
    // bound yet would look dead to a concurrent poster and be removed.
    std::string temp = folder + "/." + base + ".tmp";
    std::string path = folder + "/" + base + ".sock";
    sockaddr_un addr{};
    if (!FillAddress(path, &addr) || !FillAddress(temp, &addr)) return nullptr;

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<BusEndpoint> endpoint(new BusEndpoint(fd, folder, {}));
    // The 0700 folder already keeps other users from reaching our socket by its name, but
    // root may hand a connected socket to anyone; the kernel-supplied credentials tell us
    // who really sent each datagram.
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return nullptr;
    ::unlink(temp.c_str()); // left over by a crashed process with our pid
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return nullptr;
    }
    endpoint->path_ = path;
    return endpoint;
}

BusEndpoint::BusEndpoint(int fd, std::string folder, std::string path)
    : fd_(fd), folder_(std::move(folder)), path_(std::move(path)) {}

BusEndpoint::~BusEndpoint() {
    if (!path_.empty()) ::unlink(path_.c_str());
    ::close(fd_);
}

void BusEndpoint::Post(std::string_view name, int64_t w, int64_t l) {
    const std::string data = EncodeBusMessage(name, w, l);
    if (data.empty()) return;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_.c_str()));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view file = entry->d_name;
        if (file.starts_with('.') || !file.ends_with(".sock")) continue;
        std::string target = folder_ + "/" + std::string(file);
        sockaddr_un addr{};
        if (!FillAddress(target, &addr)) continue;
        ssize_t sent;
        do {
            sent = ::sendto(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } while (sent < 0 && errno == EINTR);
        // Nobody is bound to the file any more: its owner ended without cleaning up.
        if (sent < 0 && (errno == ECONNREFUSED || errno == ENOENT)) ::unlink(target.c_str());
        // Other failures (a full receiver above all) lose this message for that receiver.
    }
}

std::optional<BusMessage> BusEndpoint::Receive() {
    for (int skipped = 0; skipped < kMaxSkippedPerReceive; ++skipped) {
        char buffer[kMaxDatagramBytes + 1];
        iovec iov{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        bool fromUs = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET) continue;
            if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                fromUs = cred.uid == ::getuid();
            } else if (c->cmsg_type == SCM_RIGHTS) {
                // Nobody has a reason to pass us descriptors; don't leak them.
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int passed;
                    std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                    ::close(passed);
                }
            }
        }
        if (!fromUs || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) continue;
        if (auto m = DecodeBusMessage(std::string_view(buffer, size_t(n)))) return m;
    }
    return std::nullopt;
}

} // namespace tessaly::bus
