// A loopback HTTP receiver for the webhook tests: it answers every request with a fixed
// status, or never answers at all, and keeps what it received.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::meter::net::test {

class HookReceiver {
public:
    // status 0: read the request and never answer.
    explicit HookReceiver(int status);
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
    QTcpServer server_;
    std::vector<std::pair<std::unique_ptr<QTcpSocket>, std::string>> sockets_;
};

} // namespace tessaly::meter::net::test
