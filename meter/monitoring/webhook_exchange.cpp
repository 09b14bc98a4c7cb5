// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/webhook_exchange.h"

#include <QNetworkProxy>
#include <QSslSocket>

namespace tessaly::meter::net {

namespace {

// Writes one HTTP/1.1 POST by hand on a socket and judges the answer by its head. The constructor
// connects the signals, starts the timer and queues the request; from then on signals drive the
// exchange. Read gathers bytes and calls Judge once a final head is complete or the limit is
// reached, while Ended handles a close, an error or the timeout. These paths meet in Finish, where
// finished_ lets the first outcome through and turns later ones away.
QByteArray RequestHead(const QNetworkRequest& request, qsizetype bodySize) {
    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without its brackets; without them the colons would run into the one
    // before the port.
    if (host.contains(':')) host = "[" + host + "]";
    if (url.port() != -1) host += ":" + QByteArray::number(url.port());
    QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const QByteArray& name : request.rawHeaderList())
        head += name + ": " + request.rawHeader(name) + "\r\n";
    if (!url.userName().isEmpty()) {
        const QByteArray user = url.userName(QUrl::FullyDecoded).toUtf8() + ":" +
                                url.password(QUrl::FullyDecoded).toUtf8();
        head += "Authorization: Basic " + user.toBase64() + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(bodySize) + "\r\nConnection: close\r\n\r\n";
    return head;
}

} // namespace

WebhookExchange::WebhookExchange(const QNetworkRequest& request, const QByteArray& body,
                                 int timeoutMs, qint64 answerLimit, QObject* doneContext,
                                 std::function<void(const WebhookOutcome&)> done)
    : url_(request.url()), answerLimit_(answerLimit), doneContext_(doneContext),
      done_(std::move(done)), socket_(std::make_unique<QSslSocket>()), timeoutMs_(timeoutMs) {
    socket_->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(socket_.get(), &QSslSocket::readyRead, socket_.get(), [this] { Read(); });
    QObject::connect(socket_.get(), &QSslSocket::disconnected, socket_.get(), [this] {
        Read();
        Ended("connection closed without an answer");
    });
    QObject::connect(socket_.get(), &QSslSocket::errorOccurred, socket_.get(),
                     [this](QAbstractSocket::SocketError error) {
                         // The far end closing is seen as disconnected().
                         if (error == QAbstractSocket::RemoteHostClosedError) return;
                         Ended(socket_->errorString().toStdString());
                     });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, socket_.get(),
                     [this] { Ended("no answer within " + std::to_string(timeoutMs_) + " ms"); });
    // Started before connecting, so the one time limit covers connection, handshake and answer
    // together.
    timer_.start(timeoutMs);
    const quint16 defaultPort = url_.scheme() == "https" ? 443 : 80;
    const QString host = url_.host();
    const auto port = static_cast<quint16>(url_.port(defaultPort));
    if (url_.scheme() == "https")
        socket_->connectToHostEncrypted(host, port);
    else
        socket_->connectToHost(host, port);
    // Kept until the connection (and for https, its handshake) is ready.
    socket_->write(RequestHead(request, body.size()) + body);
}

WebhookExchange::~WebhookExchange() {
    // abort() can emit disconnected(), whose handler would use this half-destroyed object; hence
    // the signals are cut first.
    socket_->disconnect();
    socket_->abort();
}

void WebhookExchange::Read() {
    // Takes no more than the room left: with a limit of 65536 and 65000 bytes held, at most 536.
    // At the limit the size is 0 and nothing is added.
    head_ += socket_->read(std::max<qint64>(answerLimit_ - head_.size(), 0));
    // An interim answer (1xx) is passed over: the final one follows it.
    for (qsizetype end; !finished_ && (end = head_.indexOf("\r\n\r\n")) >= 0;) {
        if (head_.startsWith("HTTP/1.1 1") || head_.startsWith("HTTP/1.0 1")) {
            // "HTTP/1.1 100 Continue" is 21 characters, so end is 21 and 25 bytes go, blank line
            // included. The loop then searches what came behind it.
            head_.remove(0, end + 4);
            continue;
        }
        Judge();
    }
    if (!finished_ && head_.size() >= answerLimit_) Judge();
}

void WebhookExchange::Ended(const std::string& why) {
    if (finished_) return;
    // A status line that came in full is the answer, even if the rest did not.
    if (head_.contains("\r\n"))
        Judge();
    else
        Finish({0, {}, why});
}

void WebhookExchange::Judge() {
    // "HTTP/1.1 200 OK"
    const QByteArray statusLine = head_.left(head_.indexOf("\r\n"));
    bool ok = false;
    const int status = statusLine.startsWith("HTTP/") && statusLine.size() >= 12
                           ? statusLine.mid(9, 3).toInt(&ok)
                           : 0;
    if (!ok || status < 200 || status > 999) {
        Finish({0, {}, "not an HTTP answer"});
        return;
    }
    WebhookOutcome outcome{status, {}, {}};
    const qsizetype end = head_.indexOf("\r\n\r\n");
    for (const QByteArray& line : head_.left(end < 0 ? head_.size() : end).split('\n')) {
        // Splitting at "\n" leaves a "\r" on the line, which trimmed() removes. A relative target
        // is resolved against the request's address.
        if (line.toLower().startsWith("location:"))
            outcome.location = url_.resolved(QUrl::fromEncoded(line.mid(9).trimmed()));
    }
    Finish(std::move(outcome));
}

void WebhookExchange::Finish(WebhookOutcome outcome) {
    if (finished_) return;
    finished_ = true;
    timer_.stop();
    socket_->disconnect();
    socket_->abort();
    // Queued, so the caller's function runs after this call stack has unwound and may delete the
    // exchange. The lambda holds its own copies of done_ and the outcome for that reason, and the
    // call is discarded if doneContext_ is destroyed first.
    QMetaObject::invokeMethod(
        doneContext_, [done = done_, outcome = std::move(outcome)] { done(outcome); },
        Qt::QueuedConnection);
}

} // namespace tessaly::meter::net
