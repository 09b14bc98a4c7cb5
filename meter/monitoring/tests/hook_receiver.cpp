// SPDX-License-Identifier: Apache-2.0
#include "hook_receiver.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::meter::net::test {

HookReceiver::HookReceiver(int status, std::string extraHead)
    : status_(status), extraHead_(std::move(extraHead)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            sockets_.emplace_back(std::unique_ptr<QTcpSocket>(s), std::string());
            ++open;
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] { Read(s); });
            QObject::connect(s, &QTcpSocket::disconnected, [this] { --open; });
        }
    });
}

void HookReceiver::Read(QTcpSocket* socket) {
    for (auto& [s, buffer] : sockets_) {
        if (s.get() != socket) continue;
        buffer += socket->readAll().toStdString();
        size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) return;
        std::string head = buffer.substr(0, end);
        size_t length = 0;
        if (size_t at = head.find("Content-Length: "); at != std::string::npos) {
            length = std::stoul(head.substr(at + 16));
        }
        if (buffer.size() < end + 4 + length) return;
        received.push_back({head, buffer.substr(end + 4, length)});
        buffer.erase(0, end + 4 + length);
        if (status_ == 0) return;
        std::string answer = "HTTP/1.1 " + std::to_string(status_) + " X\r\n" + extraHead_ +
                             "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n";
        socket->write(answer.data(), static_cast<qint64>(answer.size()));
        return;
    }
}

EndlessReceiver::EndlessReceiver(int status) : status_(status) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::listen(listenFd_, 8) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

EndlessReceiver::~EndlessReceiver() {
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

// One connection at a time: read the request head, answer the head, then send zeros until
// the reader goes away or the receiver is told to stop. Every wait is bounded by `stop_`.
void EndlessReceiver::Serve() {
    const std::string chunk(64 * 1024, '0');
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++requests;
        std::string got;
        char buf[4096];
        while (!stop_ && got.find("\r\n\r\n") == std::string::npos) {
            pollfd r{fd, POLLIN, 0};
            if (::poll(&r, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        const std::string head =
            "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: text/plain\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        while (!stop_) {
            pollfd w{fd, POLLOUT, 0};
            if (::poll(&w, 1, 50) <= 0) continue;
            if (w.revents & (POLLERR | POLLHUP)) break;
            ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) bytesSent += uint64_t(n);
        }
        ::close(fd);
    }
}

} // namespace tessaly::meter::net::test
