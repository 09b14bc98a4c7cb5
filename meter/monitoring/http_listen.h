// SPDX-License-Identifier: Apache-2.0
// Where the HTTP status listens: `http_listen` / `http_port` from tessaly.conf, the
// `--http ADDRESS:PORT` or `--http off` option over them, and by default 127.0.0.1 on
// port 9770 for meter 1 up to 9777 for meter 8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::meter::net {

inline constexpr uint16_t kFirstHttpPort = 9770;

struct HttpListen {
    bool enabled = true;
    std::string address = "127.0.0.1"; // an IPv4 or IPv6 literal (no brackets)
    uint16_t port = kFirstHttpPort;
    bool operator==(const HttpListen&) const = default;
};

// A value and, when it is not valid, the message telling why (value empty then).
template <typename T> struct Parsed {
    std::optional<T> value;
    std::string error;
};

// "off", "ADDRESS:PORT", "[IPv6]:PORT"; the port 1 to 65535.
Parsed<HttpListen> ParseHttpOption(std::string_view text);
// The `http_listen` value: an IPv4 or IPv6 literal (brackets allowed for IPv6).
Parsed<std::string> ParseHttpAddress(std::string_view text);
// The `http_port` value: 1 to 65535.
Parsed<uint16_t> ParseHttpPort(std::string_view text);

// The option wins over the file's values, which win over the defaults for `meter` (1..8).
HttpListen ResolveHttpListen(int meter, const std::optional<std::string>& fileAddress,
                             std::optional<uint16_t> filePort,
                             const std::optional<HttpListen>& option);

} // namespace tessaly::meter::net
