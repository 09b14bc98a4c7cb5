// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/http_request.h"

#include <algorithm>
#include <cctype>

namespace tessaly::meter::net {

namespace {

// Parses the bytes received so far into a request, or reports that more are needed or which HTTP
// status to refuse with. ParseRequestHead keeps no state between calls: it looks for the blank
// line ending the head, and the caller passes the whole buffer again when the answer is NeedMore.
// Once the head is complete it is cut into lines, the request line is checked and decoded, and
// then each header is checked. The first fault ends the parse, and Error builds a fresh result, so
// no half-filled request is returned.
HeadParse Error(int status, std::string message) {
    HeadParse p;
    p.result = HeadParse::Result::Error;
    p.status = status;
    p.message = std::move(message);
    return p;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Clears `out` first, so it must not be the storage behind `in`. Each escape becomes one byte:
// "%2F" gives 2 * 16 + 15 = 47, a slash. A cut-off or non-hex escape fails, and `out` then holds
// only the part before it.
bool PercentDecode(std::string_view in, bool plusIsSpace, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            if (i + 2 >= in.size()) return false;
            int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (plusIsSpace && in[i] == '+') {
            out += ' ';
        } else {
            out += in[i];
        }
    }
    return true;
}

bool IsTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// The first match wins when a name is repeated. The pointer refers into this request and is valid
// only while its query list is unchanged.
const std::string* HttpRequest::Query(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return &v;
    }
    return nullptr;
}

HeadParse ParseRequestHead(std::string_view bytes, size_t maxHead) {
    size_t end = bytes.find("\r\n\r\n");
    size_t endLength = 4;
    // Bare line feeds may end the head too, and the earlier ending wins. With no CRLF ending `end`
    // is npos, the largest size_t, so any bare one found is smaller.
    if (size_t bare = bytes.find("\n\n"); bare != std::string_view::npos && bare < end) {
        end = bare;
        endLength = 2;
    }
    if (end == std::string_view::npos) {
        // Without this limit a client that never sends the blank line could make the caller buffer
        // without end.
        if (bytes.size() > maxHead) return Error(431, "request head too large");
        return {};
    }
    // Only the head and its blank line count here, not bytes that arrived after them.
    if (end + endLength > maxHead) return Error(431, "request head too large");

    std::vector<std::string_view> lines;
    std::string_view head = bytes.substr(0, end);
    // Using <= makes an empty head still yield one empty line, so lines.front() below is valid.
    for (size_t start = 0; start <= head.size();) {
        size_t nl = head.find('\n', start);
        std::string_view line =
            head.substr(start, nl == std::string_view::npos ? head.npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }

    HeadParse p;
    HttpRequest& r = p.request;
    std::string_view requestLine = lines.front();
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    // sp1 and sp2 are the first and last space, equal when there is only one. Extra spaces in
    // between end up in the target, where the check for control characters and blanks refuses
    // them.
    if (sp1 == std::string_view::npos || sp1 == sp2) return Error(400, "bad request line");
    std::string_view method = requestLine.substr(0, sp1);
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = requestLine.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) {
        return Error(400, "bad method");
    }
    // Exactly one digit may follow "HTTP/1.", so "HTTP/1.10" gets 505, as does "HTTP/2.0"; text
    // without "HTTP/" gets 400.
    if (!version.starts_with("HTTP/1.") || version.size() != 8 ||
        !std::isdigit(static_cast<unsigned char>(version[7]))) {
        if (version.starts_with("HTTP/")) return Error(505, "only HTTP/1.x is served");
        return Error(400, "bad request line");
    }
    r.minorVersion = version[7] - '0';
    if (target.empty() || target.front() != '/') return Error(400, "bad request target");
    for (char c : target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return Error(400, "bad request target");
    }
    r.method = method;
    size_t q = target.find('?');
    // The split at '?' comes before decoding, so "%3F" stays part of the path. A plus sign is kept
    // here and means a space only in the query.
    if (!PercentDecode(target.substr(0, q), false, r.path)) return Error(400, "bad escape in path");
    if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        while (!query.empty()) {
            size_t amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
            // Empty pairs, as in "a=1&&b", are skipped; "b" without an equals sign is stored with
            // an empty value.
            if (pair.empty()) continue;
            size_t eq = pair.find('=');
            std::string key, value;
            if (!PercentDecode(pair.substr(0, eq), true, key) ||
                !PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true,
                               value)) {
                return Error(400, "bad escape in query");
            }
            r.query.emplace_back(std::move(key), std::move(value));
        }
    }

    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return Error(400, "bad header line");
        std::string_view name = line.substr(0, colon);
        // A space is no token character, so a blank before the colon is refused, and so is a
        // continuation line that starts with one.
        if (!std::all_of(name.begin(), name.end(), IsTokenChar))
            return Error(400, "bad header name");
        std::string_view value = Trim(line.substr(colon + 1));
        for (char c : value) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
                return Error(400, "bad header value");
            }
        }
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // These tests need the lower-cased name, since header names ignore case. A Content-Length
        // of exactly "0" announces no body and passes.
        if (lower == "transfer-encoding") return Error(501, "request bodies are not accepted");
        if (lower == "content-length" && value != "0")
            return Error(413, "request bodies are not accepted");
        r.headers.emplace_back(std::move(lower), std::string(value));
    }
    p.result = HeadParse::Result::Done;
    return p;
}

} // namespace tessaly::meter::net
