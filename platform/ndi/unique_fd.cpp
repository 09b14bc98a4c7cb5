// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::ndi {

// Keeps descriptors under a single owner and prepares TCP sockets for threads that wait in poll().
// Reset closes the held descriptor before storing the next, and both move assignment and the
// destructor go through it. ConnectWithTimeout relies on that: its early returns close the
// unfinished socket without any cleanup code. It also polls a Waker's eventfd beside the socket,
// so another thread can end the wait before the deadline.
void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// Adds one to the eventfd's counter, which stays readable until Drain reads it back to zero. A
// wake sent before the other thread reaches poll() is therefore not lost, and several wakes
// collapse into one.
void Waker::Wake() const {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.Get(), &one, sizeof one);
}

void Waker::Drain() const {
    uint64_t value;
    [[maybe_unused]] auto n = ::read(fd_.Get(), &value, sizeof value);
}

bool SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void SetNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void EnableKeepAlive(int fd) {
    // A silent peer is given up after about 20 + 4 * 5 = 40 seconds: the idle time, then four
    // unanswered probes five seconds apart.
    int one = 1, idle = 20, interval = 5, count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

bool ParseHostPort(const std::string& text, sockaddr_in* out) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    std::string portText = text.substr(colon + 1);
    // Five digits give at most 99999, so the sum below cannot overflow before the range check.
    if (portText.empty() || portText.size() > 5) return false;
    unsigned port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + unsigned(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    // Numeric addresses only (and localhost): resolving a name could leave the machine.
    if (host == "localhost") host = "127.0.0.1";
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
    *out = addr;
    return true;
}

std::string FormatHostPort(const sockaddr_in& addr) {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(addr.sin_port));
}

UniqueFd ConnectWithTimeout(const sockaddr_in& target, int timeoutMs, const Waker* waker) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) return {};
    if (::connect(sock.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return sock;
    if (errno != EINPROGRESS) return {};
    pollfd fds[2] = {{sock.Get(), POLLOUT, 0}, {waker ? waker->Fd() : -1, POLLIN, 0}};
    int n = ::poll(fds, waker ? 2 : 1, timeoutMs);
    // A wake wins even if the connection completed in the same poll(). It is not drained here, so
    // the eventfd stays readable for the caller.
    if (n <= 0 || (waker && (fds[1].revents & POLLIN))) return {};
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded or, say, was
    // refused.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(sock.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return {};
    return sock;
}

} // namespace tessaly::ndi
