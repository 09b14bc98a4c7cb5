/*
 * Turns the configured hook lines into a webhook sender and a program runner, then passes both the
 * events that concern an alarm. Each line is parsed on its own, so a bad one does not keep the
 * others from working.
 */
#include "meter/net/alert_hooks.h"

namespace tessaly::meter::net {

AlertHooks::AlertHooks(const AlertHookConfig& config, std::function<MeterIdentity()> identity,
                       std::function<void(const std::string&)> report,
                       WebhookOptions webhookOptions, ExecHookOptions execOptions)
    : identity_(std::move(identity)) {
    std::vector<std::string> urls;
    for (const std::string& line : config.webhooks) {
        Parsed<std::string> url = ParseWebhookUrl(line);
        // Without a report function a rejected line is left out silently.
        if (url.value)
            urls.push_back(*url.value);
        else if (report)
            report(url.error);
    }
    std::vector<std::vector<std::string>> commands;
    for (const std::string& line : config.execs) {
        Parsed<std::vector<std::string>> command = SplitCommandLine(line);
        if (command.value)
            commands.push_back(*command.value);
        else if (report)
            report("exec: " + command.error);
    }
    webhooks_ = std::make_unique<WebhookSender>(std::move(urls), std::move(webhookOptions), report);
    execs_ = std::make_unique<ExecHooks>(std::move(commands), execOptions, report);
}

void AlertHooks::OnEvent(const events::EventRecord& event) {
    using events::EventKind;
    // Events of other kinds end here, before the identity is asked for.
    if (event.kind != EventKind::AlertStateChanged && event.kind != EventKind::VideoFrozen &&
        event.kind != EventKind::VideoBlack && event.kind != EventKind::VideoStopped)
        return;
    // Asked for at each event, so a changed identity shows in the next one; both hooks get the
    // same copy.
    MeterIdentity id = identity_();
    webhooks_->Post(WebhookBody(event, id));
    execs_->Run(HookEnvironment(event, id));
}

} // namespace tessaly::meter::net
