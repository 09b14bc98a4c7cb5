// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/http_allow.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>

namespace tessaly::meter::net {

namespace {

// Reads allowed networks from text and decides whether a peer address may connect. FromLines
// splits each value into words and stores what ParseCidr accepts; Permits later compares a peer
// with that list. Both sides go through ParseAddress, so networks and peers share one form:
// address bytes in network order, with the twelve bytes after an IPv4 address left zero. A freshly
// parsed address has the full prefix of its family, 32 or 128, which ParseCidr narrows.
std::optional<Cidr> ParseAddress(const std::string& text) {
    Cidr c;
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(c.bytes.data(), &v4, 4);
        c.prefix = 32;
        return c;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        c.v6 = true;
        std::memcpy(c.bytes.data(), &v6, 16);
        c.prefix = 128;
        return c;
    }
    return std::nullopt;
}

bool SameNetwork(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int prefix) {
    const int whole = prefix / 8;
    if (std::memcmp(a.data(), b.data(), size_t(whole)) != 0) return false;
    const int rest = prefix % 8;
    // Must come before the masked compare: a prefix of 128 makes `whole` 16, one past the end of
    // the array.
    if (rest == 0) return true;
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (a[size_t(whole)] & mask) == (b[size_t(whole)] & mask);
}

bool IsLoopback(const Cidr& peer) {
    if (!peer.v6) return peer.bytes[0] == 127;
    static const std::array<uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return peer.bytes == one;
}

} // namespace

std::optional<Cidr> ParseCidr(std::string_view text) {
    const size_t slash = text.find('/');
    std::optional<Cidr> c = ParseAddress(std::string(text.substr(0, slash)));
    if (!c) return std::nullopt;
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        int prefix = -1;
        auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        // c->prefix still holds the family's full length here, so /33 is refused for IPv4 but
        // accepted for IPv6.
        if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || prefix < 0 ||
            prefix > c->prefix)
            return std::nullopt;
        c->prefix = prefix;
    }
    // Host bits set: "10.1.2.3/8" is more likely a typo than a wish for all of 10/8.
    std::array<uint8_t, 16> network{};
    for (int bit = 0; bit < c->prefix; ++bit)
        network[size_t(bit / 8)] |= uint8_t(c->bytes[size_t(bit / 8)] & (0x80 >> (bit % 8)));
    if (network != c->bytes) return std::nullopt;
    return c;
}

HttpAllow HttpAllow::FromLines(const std::vector<std::string>& values,
                               std::vector<std::string>* errors) {
    HttpAllow allow;
    for (const std::string& value : values) {
        // Set before any word is parsed, so a value that is empty or wholly malformed still
        // restricts access.
        allow.restricted_ = true;
        size_t i = 0;
        while (i < value.size()) {
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ','))
                ++i;
            size_t end = i;
            while (end < value.size() && value[end] != ' ' && value[end] != '\t' &&
                   value[end] != ',')
                ++end;
            if (end == i) break;
            const std::string_view word = std::string_view(value).substr(i, end - i);
            if (std::optional<Cidr> c = ParseCidr(word))
                allow.networks_.push_back(*c);
            else if (errors)
                errors->push_back("http_allow: not a network: " + std::string(word));
            i = end;
        }
    }
    return allow;
}

bool HttpAllow::Permits(std::string_view address) const {
    if (!restricted_) return true;
    const std::optional<Cidr> peer = ParseAddress(std::string(address));
    if (!peer) return false;
    if (IsLoopback(*peer)) return true;
    // The family has to match too, as an IPv4 network's leading bytes can equal those of an
    // unrelated IPv6 address.
    for (const Cidr& n : networks_)
        if (n.v6 == peer->v6 && SameNetwork(n.bytes, peer->bytes, n.prefix)) return true;
    return false;
}

} // namespace tessaly::meter::net
