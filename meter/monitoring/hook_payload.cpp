// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/hook_payload.h"

#include <cctype>
#include <optional>
#include <type_traits>

#include "meter/monitoring/event_json.h"
#include "meter/monitoring/json_text.h"
#include "meter/monitoring/json_writer.h"

namespace tessaly::meter::net {

namespace {

// Builds what the hooks are given for an event, and checks the hook lines of the configuration.
// WebhookBody makes the JSON for webhooks and HookEnvironment the variables for programs, both
// from the same record and meter identity. SplitCommandLine and ParseWebhookUrl report bad input
// through Parsed, as an error text without a value. SplitUrl is shared by ParseWebhookUrl and
// WebhookOrigin, so both agree on what an address is.
std::string FieldText(const events::EventRecord& event, std::string_view name) {
    const events::FieldValue* v = event.Find(name);
    if (!v) return {};
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "-inf";
            else if constexpr (std::is_same_v<T, bool>)
                return x ? "1" : "0";
            else if constexpr (std::is_same_v<T, int64_t>)
                return std::to_string(x);
            else if constexpr (std::is_same_v<T, double>)
                return events::JsonNumber(x);
            else
                return x;
        },
        *v);
}

// An environment string ends at its first NUL, so a NUL inside would cut off the rest of the
// value.
std::string WithoutNul(std::string s) {
    std::erase(s, '\0');
    return s;
}

// Must match, byte for byte, how WebhookBody's output begins. Another first member or other
// spacing there makes IdempotencyKeyOfBody find nothing.
constexpr std::string_view kKeyStart = "{\"idempotency_key\":\"";

} // namespace

// Run "a1" and event 12 give "a1-12"; without an identity the key is just "12". It depends on the
// record alone, so building it again gives the same key.
std::string IdempotencyKey(const events::EventRecord& event) {
    const std::string number = std::to_string(event.number);
    return event.identity ? event.identity->run + "-" + number : number;
}

// The result points into `body` and must not outlive it. It ends at the next quote and nothing is
// unescaped, so a key must not hold characters that JSON escapes. Empty when the body does not
// start with a key.
std::string_view IdempotencyKeyOfBody(std::string_view body) {
    if (!body.starts_with(kKeyStart)) return {};
    body.remove_prefix(kKeyStart.size());
    const size_t end = body.find('"');
    return end == std::string_view::npos ? std::string_view{} : body.substr(0, end);
}

std::string WebhookBody(const events::EventRecord& event, const MeterIdentity& id) {
    JsonWriter w;
    // First, so that the sender finds it for the header without reading JSON.
    w.Str("idempotency_key", IdempotencyKey(event));
    w.Open("meter")
        .Int("number", id.meter)
        .Str("title", id.title)
        .Str("source", id.source)
        .Str("host", id.host);
    // Still inside "meter", so it has to come before Close.
    if (event.identity) w.Str("run", event.identity->run);
    w.Close();
    // Already JSON: written as a string it would be quoted a second time.
    w.Raw("event", events::EventJson(event));
    return w.Finish();
}

// Every variable is set for every event; a field the event lacks gives an empty value, not a
// missing variable. A change from ok to no_audio gives TESSALY_STATE=no_audio and
// TESSALY_PREVIOUS_STATE=ok.
Environment HookEnvironment(const events::EventRecord& event, const MeterIdentity& id) {
    return {
        // A loudness alarm's state is "set" or "cleared"; its kind says which alarm.
        {"TESSALY_STATE", WithoutNul(FieldText(event, event.Find("to") ? "to" : "state"))},
        {"TESSALY_KIND", std::string(events::EventKindName(event.kind))},
        {"TESSALY_PREVIOUS_STATE", WithoutNul(FieldText(event, "from"))},
        {"TESSALY_LEVEL_DBU", FieldText(event, "level_dbu")},
        {"TESSALY_METER", std::to_string(id.meter)},
        {"TESSALY_SOURCE", WithoutNul(id.source)},
        {"TESSALY_TIME", events::FormatUtcMs(event.timeMs)},
        {"TESSALY_EVENT", events::EventJson(event)}, // JSON escapes NUL as \u0000
    };
}

