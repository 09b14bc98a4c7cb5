/*
 * Answers one HTTP request per connection with the meter's status and then closes it. Accept
 * registers each socket with a deadline, Read collects the head until it parses or fails, and
 * Answer writes the response and begins the close. Drop removes a connection on disconnection or
 * timeout. The map keyed by socket pointer is the shared state: a handler that no longer finds its
 * socket there does nothing.
 */
#include "meter/net/http_status_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include "meter/net/http_request.h"
#include "meter/net/http_routes.h"

namespace tessaly::meter::net {

namespace {

// Drop is called from signals of the very socket or timer it gives up, so deletion has to wait for
// the event loop.
struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};

} // namespace

struct HttpStatusServer::Connection {
    std::unique_ptr<QTcpSocket, DeleteLater> socket;
    std::unique_ptr<QTimer, DeleteLater> deadline;
    std::string received;
    bool answered = false;
};

HttpStatusServer::HttpStatusServer(const MeterStatusSource& meter, HttpServerLimits limits)
    : meter_(meter), limits_(limits) {
    QObject::connect(&server_, &QTcpServer::newConnection, &context_, [this] { Accept(); });
}

HttpStatusServer::~HttpStatusServer() {
    Close();
}

bool HttpStatusServer::Listen(const HttpListen& where, std::string* error) {
    QHostAddress address;
    // Takes a literal IP address; a host name is not looked up and ends in the error below.
    if (!address.setAddress(QString::fromStdString(where.address))) {
        if (error) *error = "not an address: " + where.address;
        return false;
    }
    if (!server_.listen(address, where.port)) {
        if (error) *error = server_.errorString().toStdString();
        return false;
    }
    return true;
}

void HttpStatusServer::Close() {
    server_.close();
    for (auto& [socket, c] : connections_) {
        // abort() emits disconnected(), and Drop would then erase from the map while this loop
        // walks it.
        socket->disconnect(&context_);
        socket->abort();
    }
    connections_.clear();
}

uint16_t HttpStatusServer::Port() const {
    return server_.serverPort();
}

void HttpStatusServer::Accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied each
    // time.
    while (QTcpSocket* raw = server_.nextPendingConnection()) {
        std::unique_ptr<QTcpSocket, DeleteLater> socket(raw);
        if (static_cast<int>(connections_.size()) >= limits_.maxConnections) {
            ++refused_;
            socket->abort();
            continue;
        }
        // Qt stops reading from the kernel beyond this, so a client that floods is held
        // back by TCP itself.
        raw->setReadBufferSize(static_cast<qint64>(limits_.maxHead + 1));
        auto c = std::make_unique<Connection>();
        c->deadline.reset(new QTimer);
        c->deadline->setSingleShot(true);
        // Runs from acceptance and is not restarted by incoming bytes, so sending slowly does not
        // prolong a connection.
        QObject::connect(c->deadline.get(), &QTimer::timeout, &context_, [this, raw] {
            ++timedOut_;
            Drop(raw);
        });
        QObject::connect(raw, &QTcpSocket::readyRead, &context_, [this, raw] { Read(raw); });
        QObject::connect(raw, &QTcpSocket::disconnected, &context_, [this, raw] { Drop(raw); });
        c->deadline->start(limits_.deadlineMs);
        c->socket = std::move(socket);
        // Has to be in the map before Read is called, since Read looks it up there.
        connections_.emplace(raw, std::move(c));
        // Bytes may have come with the connection already.
        if (raw->bytesAvailable() > 0) Read(raw);
    }
}

void HttpStatusServer::Read(QTcpSocket* socket) {
    auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (c.answered) {
        socket->readAll(); // whatever follows the one request is not read as another
        return;
    }
    // Never hold more than the head limit and one byte: enough to tell "too large".
    qint64 room = static_cast<qint64>(limits_.maxHead + 1) - static_cast<qint64>(c.received.size());
    // With a maxHead of 100 and 60 bytes held, at most 41 more are read, for 101 in all.
    if (room > 0) c.received += socket->read(room).toStdString();
    HeadParse parse = ParseRequestHead(c.received, limits_.maxHead);
    // The bytes stay in received and the next readyRead adds to them; if none comes, the deadline
    // ends the wait.
    if (parse.result == HeadParse::Result::NeedMore) return;
    HttpResponse response = parse.result == HeadParse::Result::Done
                                ? Route(parse.request, meter_)
                                : ErrorResponse(parse.status, parse.message);
    Answer(c, SerializeResponse(response));
}

// Nothing may use c after disconnectFromHost(): with no bytes left to write, it can emit
// disconnected() at once, and Drop then destroys the connection.
void HttpStatusServer::Answer(Connection& c, const std::string& bytes) {
    c.answered = true;
    c.received.clear();
    c.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Closes once written; the deadline still ends a client that never reads its answer.
    c.socket->disconnectFromHost();
}

void HttpStatusServer::Drop(QTcpSocket* socket) {
    auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    // Moved out of the map first, so the socket and timer live until the end of this function
    // while a repeated Drop already finds nothing.
    std::unique_ptr<Connection> c = std::move(it->second);
    connections_.erase(it);
    socket->disconnect(&context_);
    c->deadline->disconnect(&context_);
    c->deadline->stop();
    socket->abort();
}

} // namespace tessaly::meter::net
