// SPDX-License-Identifier: Apache-2.0
// POSTs each alarm event as JSON to every configured webhook. Each address has its own
// queue, sent in order, one request at a time: a receiver that hangs or fails holds up
// only its own queue, never the meter or another address. A request ends after
// `timeoutMs`; only a 2xx status is a delivery (a redirect is not followed: it would turn
// the POST into a GET without the event). Only the answer's head is read, at most
// `answerLimit` bytes of it, then the connection is closed. A failed request is tried `tries` times
// in all, waiting `backoffMs` between tries. A full queue drops its oldest event, counted per
// address. Logs name an address by scheme, host and port only.
#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meter/monitoring/hook_stats.h"
#include "meter/monitoring/webhook_exchange.h"

namespace tessaly::meter::net {

struct WebhookOptions {
    int timeoutMs = 5000;
    int tries = 3;
    std::vector<int> backoffMs = {1000, 4000}; // before the second and third try
    size_t queueLimit = 100;                   // per address
    qint64 answerLimit = 64 * 1024;
};

class WebhookSender {
public:
    // `urls` checked with ParseWebhookUrl; `report` gets one line per delivery given up.
    WebhookSender(std::vector<std::string> urls, WebhookOptions options = {},
                  std::function<void(const std::string&)> report = {});
    ~WebhookSender();
    WebhookSender(const WebhookSender&) = delete;
    WebhookSender& operator=(const WebhookSender&) = delete;

    void Post(const std::string& jsonBody); // never waits

    // Sums over every address.
    uint64_t Delivered() const;
    uint64_t GivenUp() const;
    uint64_t Dropped() const;
    bool Idle() const; // nothing queued or in flight
    std::vector<WebhookStats> Stats() const;

private:
    struct Item {
        std::string body;
        int64_t queuedMs = 0; // steady clock
    };
    struct Target;
    QNetworkRequest Request(const Target& t, const Item& item) const;
    void SendNext(Target& t);
    void Finished(Target& t, const WebhookOutcome& outcome);
    std::string Failure(const WebhookOutcome& outcome) const;

    WebhookOptions options_;
    std::function<void(const std::string&)> report_;
    std::vector<std::unique_ptr<Target>> targets_;
    QObject context_; // after targets_: gone first, with every call still queued to it
};

} // namespace tessaly::meter::net
