/*
 * Each address has a queue whose front body stays in place until it is delivered or given up, and
 * its in-flight reply and retry timer tell whether that body is busy. Post() starts an address
 * only when neither is active. From then on Finished() drives it, either sending the next body or
 * starting the timer, which calls SendNext() again. Replies and timers arrive through the event
 * loop, so Post() belongs on the same thread.
 */
#include "meter/net/webhook_sender.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "meter/net/hook_payload.h"

namespace tessaly::meter::net {

struct WebhookSender::Target {
    QUrl url;
    std::string name;
    std::deque<std::string> queue;
    int triesDone = 0;
    QPointer<QNetworkReply> inFlight;
    QTimer retry;
};

WebhookSender::WebhookSender(std::vector<std::string> urls, WebhookOptions options,
                             std::function<void(const std::string&)> report)
    : options_(std::move(options)), report_(std::move(report)) {
    // Proxies are not asked for: a webhook goes where its address says.
    manager_.setProxy(QNetworkProxy::NoProxy);
    for (std::string& u : urls) {
        auto t = std::make_unique<Target>();
        t->url = QUrl(QString::fromStdString(u));
        t->name = std::move(u);
        t->retry.setSingleShot(true);
        // Each Target is on the heap, so this address stays good while targets_ grows.
        Target* raw = t.get();
        QObject::connect(&t->retry, &QTimer::timeout, &context_, [this, raw] { SendNext(*raw); });
        targets_.push_back(std::move(t));
    }
}

WebhookSender::~WebhookSender() {
    for (auto& t : targets_) {
        if (t->inFlight) {
            // abort() emits finished at once; still connected, that would run Finished() and could
            // start another request during destruction.
            t->inFlight->disconnect(&context_);
            t->inFlight->abort();
        }
    }
}

bool WebhookSender::Idle() const {
    for (const auto& t : targets_) {
        // A body waiting for its retry is still in the queue, so that wait does not count as idle.
        if (!t->queue.empty() || t->inFlight) return false;
    }
    return true;
}

void WebhookSender::Post(const std::string& jsonBody) {
    for (auto& t : targets_) {
        if (t->queue.size() >= options_.queueLimit) {
            // The oldest is dropped, unless it is the one on its way.
            auto victim = t->queue.begin();
            // While body 1 is being sent or waits for its retry, a full queue {1, 2} loses 2 and
            // becomes {1, 3}. Finished() pops the front, so the front has to remain the body that
            // was sent.
            if ((t->inFlight || t->retry.isActive()) && t->queue.size() > 1) ++victim;
            t->queue.erase(victim);
            ++dropped_;
        }
        t->queue.push_back(jsonBody);
        if (!t->inFlight && !t->retry.isActive()) SendNext(*t);
    }
}

void WebhookSender::SendNext(Target& t) {
    if (t.queue.empty() || t.inFlight) return;
    QNetworkRequest request(t.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, "tessaly");
    request.setTransferTimeout(options_.timeoutMs);
    const std::string& body = t.queue.front();
    // The same key on every try of one event: the receiver can tell a repeat.
    const std::string_view key = IdempotencyKeyOfBody(body);
    if (!key.empty())
        request.setRawHeader("Idempotency-Key",
                             QByteArray(key.data(), static_cast<qsizetype>(key.size())));
    QNetworkReply* reply =
        manager_.post(request, QByteArray(body.data(), static_cast<qsizetype>(body.size())));
    t.inFlight = reply;
    // The transfer timeout counts only silence; this bounds the whole request.
    QTimer::singleShot(options_.timeoutMs, reply, [reply] { reply->abort(); });
    QObject::connect(reply, &QNetworkReply::finished, &context_,
                     [this, &t, reply] { Finished(t, reply); });
}

void WebhookSender::Finished(Target& t, QNetworkReply* reply) {
    reply->deleteLater();
    // Cleared first, because SendNext() returns at once while a request is in flight.
    t.inFlight = nullptr;
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (ok) {
        ++delivered_;
        t.triesDone = 0;
        t.queue.pop_front();
        SendNext(t);
        return;
    }
    ++t.triesDone;
    if (t.triesDone < options_.tries) {
        // With waits {1000, 4000}, the first failure picks index 0 and the second index 1; further
        // tries repeat the last. For an empty list size() - 1 wraps to the largest size_t, but
        // then the next line does not use the index.
        size_t i = std::min(static_cast<size_t>(t.triesDone - 1), options_.backoffMs.size() - 1);
        t.retry.start(options_.backoffMs.empty() ? 0 : options_.backoffMs[i]);
        return;
    }
    ++givenUp_;
    if (report_) {
        std::string why =
            status ? "answered " + std::to_string(status) : reply->errorString().toStdString();
        report_("Webhook " + t.name + ": given up after " + std::to_string(t.triesDone) +
                " tries: " + why);
    }
    t.triesDone = 0;
    t.queue.pop_front();
    SendNext(t);
}

} // namespace tessaly::meter::net
