// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/http_listen.h"

#include <arpa/inet.h>
#include <charconv>

namespace tessaly::meter::net {

// Parses and validates the listening address and port, then settles which source wins.
// ParseHttpOption splits the command line form and hands the halves to the same two parsers that
// serve the single values, so the rules agree. Failures come back as a message with an empty
// value, and ResolveHttpListen expects input that has already been parsed.
Parsed<uint16_t> ParseHttpPort(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range is checked on the wider type before the cast, so 65537 is refused instead of
    // wrapping to 1.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > 65535) {
        return {std::nullopt, "HTTP port must be a number from 1 to 65535: " + std::string(text)};
    }
    return {static_cast<uint16_t>(value), {}};
}

Parsed<std::string> ParseHttpAddress(std::string_view text) {
    std::string address(text);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    unsigned char buf[16];
    // A colon cannot occur in an IPv4 literal, so it alone picks the family; the 16-byte buffer
    // fits either result.
    bool v6 = address.find(':') != std::string::npos;
    if (!address.empty() && ::inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), buf) == 1) {
        return {address, {}};
    }
    return {std::nullopt, "HTTP address must be an IPv4 or IPv6 address: " + std::string(text)};
}

Parsed<HttpListen> ParseHttpOption(std::string_view text) {
    if (text == "off") return {HttpListen{false, {}, 0}, {}};
    // The last colon separates the port: "[::1]:9770" gives "[::1]" and "9770".
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return {std::nullopt, "--http takes ADDRESS:PORT or off: " + std::string(text)};
    }
    std::string_view host = text.substr(0, colon);
    // An IPv6 address needs its brackets here, or its last group would read as the port.
    if (host.find(':') != std::string_view::npos &&
        !(host.starts_with('[') && host.ends_with(']'))) {
        return {std::nullopt, "--http needs an IPv6 address in brackets: " + std::string(text)};
    }
    Parsed<std::string> address = ParseHttpAddress(host);
    if (!address.value) return {std::nullopt, address.error};
    Parsed<uint16_t> port = ParseHttpPort(text.substr(colon + 1));
    if (!port.value) return {std::nullopt, port.error};
    return {HttpListen{true, *address.value, *port.value}, {}};
}

HttpListen ResolveHttpListen(int meter, const std::optional<std::string>& fileAddress,
                             std::optional<uint16_t> filePort,
                             const std::optional<HttpListen>& option) {
    // The option replaces the whole setting, including `enabled`; it is not merged with the file's
    // address or port.
    if (option) return *option;
    HttpListen listen;
    if (fileAddress) listen.address = *fileAddress;
    // Address and port fall back separately. Meter 3 without a configured port gets 9770 + 3 - 1 =
    // 9772.
    listen.port = filePort ? *filePort : static_cast<uint16_t>(kFirstHttpPort + meter - 1);
    return listen;
}

} // namespace tessaly::meter::net
