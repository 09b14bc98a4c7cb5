// POSTs each alarm event as JSON to every configured webhook. Each address has its own
// queue, sent in order, one request at a time: a receiver that hangs or fails holds up
// only its own queue, never the meter or another address. A request ends after
// `timeoutMs`; a failed one (no answer, or not 2xx) is tried `tries` times in all, waiting
// `backoffMs` between tries. A full queue drops its oldest body, counted in Dropped().
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QNetworkReply;
class QTimer;

namespace tessaly::meter::net {

struct WebhookOptions {
    int timeoutMs = 5000;
    int tries = 3;
    std::vector<int> backoffMs = {1000, 4000}; // before the second and third try
    size_t queueLimit = 100;                   // per address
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

    uint64_t Delivered() const { return delivered_; }
    uint64_t GivenUp() const { return givenUp_; }
    uint64_t Dropped() const { return dropped_; }
    bool Idle() const; // nothing queued or in flight

private:
    struct Target;
    void SendNext(Target& t);
    void Finished(Target& t, QNetworkReply* reply);

    WebhookOptions options_;
    std::function<void(const std::string&)> report_;
    QObject context_;
    QNetworkAccessManager manager_;
    std::vector<std::unique_ptr<Target>> targets_;
    uint64_t delivered_ = 0;
    uint64_t givenUp_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace tessaly::meter::net
