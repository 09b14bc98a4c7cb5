// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/hook_metrics.h"

#include <type_traits>

namespace tessaly::meter::net {

namespace {

// Writes the hook counters as metric families, first for webhooks, then for hook programs. Each
// family is declared once and followed by one sample per hook, so the code goes through the hooks
// once per family and not through the families once per hook. WebhookLabels and ExecLabels add a
// hook's own labels to a copy of the meter's, and the Family template picks between them by the
// type of the stats. It only reads the stats handed in.
Labels WebhookLabels(const Labels& id, const WebhookStats& w) {
    Labels l = id;
    // The index keeps two hooks with the same address apart; without it they would give the same
    // series twice.
    l.emplace_back("index", std::to_string(w.index));
    l.emplace_back("webhook", w.address);
    return l;
}

Labels ExecLabels(const Labels& id, const ExecHookStats& e) {
    Labels l = id;
    l.emplace_back("index", std::to_string(e.index));
    l.emplace_back("program", e.program);
    return l;
}

// `value` picks the number out of one hook's stats. With no hooks the family is declared without
// samples.
template <typename Stats, typename Value>
void Family(ExpositionBuilder& b, const Labels& id, const std::vector<Stats>& all, const char* name,
            const char* type, const char* help, Value value) {
    b.Family(name, type, help);
    for (const Stats& s : all) {
        if constexpr (std::is_same_v<Stats, WebhookStats>)
            b.Sample(WebhookLabels(id, s), static_cast<double>(value(s)));
        else
            b.Sample(ExecLabels(id, s), static_cast<double>(value(s)));
    }
}

} // namespace

void AddHookMetrics(ExpositionBuilder& b, const Labels& id, const HookStats& hooks) {
    const auto& w = hooks.webhooks;
    Family(b, id, w, "tessaly_webhooks_delivered_total", "counter",
           "Alarm events a webhook answered with 2xx.",
           [](const WebhookStats& s) { return s.delivered; });
    // Counts tries, while the delivered and given up families count events, so these numbers do
    // not add up to one another.
    Family(b, id, w, "tessaly_webhooks_failed_total", "counter",
           "Webhook tries without a 2xx answer (no answer, an error status or a redirect).",
           [](const WebhookStats& s) { return s.failed; });
    Family(b, id, w, "tessaly_webhooks_given_up_total", "counter",
           "Alarm events a webhook did not take after every try.",
           [](const WebhookStats& s) { return s.givenUp; });
    Family(b, id, w, "tessaly_webhooks_dropped_total", "counter",
           "Alarm events dropped unsent because the webhook's queue was full.",
           [](const WebhookStats& s) { return s.dropped; });
    Family(b, id, w, "tessaly_webhooks_queued", "gauge",
           "Alarm events waiting for a webhook or on their way.",
           [](const WebhookStats& s) { return s.queued; });
    // Written out here because a histogram needs several samples per hook, with suffixes and an
    // `le` label, which the Family template does not give.
    b.Family("tessaly_webhook_delivery_seconds", "histogram",
             "Seconds from an alarm event to the webhook's 2xx answer, retries included.");
    for (const WebhookStats& s : w) {
        const SecondsHistogram& h = s.deliverySeconds;
        // The format wants cumulative buckets, and below[i] is written as it stands, so it must
        // already count every delivery up to its bound.
        for (size_t i = 0; i < h.kBounds.size(); ++i) {
            Labels l = WebhookLabels(id, s);
            l.emplace_back("le", FormatSampleValue(h.kBounds[i]));
            b.Sample("_bucket", l, static_cast<double>(h.below[i]));
        }
        Labels inf = WebhookLabels(id, s);
        inf.emplace_back("le", "+Inf");
        // The +Inf bucket and _count must agree, so both come from h.count.
        b.Sample("_bucket", inf, static_cast<double>(h.count));
        b.Sample("_sum", WebhookLabels(id, s), h.sum);
        b.Sample("_count", WebhookLabels(id, s), static_cast<double>(h.count));
    }

    const auto& e = hooks.execs;
    // Counted when the process reports its start, so a run that could not start is only in the
    // next family.
    Family(b, id, e, "tessaly_exec_hooks_started_total", "counter", "Hook program runs started.",
           [](const ExecHookStats& s) { return s.started; });
    Family(b, id, e, "tessaly_exec_hooks_start_failures_total", "counter",
           "Hook program runs that could not start.",
           [](const ExecHookStats& s) { return s.failedToStart; });
    Family(b, id, e, "tessaly_exec_hooks_exited_nonzero_total", "counter",
           "Hook program runs that ended with a status other than 0 or by a signal.",
           [](const ExecHookStats& s) { return s.exitedNonZero; });
    // A run stopped for its time is counted here and not as a nonzero exit, however it then ends.
    Family(b, id, e, "tessaly_exec_hooks_killed_total", "counter",
           "Hook program runs stopped after exec_timeout.",
           [](const ExecHookStats& s) { return s.killed; });
    Family(b, id, e, "tessaly_exec_hooks_dropped_total", "counter",
           "Hook program runs dropped unrun because the hook's queue was full.",
           [](const ExecHookStats& s) { return s.dropped; });
    // The run going on has left the queue and is not counted here, unlike the webhook gauge, which
    // includes events on their way.
    Family(b, id, e, "tessaly_exec_hooks_queued", "gauge", "Hook program runs waiting to start.",
           [](const ExecHookStats& s) { return s.queued; });
    Family(b, id, e, "tessaly_exec_hooks_running", "gauge", "1 while the hook program runs.",
           [](const ExecHookStats& s) { return s.running ? 1 : 0; });
}

} // namespace tessaly::meter::net
