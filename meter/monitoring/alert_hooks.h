// SPDX-License-Identifier: Apache-2.0
// The alert hooks together: every alarm state change goes to the webhooks and the hook
// programs. Add OnEvent as a listener of the event recorder. To take up a new
// configuration, build a new AlertHooks and let the old one go (it stops its runs).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meter/monitoring/event_record.h"
#include "meter/monitoring/exec_hooks.h"
#include "meter/monitoring/hook_config.h"
#include "meter/monitoring/hook_payload.h"
#include "meter/monitoring/hook_stats.h"
#include "meter/monitoring/webhook_sender.h"

namespace tessaly::meter::net {

class AlertHooks {
public:
    // Lines that do not parse, and those beyond the bound, are reported through `report`
    // (as "tessaly.conf:LINE: ...") and left out. `execOptions.timeoutMs` is taken from
    // the configuration.
    AlertHooks(const AlertHookConfig& config, std::function<MeterIdentity()> identity,
               std::function<void(const std::string&)> report, WebhookOptions webhookOptions = {},
               ExecHookOptions execOptions = {});

    void OnEvent(const events::EventRecord& event);

    const WebhookSender& Webhooks() const { return *webhooks_; }
    const ExecHooks& Programs() const { return *execs_; }
    HookStats Stats() const { return {webhooks_->Stats(), execs_->Stats()}; }

private:
    std::function<MeterIdentity()> identity_;
    std::unique_ptr<WebhookSender> webhooks_;
    std::unique_ptr<ExecHooks> execs_;
};

} // namespace tessaly::meter::net
