// SPDX-License-Identifier: Apache-2.0
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace tessaly::test {

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectLoopbackWithin(int port, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int fd = ConnectLoopback(port);
    while (fd < 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fd = ConnectLoopback(port);
    }
    return fd;
}

HttpReply Request(int port, const std::string& method, const std::string& target,
                  int limitSeconds) {
    HttpReply reply;
    const int fd = ConnectLoopback(port);
    if (fd < 0) return reply;
    // This bounds each single recv, not the whole reply: with a limit of 2, a silent server ends
    // the loop after 2 s, a steady stream after about 10 s.
    timeval limit{limitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string head = method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // A server that never stops sending (a stream) cannot hold the test either.
    const auto until = std::chrono::steady_clock::now() + 5 * std::chrono::seconds(limitSeconds);
    std::string got;
    char buf[4096];
    for (ssize_t n;
         std::chrono::steady_clock::now() < until && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        got.append(buf, size_t(n));
    ::close(fd);
    // The prefix is nine characters long, so "HTTP/1.1 404 Not Found" is parsed from "404"; a
    // reply that starts otherwise keeps status 0.
    if (got.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(got.c_str() + 9);
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = got.substr(end + 4);
    return reply;
}

std::string Get(int port, const std::string& target) {
    return Request(port, "GET", target).body;
}

} // namespace tessaly::test
