// SPDX-License-Identifier: Apache-2.0
// `http_allow = CIDR ...`: the networks whose hosts may use the HTTP status when it
// listens beyond loopback. Loopback peers are always let in (the host's own wall, its
// checks); without the key every peer is. No Qt, no sockets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::meter::net {

struct Cidr {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{}; // IPv4 in the first four
    int prefix = 0;
    bool operator==(const Cidr&) const = default;
};

// "10.0.0.0/8", "2001:db8::/32"; a bare address is one host. Null when malformed or
// when bits are set beyond the prefix (a typo there would let in other hosts).
std::optional<Cidr> ParseCidr(std::string_view text);

class HttpAllow {
public:
    // Everyone (no http_allow line).
    HttpAllow() = default;
    // From the values of every http_allow line: networks separated by blanks or commas.
    // Malformed ones are named in `errors`; the rest still count, and when none is left
    // only loopback gets in: a fault in the list never opens the server to all.
    static HttpAllow FromLines(const std::vector<std::string>& values,
                               std::vector<std::string>* errors);

    // `address` as inet_ntop writes it (IPv4 or IPv6 text).
    bool Permits(std::string_view address) const;
    bool Restricted() const { return restricted_; }
    const std::vector<Cidr>& Networks() const { return networks_; }
    bool operator==(const HttpAllow&) const = default;

private:
    bool restricted_ = false;
    std::vector<Cidr> networks_;
};

} // namespace tessaly::meter::net