// Quoted and bare pieces that touch form one word: notify 'a b'"c" "" gives the three words
// notify, a bc and an empty one. Variables and wildcards are not expanded.
Parsed<std::vector<std::string>> SplitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty(), so that "" counts as an empty argument while a run of blanks
    // adds nothing.
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has no certain content, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return {std::nullopt, "unterminated '"};
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
            inWord = true;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Between double quotes a backslash escapes only a quote or another backslash;
                // before anything else it is kept as a character.
                if (text[j] == '\\' && j + 1 < text.size() &&
                    (text[j + 1] == '"' || text[j + 1] == '\\'))
                    ++j;
                word += text[j];
            }
            if (j >= text.size()) return {std::nullopt, "unterminated \""};
            i = j;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return {std::nullopt, "a backslash at the end"};
            word += text[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    // An empty first word is refused too, so whoever runs the command can take front() as the
    // program.
    if (words.empty() || words.front().empty()) return {std::nullopt, "no program given"};
    return {std::move(words), {}};
}

namespace {

// Host and port are views into the address that was split, so they are valid only as long as that
// text is.
struct UrlParts {
    std::string_view scheme; // "http" or "https"
    std::string_view host;   // with the brackets of an IPv6 literal
    std::string_view port;   // empty: the scheme's
};

// Spelled out in ASCII, so that the locale has no say and bytes above 0x7F are refused.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '%';
}

// Splits scheme, host and port off; a user part (up to the last '@' before the path) is
// skipped. nullopt with `error` set when the address does not have that shape.
std::optional<UrlParts> SplitUrl(std::string_view text, std::string& error) {
    UrlParts parts;
    std::string_view rest;
    if (text.starts_with("http://")) {
        parts.scheme = "http";
        rest = text.substr(7);
    } else if (text.starts_with("https://")) {
        parts.scheme = "https";
        rest = text.substr(8);
    } else {
        error = "webhook must be an http:// or https:// address";
        return std::nullopt;
    }
    // Cut off before the '@' is looked for, so that one in the path or query is not taken for the
    // end of a user part. Without any of these characters the whole rest is taken.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "webhook address has an unclosed [";
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        // Both brackets are in `host`, so its size is at least 2 and the subtraction cannot wrap.
        // "[]" passes this loop and is refused below as having no host.
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                error = "webhook address has a bad IPv6 address";
                return std::nullopt;
            }
        }
    } else {
        host = authority.substr(0, authority.find(':'));
        for (char c : host) {
            if (!IsHostChar(c)) {
                error = "webhook address has a bad host name";
                return std::nullopt;
            }
        }
    }
    if (host.empty() || host == "[]") {
        error = "webhook address has no host";
        return std::nullopt;
    }
    std::string_view after = authority.substr(host.size());
    if (!after.empty()) {
        parts.port = after.substr(1);
        int port = 0;
        // After a bracketed host any character can follow, hence the test for ':'. A lone ':' is
        // refused as an empty port. Five digits at most keep `port` below 100000, so it cannot
        // overflow; "00080" is accepted as 80.
        bool digits = after.front() == ':' && !parts.port.empty() && parts.port.size() <= 5;
        for (char c : parts.port) {
            digits = digits && c >= '0' && c <= '9';
            if (digits) port = port * 10 + (c - '0');
        }
        if (!digits || port < 1 || port > 65535) {
            error = "webhook address has a bad port";
            return std::nullopt;
        }
    }
    parts.host = host;
    return parts;
}

} // namespace

// Returns the address unchanged, user part and path included. The errors are fixed texts that do
// not quote it.
Parsed<std::string> ParseWebhookUrl(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return {std::nullopt, "webhook address has a space or control character"};
    }
    std::string error;
    if (!SplitUrl(text, error)) return {std::nullopt, error};
    return {std::string(text), {}};
}

// The short form of an address for showing: user part, path and query are dropped, the host is in
// lower case and the port is always written. Host "Hook.Local" with port "0443" ends as
// "hook.local:443/".
std::string WebhookOrigin(std::string_view url) {
    std::string error;
    std::optional<UrlParts> parts = SplitUrl(url, error);
    if (!parts) return "(bad address)";
    std::string origin = std::string(parts->scheme) + "://";
    for (char c : parts->host)
        origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty port means the scheme's own. Otherwise SplitUrl has checked it to be 1 to 65535 in
    // digits, so stoi cannot throw.
    if (parts->port.empty()) {
        origin += parts->scheme == "https" ? ":443/" : ":80/";
    } else {
        // Without leading zeros, so that one port is always written the same way.
        origin += ":" + std::to_string(std::stoi(std::string(parts->port))) + "/";
    }
    return origin;
}

} // namespace tessaly::meter::net
