// SPDX-License-Identifier: Apache-2.0
// Loopback HTTP receivers for the webhook tests. HookReceiver answers every request with
// a fixed status (and head lines), or never answers at all, and keeps what it received.
// EndlessReceiver answers with a status and a body that never ends, from a thread of its
// own, as fast as the reader takes it.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::meter::net::test {

class HookReceiver {
public:
    // status 0: read the request and never answer.
    explicit HookReceiver(int status, std::string extraHead = {});
    uint16_t Port() const { return server_.serverPort(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/hook"; }

    struct Received {
        std::string head;
        std::string body;
    };
    std::vector<Received> received;
    int open = 0; // connections not yet closed

private:
    void Read(QTcpSocket* socket);
    int status_;
    std::string extraHead_; // "Name: value\r\n" lines
    QTcpServer server_;
    std::vector<std::pair<std::unique_ptr<QTcpSocket>, std::string>> sockets_;
};

class EndlessReceiver {
public:
    explicit EndlessReceiver(int status);
    ~EndlessReceiver();
    EndlessReceiver(const EndlessReceiver&) = delete;
    EndlessReceiver& operator=(const EndlessReceiver&) = delete;
    uint16_t Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }

    std::atomic<int> requests{0};
    std::atomic<uint64_t> bytesSent{0}; // body bytes the reader took, over all requests

private:
    void Serve();
    int status_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace tessaly::meter::net::test
