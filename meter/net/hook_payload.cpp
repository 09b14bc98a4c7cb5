/*
 * Builds what the hooks send and checks what the user configured. WebhookBody and HookEnvironment
 * render the same event as JSON and as environment variables, while SplitCommandLine and
 * ParseWebhookUrl turn configuration text into a value or an error message. The event's key is
 * written at the very start of the body, so that IdempotencyKeyOfBody can cut it out again by
 * position.
 */
#include "meter/net/hook_payload.h"

#include <type_traits>

#include "meter/events/event_json.h"
#include "meter/events/json_text.h"
#include "meter/net/json_writer.h"

namespace tessaly::meter::net {

namespace {

// A field the event lacks gives an empty string, while one that is present but holds monostate
// gives "-inf", so a hook can tell the two apart.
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

// Environment entries are NUL-terminated, so a NUL inside a value would cut it off there.
std::string WithoutNul(std::string s) {
    std::erase(s, '\0');
    return s;
}

// Has to match the start of WebhookBody's output byte for byte; a space or another field in front
// would make the key go unfound.
constexpr std::string_view kKeyStart = "{\"idempotency_key\":\"";

} // namespace

std::string IdempotencyKey(const events::EventRecord& event) {
    const std::string number = std::to_string(event.number);
    // Run "a1" and number 7 give "a1-7"; without an identity the key is just "7".
    return event.identity ? event.identity->run + "-" + number : number;
}

std::string_view IdempotencyKeyOfBody(std::string_view body) {
    if (!body.starts_with(kKeyStart)) return {};
    body.remove_prefix(kKeyStart.size());
    const size_t end = body.find('"');
    // Once the 20 characters of the prefix are removed, the key reaches to the next quote. The
    // result is a view into body and lives no longer than it.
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
    if (event.identity) w.Str("run", event.identity->run);
    w.Close();
    w.Raw("event", events::EventJson(event));
    return w.Finish();
}

Environment HookEnvironment(const events::EventRecord& event, const MeterIdentity& id) {
    return {
        {"TESSALY_STATE", WithoutNul(FieldText(event, "to"))},
        {"TESSALY_PREVIOUS_STATE", WithoutNul(FieldText(event, "from"))},
        {"TESSALY_LEVEL_DBU", FieldText(event, "level_dbu")},
        {"TESSALY_METER", std::to_string(id.meter)},
        {"TESSALY_SOURCE", WithoutNul(id.source)},
        {"TESSALY_TIME", events::FormatUtcMs(event.timeMs)},
        {"TESSALY_EVENT", events::EventJson(event)}, // JSON escapes NUL as \u0000
    };
}

// Splits at spaces and tabs, with quotes and backslashes much as in a shell but with no expansion.
// Adjacent pieces join into one word: a'b c'd becomes "ab cd".
Parsed<std::vector<std::string>> SplitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: '' sets it without adding a character, so an
    // empty argument is kept.
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos)
                return {std::nullopt, "unterminated ' in: " + std::string(text)};
            // Taken literally, backslashes included; i then moves to the closing quote, which the
            // loop steps over.
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
            inWord = true;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Inside double quotes a backslash escapes only a quote or another backslash:
                // "a\"b\n" gives a"b\n, with the second backslash kept.
                if (text[j] == '\\' && j + 1 < text.size() &&
                    (text[j + 1] == '"' || text[j + 1] == '\\'))
                    ++j;
                word += text[j];
            }
            if (j >= text.size()) return {std::nullopt, "unterminated \" in: " + std::string(text)};
            i = j;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 >= text.size())
                return {std::nullopt, "a backslash ends: " + std::string(text)};
            word += text[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    // The first word is the program, so a line that starts with '' is refused too, though later
    // words may be empty.
    if (words.empty() || words.front().empty()) return {std::nullopt, "no program given"};
    return {std::move(words), {}};
}

Parsed<std::string> ParseWebhookUrl(std::string_view text) {
    std::string url(text);
    std::string_view rest;
    if (text.starts_with("http://"))
        rest = text.substr(7);
    else if (text.starts_with("https://"))
        rest = text.substr(8);
    else
        return {std::nullopt, "webhook must be an http:// or https:// address: " + url};
    // Looks at the first character after the scheme: one that opens a path, port or query means
    // that the host is missing.
    if (rest.empty() || rest.front() == '/' || rest.front() == ':' || rest.front() == '?') {
        return {std::nullopt, "webhook address has no host: " + url};
    }
    for (char c : text) {
        // The cast keeps bytes above 0x7F from being negative where char is signed, which would
        // make UTF-8 text count as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return {std::nullopt, "webhook address has a space or control character: " + url};
        }
    }
    return {url, {}};
}

} // namespace tessaly::meter::net
