// SPDX-License-Identifier: Apache-2.0
// The meters a wall shows: those of this host, each of which leaves its HTTP address in
// meter-N.http beside its number lock in the private runtime folder while it serves, and
// those of other hosts named by `wall = HOST:PORT` lines. No Qt, no sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::meter::net {

struct HostMeter {
    int meter = 0;
    std::string address; // as bound: "127.0.0.1", "0.0.0.0", "::"
    uint16_t port = 0;
    bool operator==(const HostMeter&) const = default;
};

struct WallPeer {
    std::string host; // a name, an IPv4 address or an IPv6 address in brackets
    uint16_t port = 0;
    bool operator==(const WallPeer&) const = default;
};

// "HOST:PORT": only what a browser can put into a URL's host unchanged. Null otherwise.
std::optional<WallPeer> ParseWallPeer(std::string_view text);

// The meter's address file, there from construction to destruction. An earlier run's
// (a meter that was killed) is replaced.
class HttpAddressFile {
public:
    HttpAddressFile(std::string folder, const HostMeter& self);
    ~HttpAddressFile();
    HttpAddressFile(const HttpAddressFile&) = delete;
    HttpAddressFile& operator=(const HttpAddressFile&) = delete;
    bool Written() const { return written_; }

private:
    std::string path_;
    bool written_ = false;
};

// The address files of meters 1 to 8 in `folder`, by number; malformed ones are left
// out. A meter that was killed leaves its file: the wall shows it as silent until a
// meter of that number serves again.
std::vector<HostMeter> ReadHostMeters(const std::string& folder);

// GET /meters: {"meter":N,"host":[{"meter":1,"address":"..","port":9770},..],
// "peers":[{"host":"..","port":9770},..]}
std::string MetersJson(int self, const std::vector<HostMeter>& host,
                       const std::vector<WallPeer>& peers);

} // namespace tessaly::meter::net
