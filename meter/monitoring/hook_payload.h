// SPDX-License-Identifier: Apache-2.0
// What the alert hooks carry: the webhook's JSON body and the hook program's environment,
// each made of the event and the meter's identity.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "meter/monitoring/event_record.h"
#include "meter/monitoring/http_listen.h"

namespace tessaly::meter::net {

struct MeterIdentity {
    int meter = 1;
    std::string title;
    std::string source;
    std::string host;
};

// {"idempotency_key":"RUN-NUMBER","meter":{"number":3,"title":...,"source":...,"host":...,
// "run":...},"event":{...}}. A receiver that gets a delivery twice (a retry after an
// answer that was lost) tells by the key, which no other event of any run shares.
std::string WebhookBody(const events::EventRecord& event, const MeterIdentity& id);
// "RUN-NUMBER" ("NUMBER" when the run is not known).
std::string IdempotencyKey(const events::EventRecord& event);
// The key at the start of a body made by WebhookBody, for the Idempotency-Key header;
// empty for any other text.
std::string_view IdempotencyKeyOfBody(std::string_view body);

using Environment = std::vector<std::pair<std::string, std::string>>;

// TESSALY_STATE, TESSALY_PREVIOUS_STATE, TESSALY_LEVEL_DBU ("-inf" when the level was
// minus infinity), TESSALY_METER, TESSALY_SOURCE, TESSALY_TIME (ISO 8601 UTC), and
// TESSALY_EVENT with the event's JSON. NUL bytes, which no environment can hold, are left out.
Environment HookEnvironment(const events::EventRecord& event, const MeterIdentity& id);

// A hook's command line split into the program and its arguments, without a shell: words
// are separated by spaces or tabs; 'single quotes' keep everything inside as it is;
// "double quotes" keep spaces, and a backslash in them escapes only " and \; outside quotes
// a backslash takes the next character as it is. Nothing else is special: no variables,
// globs, pipes or redirections. Errors do not repeat the line: it may hold a secret.
Parsed<std::vector<std::string>> SplitCommandLine(std::string_view text);

// Webhook addresses must be http:// or https:// with a host and, if given, a port from 1 to
// 65535. The error never repeats the address: it may hold a password or a token.
Parsed<std::string> ParseWebhookUrl(std::string_view text);

// "scheme://host:port/" of an address ParseWebhookUrl accepts, the default port filled
// in: all that logs and metrics may show of it (no user, password, path or query).
std::string WebhookOrigin(std::string_view url);

} // namespace tessaly::meter::net
