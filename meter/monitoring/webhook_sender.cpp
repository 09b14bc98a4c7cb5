// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/webhook_sender.h"

#include <QTimer>
#include <QUrl>
#include <chrono>

#include "meter/monitoring/hook_payload.h"

namespace tessaly::meter::net {

namespace {

// Delivers each posted body to every target through that target's own queue. Post appends and
// starts sending if the target is at rest; SendNext opens an exchange for the front item, and
// Finished either removes that item and moves on or starts the retry timer, which leads back to
// SendNext. The front item stays queued through its tries, so a retry sends the same body.
// Everything runs from the event loop, and times are read from the steady clock, so setting the
// system time does not distort them.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct WebhookSender::Target {
    int index = 0;
    QUrl url;
    std::string origin;
    std::deque<Item> queue;
    // Failed tries of the front item; back to 0 whenever that item is delivered or given up.
    int triesDone = 0;
    std::unique_ptr<WebhookExchange> inFlight;
    QTimer retry;
    WebhookStats stats;
};

WebhookSender::WebhookSender(std::vector<std::string> urls, WebhookOptions options,
                             std::function<void(const std::string&)> report)
    : options_(std::move(options)), report_(std::move(report)) {
    for (std::string& u : urls) {
        auto t = std::make_unique<Target>();
        t->index = static_cast<int>(targets_.size()) + 1;
        t->url = QUrl(QString::fromStdString(u));
        t->origin = WebhookOrigin(u);
        t->stats.index = t->index;
        t->stats.address = t->origin;
        t->retry.setSingleShot(true);
        // The pointer stays valid as targets_ grows, because the vector moves the unique_ptrs and
        // not the Targets they own.
        Target* raw = t.get();
        QObject::connect(&t->retry, &QTimer::timeout, &context_, [this, raw] { SendNext(*raw); });
        targets_.push_back(std::move(t));
    }
}

// Defined here, where Target is a complete type, as destroying the unique_ptrs in targets_
// requires.
WebhookSender::~WebhookSender() = default;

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
        // An event waiting for its retry has no exchange, but it is still in the queue and so
        // counts as work.
        if (!t->queue.empty() || t->inFlight) return false;
    }
    return true;
}

std::vector<WebhookStats> WebhookSender::Stats() const {
    std::vector<WebhookStats> all;
    for (const auto& t : targets_) {
        all.push_back(t->stats);
        // The queue length is filled in on the copy; it includes an event that is being sent or
        // waits for a retry.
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
        // An active retry timer also holds sending back; otherwise a new event would cut the wait
        // short.
        if (!t->inFlight && !t->retry.isActive()) SendNext(*t);
    }
}

QNetworkRequest WebhookSender::Request(const Target& t, const Item& item) const {
    QNetworkRequest request(t.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, "tessaly");
    // The same key on every try of one event: the receiver can tell a repeat.
    const std::string_view key = IdempotencyKeyOfBody(item.body);
    // A body that does not begin with the key field yields an empty key and goes out without this
    // header.
    if (!key.empty())
        request.setRawHeader("Idempotency-Key",
                             QByteArray(key.data(), static_cast<qsizetype>(key.size())));
    return request;
}

void WebhookSender::SendNext(Target& t) {
    if (t.queue.empty() || t.inFlight) return;
    const Item& item = t.queue.front();
    t.inFlight = std::make_unique<WebhookExchange>(
        Request(t, item), QByteArray(item.body.data(), static_cast<qsizetype>(item.body.size())),
        options_.timeoutMs, options_.answerLimit, &context_,
        [this, &t](const WebhookOutcome& outcome) { Finished(t, outcome); });
}

std::string WebhookSender::Failure(const WebhookOutcome& outcome) const {
    if (outcome.status >= 300 && outcome.status < 400) {
        const std::string where = outcome.location.toString(QUrl::FullyEncoded).toStdString();
        const std::string code = "redirected (" + std::to_string(outcome.status) + ")";
        // The target is named only if it passes the same check as a configured address; a 302
        // without a Location gives just "redirected (302)".
        return ParseWebhookUrl(where).value ? code + " to " + WebhookOrigin(where) : code;
    }
    if (outcome.status) return "answered " + std::to_string(outcome.status);
    return outcome.error;
}

void WebhookSender::Finished(Target& t, const WebhookOutcome& outcome) {
    // Must come first: SendNext does nothing while inFlight is set. The outcome is not part of the
    // exchange, so it can still be read below.
    t.inFlight.reset();
    // A redirect is not followed: it would turn the POST into a GET without the event.
    if (outcome.status >= 200 && outcome.status < 300) {
        ++t.stats.delivered;
        // Measured from Post, so waits in the queue and earlier tries count: queued at 2000 ms and
        // delivered at 3500 ms adds 1.5. It has to be read before pop_front().
        t.stats.deliverySeconds.Add(static_cast<double>(SteadyMs() - t.queue.front().queuedMs) /
                                    1000.0);
        t.triesDone = 0;
        t.queue.pop_front();
        SendNext(t);
        return;
    }
    // Counts failed requests, whereas givenUp counts events: three failed tries of one event add 3
    // here and 1 there.
    ++t.stats.failed;
    ++t.triesDone;
    if (t.triesDone < options_.tries) {
        // With the default options the first failure picks index 0 (1000 ms) and the second index
        // 1 (4000 ms); further tries would repeat the last wait. For an empty list size() - 1
        // wraps to a huge value, but then i is not used and the wait is 0.
        size_t i = std::min(static_cast<size_t>(t.triesDone - 1), options_.backoffMs.size() - 1);
        t.retry.start(options_.backoffMs.empty() ? 0 : options_.backoffMs[i]);
        return;
    }
    ++t.stats.givenUp;
    if (report_) {
        report_("Webhook " + t.origin + ": given up after " + std::to_string(t.triesDone) +
                " tries: " + Failure(outcome));
    }
    t.triesDone = 0;
    t.queue.pop_front();
    SendNext(t);
}

} // namespace tessaly::meter::net
