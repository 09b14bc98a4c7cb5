#include "meter/net/webhook_sender.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "meter/net/hook_payload.h"

namespace tessaly::meter::net {

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Qt's error texts may quote the address; only its origin may be shown.
std::string WithoutAddress(QString text, const QUrl& url, const std::string& origin) {
    const QString plain = QString::fromStdString(origin);
    for (QUrl::FormattingOptions f : {QUrl::FormattingOptions(QUrl::FullyEncoded),
                                      QUrl::FormattingOptions(QUrl::PrettyDecoded)})
        text.replace(url.toString(f), plain);
    text.replace(url.toDisplayString(), plain);
    for (const QString& secret : {url.userInfo(), url.path(), url.query()}) {
        if (secret.size() > 1) text.replace(secret, "…");
    }
    return text.toStdString();
}

} // namespace

struct WebhookSender::Target {
    int index = 0;
    QUrl url;
    std::string origin;
    std::deque<Item> queue;
    int triesDone = 0;
    QPointer<QNetworkReply> inFlight;
    int status = 0;         // of the answer in flight, once its head is in
    qint64 answerBytes = 0; // of its body, read and let go
    bool timedOut = false;
    QTimer retry;
    WebhookStats stats;
};

WebhookSender::WebhookSender(std::vector<std::string> urls, WebhookOptions options,
                             std::function<void(const std::string&)> report)
    : options_(std::move(options)), report_(std::move(report)) {
    // Proxies are not asked for: a webhook goes where its address says.
    manager_.setProxy(QNetworkProxy::NoProxy);
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    for (std::string& u : urls) {
        auto t = std::make_unique<Target>();
        t->index = static_cast<int>(targets_.size()) + 1;
        t->url = QUrl(QString::fromStdString(u));
        t->origin = WebhookOrigin(u);
        t->stats.index = t->index;
        t->stats.address = t->origin;
        t->retry.setSingleShot(true);
        Target* raw = t.get();
        QObject::connect(&t->retry, &QTimer::timeout, &context_, [this, raw] { SendNext(*raw); });
        targets_.push_back(std::move(t));
    }
}

WebhookSender::~WebhookSender() {
    for (auto& t : targets_) {
        if (t->inFlight) {
            t->inFlight->disconnect(&context_);
            t->inFlight->abort();
        }
    }
}

uint64_t WebhookSender::Delivered() const {
    uint64_t n = 0;
    for (const auto& t : targets_)
        n += t->stats.delivered;
    return n;
}

uint64_t WebhookSender::GivenUp() const {
    uint64_t n = 0;
    for (const auto& t : targets_)
        n += t->stats.givenUp;
    return n;
}

uint64_t WebhookSender::Dropped() const {
    uint64_t n = 0;
    for (const auto& t : targets_)
        n += t->stats.dropped;
    return n;
}

bool WebhookSender::Idle() const {
    for (const auto& t : targets_) {
        if (!t->queue.empty() || t->inFlight) return false;
    }
    return true;
}

std::vector<WebhookStats> WebhookSender::Stats() const {
    std::vector<WebhookStats> all;
    for (const auto& t : targets_) {
        all.push_back(t->stats);
        all.back().queued = t->queue.size();
    }
    return all;
}

void WebhookSender::Post(const std::string& jsonBody) {
    const int64_t now = SteadyMs();
    for (auto& t : targets_) {
        if (t->queue.size() >= options_.queueLimit) {
            // The oldest is dropped, unless it is the one on its way.
            auto victim = t->queue.begin();
            if ((t->inFlight || t->retry.isActive()) && t->queue.size() > 1) ++victim;
            t->queue.erase(victim);
            ++t->stats.dropped;
        }
        t->queue.push_back({jsonBody, now});
        if (!t->inFlight && !t->retry.isActive()) SendNext(*t);
    }
}

QNetworkRequest WebhookSender::Request(const Target& t, const Item& /*item*/) const {
    QNetworkRequest request(t.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, "tessaly");
    request.setTransferTimeout(options_.timeoutMs);
    return request;
}

void WebhookSender::SendNext(Target& t) {
    if (t.queue.empty() || t.inFlight) return;
    const Item& item = t.queue.front();
    QNetworkReply* reply = manager_.post(
        Request(t, item), QByteArray(item.body.data(), static_cast<qsizetype>(item.body.size())));
    t.inFlight = reply;
    t.status = 0;
    t.answerBytes = 0;
    t.timedOut = false;
    // Qt stops reading the socket while this much is unread: an endless answer stays small.
    reply->setReadBufferSize(options_.answerLimit);
    // The transfer timeout counts only silence; this bounds the whole request.
    QTimer::singleShot(options_.timeoutMs, reply, [&t, reply] {
        if (t.inFlight != reply) return;
        t.timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context_, [&t, reply] {
        t.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &context_,
                     [this, &t, reply] { Read(t, reply); });
    QObject::connect(reply, &QNetworkReply::finished, &context_,
                     [this, &t, reply] { Finished(t, reply); });
}

void WebhookSender::Read(Target& t, QNetworkReply* reply) {
    // The answer's body means nothing to the meter: it is let go, up to the limit.
    t.answerBytes += reply->skip(reply->bytesAvailable());
    if (t.answerBytes >= options_.answerLimit) reply->abort();
}

std::string WebhookSender::Failure(const Target& t, QNetworkReply* reply) const {
    if (t.status >= 300 && t.status < 400) {
        const QUrl to = t.url.resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
        const std::string where = to.toString(QUrl::FullyEncoded).toStdString();
        if (!ParseWebhookUrl(where).value) return "redirected (" + std::to_string(t.status) + ")";
        return "redirected (" + std::to_string(t.status) + ") to " + WebhookOrigin(where);
    }
    if (t.status) return "answered " + std::to_string(t.status);
    if (t.timedOut) return "no answer within " + std::to_string(options_.timeoutMs) + " ms";
    return WithoutAddress(reply->errorString(), t.url, t.origin);
}

void WebhookSender::Finished(Target& t, QNetworkReply* reply) {
    reply->disconnect(&context_);
    reply->deleteLater();
    t.inFlight = nullptr;
    if (!t.status) t.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Judged by the status alone: an answer cut short after its head still counts.
    if (t.status >= 200 && t.status < 300) {
        ++t.stats.delivered;
        t.stats.deliverySeconds.Add(static_cast<double>(SteadyMs() - t.queue.front().queuedMs) /
                                    1000.0);
        t.triesDone = 0;
        t.queue.pop_front();
        SendNext(t);
        return;
    }
    ++t.stats.failed;
    ++t.triesDone;
    if (t.triesDone < options_.tries) {
        size_t i = std::min(static_cast<size_t>(t.triesDone - 1), options_.backoffMs.size() - 1);
        t.retry.start(options_.backoffMs.empty() ? 0 : options_.backoffMs[i]);
        return;
    }
    ++t.stats.givenUp;
    if (report_) {
        report_("Webhook " + t.origin + ": given up after " + std::to_string(t.triesDone) +
                " tries: " + Failure(t, reply));
    }
    t.triesDone = 0;
    t.queue.pop_front();
    SendNext(t);
}

} // namespace tessaly::meter::net
