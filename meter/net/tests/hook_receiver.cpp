/*
 * Collects the bytes of each connection in a buffer of its own, since a request may arrive in
 * several pieces. A request is stored once its head and the declared body length are there, and
 * answered only after that. Whoever sees the answer can therefore count on finding the request in
 * `received`.
 */
#include "hook_receiver.h"

#include <QHostAddress>

namespace tessaly::meter::net::test {

HookReceiver::HookReceiver(int status) : status_(status) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        // One signal may stand for several waiting connections, so all are taken.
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
        // With the head ending at 100 and a length of 20, this waits until 124 bytes are there.
        if (buffer.size() < end + 4 + length) return;
        received.push_back({head, buffer.substr(end + 4, length)});
        buffer.erase(0, end + 4 + length);
        if (status_ == 0) return;
        std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                             " X\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";
        socket->write(answer.data(), static_cast<qint64>(answer.size()));
        return;
    }
}

} // namespace tessaly::meter::net::test
