// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/status_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/protocol_lines.h"

namespace tessaly::meter {

namespace {

void EnableKeepAlive(int fd) {
    // A display that loses power sends nothing more: have the system report the dead
    // connection so its slot is freed. Keep-alive finds it when idle (first probe after
    // 60 s, given up 10 s later under the limit below); while "AM" lines go unanswered,
    // the limit on unacknowledged data ends it after 30 s instead of the system's
    // quarter of an hour of retransmissions.
    int one = 1, idle = 60, interval = 10, count = 6;
    unsigned userTimeoutMs = 30000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// "ADDRESS:PORT" of an IPv4 peer ("[ADDRESS]:PORT" for IPv6).
std::string PeerText(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    }
    if (peer.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    return {};
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

StatusServer::~StatusServer() {
    for (int slot = 0; slot < kSlots; ++slot)
        if (clientFds_[size_t(slot)] >= 0) ::close(clientFds_[size_t(slot)]);
    if (listenFd_ >= 0) ::close(listenFd_);
}

void StatusServer::StartStatusServer(int preferIndex, bool only) {
    const bool preferred = preferIndex >= 0 && preferIndex < kStatusPortCount;
    m_listenPort = preferred && only ? StatusPortForIndex(preferIndex) : kFirstStatusPort;
    std::vector<int> order;
    if (preferred) order.push_back(preferIndex);
    if (!(preferred && only))
        for (int k = 0; k < kStatusPortCount; ++k)
            if (k != preferIndex) order.push_back(k);
    for (int k : order) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        // Lets a restarted meter take its port back while old connections linger;
        // it never lets two servers share a port on Linux.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(uint16_t(StatusPortForIndex(k)));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd, 5) == 0) {
            listenFd_ = fd;
            m_listenPort = StatusPortForIndex(k);
            host_.WatchSocket(fd, -1, true);
            return;
        }
        ::close(fd);
    }
}

void StatusServer::AcceptClient() {
    if (listenFd_ < 0 || acceptPaused_) return;
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (!net::AcceptBackoff::IsResourceError(error)) return; // that connection's own trouble
        // The connection stays queued and the socket readable: watching it now would
        // spin. Pause, and try again later.
        std::string line;
        const int pauseMs = backoff_.Failed(error, SteadyMs(), &line);
        if (!line.empty()) host_.StatusServerNote(line);
        acceptPaused_ = true;
        host_.WatchSocket(listenFd_, -1, false);
        host_.RetryAcceptIn(pauseMs);
        return;
    }
    if (backoff_.Failing()) {
        std::string line;
        backoff_.Succeeded(SteadyMs(), &line);
        if (!line.empty()) host_.StatusServerNote(line);
    }
    int slot = 0;
    while (slot < kSlots && m_clientInUse[size_t(slot)])
        ++slot;
    if (slot == kSlots) {
        // The reject socket: told so, and closed at once.
        ::send(fd, kRejectGreeting.data(), kRejectGreeting.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        host_.StatusClientChanged(StatusClientChange::Rejected, PeerText(peer), m_clientCount);
        return;
    }
    EnableKeepAlive(fd);
    peers_[size_t(slot)] = PeerText(peer);
    clientFds_[size_t(slot)] = fd;
    m_clientInUse[size_t(slot)] = 1;
    SendReply(slot, true);
    SendAlertStateTo(slot);
    ++m_clientCount;
    host_.SetClientIndicator(m_clientCount < 4 ? m_clientCount : 4);
    m_lineBuffers[size_t(slot)].Reset();
    host_.WatchSocket(fd, slot, true);
    host_.StatusClientChanged(StatusClientChange::Connected, peers_[size_t(slot)], m_clientCount);
}

void StatusServer::ResumeAccepting() {
    if (listenFd_ < 0 || !acceptPaused_) return;
    acceptPaused_ = false;
    host_.WatchSocket(listenFd_, -1, true);
    AcceptClient();
}

void StatusServer::OnClientReadable(int slot) {
    if (slot < 0 || slot >= kSlots || !m_clientInUse[size_t(slot)]) return;
    char buffer[kReadSize];
    ssize_t n = ::recv(clientFds_[size_t(slot)], buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        m_lineBuffers[size_t(slot)].Feed(
            std::string_view(buffer, size_t(n)),
            [&](std::span<char> line) { ProcessClientLine(slot, line); });
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // An orderly close, or an aborted connection: both free the slot.
    CloseSlot(slot);
}

void StatusServer::CloseSlot(int slot) {
    host_.WatchSocket(clientFds_[size_t(slot)], slot, false);
    ::close(clientFds_[size_t(slot)]);
    clientFds_[size_t(slot)] = -1;
    m_clientInUse[size_t(slot)] = 0;
    if (m_clientCount > 0) {
        --m_clientCount;
        host_.SetClientIndicator(m_clientCount == 0 ? 5 : (m_clientCount < 4 ? m_clientCount : 4));
    }
    host_.StatusClientChanged(StatusClientChange::Left, peers_[size_t(slot)], m_clientCount);
}

void StatusServer::Send(int slot, std::string_view bytes) {
    if (!m_clientInUse[size_t(slot)]) return;
    // Never waits and never keeps anything back: a client that cannot take the line
    // loses it.
    ::send(clientFds_[size_t(slot)], bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void StatusServer::SendReply(int slot, bool ok) {
    Send(slot, ok ? kAckLine : kNakLine);
}

void StatusServer::SendAlertStateTo(int slot) {
    Send(slot, FormatAlertLine(host_.CurrentAlertState()));
}

void StatusServer::SendAlertStateToAll() {
    const std::string line = FormatAlertLine(host_.CurrentAlertState());
    for (int slot = 0; slot < kSlots; ++slot)
        Send(slot, line);
}

void StatusServer::ProcessClientLine(int slot, std::span<char> line) {
    if (line.size() != 8) {
        SendReply(slot, false);
        return;
    }
    line[0] = char(std::toupper(static_cast<unsigned char>(line[0])));
    line[1] = char(std::toupper(static_cast<unsigned char>(line[1])));
    if (line[0] == 'A' && line[1] == 'M') {
        SendReply(slot, true);
        SendAlertStateTo(slot);
    } else if (line[0] == 'I' && line[1] == 'D') {
        SendReply(slot, true);
        if (host_.InstanceIndex() != 0) Send(slot, FormatIdLine(host_.InstanceIndex()));
    } else {
        SendReply(slot, false);
    }
}

} // namespace tessaly::meter
