// SPDX-License-Identifier: Apache-2.0
// One webhook POST on a connection of its own: the request head and body out, then only
// the answer's head read (at most `answerLimit` bytes), and the connection closed. The
// status is all that counts; the body is never read, so an answer without end costs
// nothing. Qt's network access manager is not used for this: once an answer is
// abandoned it goes on reading the connection.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

class QSslSocket;

namespace tessaly::meter::net {

struct WebhookOutcome {
    int status = 0;    // 0: no answer
    QUrl location;     // of a redirect, resolved against the address
    std::string error; // without a status: why (never the address)
};

class WebhookExchange {
public:
    // Starts at once. `done` is called once, later, from the event loop through
    // `doneContext` (never from inside this object), so it may destroy the exchange.
    // `request` gives the address and the head lines; proxies are not asked for.
    WebhookExchange(const QNetworkRequest& request, const QByteArray& body, int timeoutMs,
                    qint64 answerLimit, QObject* doneContext,
                    std::function<void(const WebhookOutcome&)> done);
    ~WebhookExchange(); // closes the connection if still open
    WebhookExchange(const WebhookExchange&) = delete;
    WebhookExchange& operator=(const WebhookExchange&) = delete;

private:
    void Read();
    void Ended(const std::string& why);
    void Judge();
    void Finish(WebhookOutcome outcome);

    QUrl url_;
    qint64 answerLimit_;
    QObject* doneContext_;
    std::function<void(const WebhookOutcome&)> done_;
    std::unique_ptr<QSslSocket> socket_;
    QTimer timer_;
    QByteArray head_;
    bool finished_ = false;
    int timeoutMs_;
};

} // namespace tessaly::meter::net
