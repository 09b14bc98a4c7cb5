// SPDX-License-Identifier: Apache-2.0
// Owning file descriptor and the small socket helpers the runtime's threads share.
#pragma once

#include <netinet/in.h>
#include <string>
#include <utility>

namespace tessaly::ndi {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// An eventfd that wakes a poll() loop from another thread.
class Waker {
public:
    Waker();
    bool Valid() const { return fd_.Valid(); }
    int Fd() const { return fd_.Get(); }
    void Wake() const;
    void Drain() const;

private:
    UniqueFd fd_;
};

bool SetNonBlocking(int fd);
void SetNoDelay(int fd);
// Makes the system report a peer that vanished without a packet within about a minute.
void EnableKeepAlive(int fd);

// Parses "host:port" (IPv4 dotted quad, or localhost) into a sockaddr_in stored in out.
bool ParseHostPort(const std::string& text, sockaddr_in* out);
std::string FormatHostPort(const sockaddr_in& addr);

// Non-blocking connect with a deadline; returns an invalid fd on failure or when the
// waker fires first.
UniqueFd ConnectWithTimeout(const sockaddr_in& target, int timeoutMs, const Waker* waker);

} // namespace tessaly::ndi
