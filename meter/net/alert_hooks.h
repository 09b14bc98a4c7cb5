// The alert hooks together: every alarm state change goes to the webhooks and the hook
// programs. Add OnEvent as a listener of the event recorder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meter/events/event_record.h"
#include "meter/net/exec_hooks.h"
#include "meter/net/hook_payload.h"
#include "meter/net/webhook_sender.h"

namespace tessaly::meter::net {

struct AlertHookConfig {
    std::vector<std::string> webhooks; // `webhook = URL` lines
    std::vector<std::string> execs;    // `exec = PROGRAM ARG...` lines
};

class AlertHooks {
public:
    // Lines that do not parse are reported through `report` and left out.
    AlertHooks(const AlertHookConfig& config, std::function<MeterIdentity()> identity,
               std::function<void(const std::string&)> report, WebhookOptions webhookOptions = {},
               ExecHookOptions execOptions = {});

    void OnEvent(const events::EventRecord& event);

    const WebhookSender& Webhooks() const { return *webhooks_; }
    const ExecHooks& Programs() const { return *execs_; }

private:
    std::function<MeterIdentity()> identity_;
    std::unique_ptr<WebhookSender> webhooks_;
    std::unique_ptr<ExecHooks> execs_;
};

} // namespace tessaly::meter::net
