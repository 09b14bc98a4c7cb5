// The HTTP status server on the meter's event loop. Qt's HttpServer of Debian 12 (6.4)
// can neither bound a request's size nor drop a client that sends slowly, so this is a
// small server of its own over QTcpServer: at most `maxConnections` at once (more are
// closed at once), a request head of at most 8 KiB, the whole exchange within
// `deadlineMs`, one request per connection. Nothing here blocks: sockets are read and
// written as the loop reports them ready.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "meter/net/http_listen.h"
#include "meter/net/meter_snapshot.h"

class QTcpSocket;
class QTimer;

namespace tessaly::meter::net {

struct HttpServerLimits {
    int maxConnections = 128;
    int deadlineMs = 5000;
    size_t maxHead = 8192;
};

class HttpStatusServer {
public:
    HttpStatusServer(const MeterStatusSource& meter, HttpServerLimits limits = {});
    ~HttpStatusServer();
    HttpStatusServer(const HttpStatusServer&) = delete;
    HttpStatusServer& operator=(const HttpStatusServer&) = delete;

    // False with `error` set when the address cannot be bound. Port 0 takes a free one.
    bool Listen(const HttpListen& where, std::string* error);
    void Close();
    uint16_t Port() const;

    int OpenConnections() const { return static_cast<int>(connections_.size()); }
    uint64_t Refused() const { return refused_; }
    uint64_t TimedOut() const { return timedOut_; }

private:
    struct Connection;
    void Accept();
    void Read(QTcpSocket* socket);
    void Answer(Connection& c, const std::string& bytes);
    void Drop(QTcpSocket* socket);

    const MeterStatusSource& meter_;
    HttpServerLimits limits_;
    QObject context_;
    QTcpServer server_;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
    uint64_t refused_ = 0;
    uint64_t timedOut_ = 0;
};

} // namespace tessaly::meter::net
