// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/alert_hooks.h"

#include "meter/monitoring/event_makers.h"

namespace tessaly::meter::net {

// Turns one recorded event into a webhook post and a run of the hook programs. The constructor
// checks the configuration once, reports its errors and hands the accepted URLs and commands to
// the two senders; OnEvent then filters by kind and passes on what is left.
AlertHooks::AlertHooks(const AlertHookConfig& config, std::function<MeterIdentity()> identity,
                       std::function<void(const std::string&)> report,
                       WebhookOptions webhookOptions, ExecHookOptions execOptions)
    : identity_(std::move(identity)) {
    std::vector<ConfError> errors;
    CheckedHooks hooks = CheckAlertHooks(config, errors);
    if (report) {
        for (const ConfError& e : errors)
            report("tessaly: " + FormatConfError(e));
    }
    execOptions.timeoutMs = config.execTimeoutMs;
    webhooks_ =
        std::make_unique<WebhookSender>(std::move(hooks.urls), std::move(webhookOptions), report);
    // Both senders get their own copy of the report callback, so it must not be moved into the
    // first one.
    execs_ = std::make_unique<ExecHooks>(std::move(hooks.commands), execOptions, report);
}

void AlertHooks::OnEvent(const events::EventRecord& event) {
    // Alarms only: the five states, the loudness alarms and the picture's conditions.
    using events::EventKind;
    if (event.kind != EventKind::AlertStateChanged && !events::IsLoudnessEvent(event.kind) &&
        event.kind != EventKind::VideoFrozen && event.kind != EventKind::VideoBlack &&
        event.kind != EventKind::VideoStopped)
        return;
    // Asked for once per event, so both payloads carry the same identity, as it is at that moment.
    MeterIdentity id = identity_();
    webhooks_->Post(WebhookBody(event, id));
    execs_->Run(HookEnvironment(event, id));
}

} // namespace tessaly::meter::net
