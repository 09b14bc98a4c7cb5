// SPDX-License-Identifier: Apache-2.0
// The local one-to-all message bus: programs of one user on one machine post a message
// name and two integers to each other, fire and forget. Every program owns one Unix
// datagram socket in a private per-user folder; a post goes to every socket there, the
// poster's own included.
//
// Datagram layout (all of it, nothing before or after):
//   bytes 0..7      "TSLYBUS1"
//   byte  8         n, the name's length, 1..kMaxBusNameBytes
//   bytes 9..8+n    the name, printable ASCII (0x20..0x7E)
//   next 8 bytes    w, two's complement, little-endian
//   next 8 bytes    l, two's complement, little-endian
// Anything else is not a bus message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::bus {

inline constexpr size_t kMaxBusNameBytes = 64;

struct BusMessage {
    std::string name;
    int64_t w = 0;
    int64_t l = 0;
    bool operator==(const BusMessage&) const = default;
};

// $XDG_RUNTIME_DIR/NAME, else /tmp/NAME-UID; created 0700 when missing. Empty when no
// safe folder can be had (not ours, a link, not a folder, open to others).
std::string PrivateRuntimeFolder(std::string_view name);

// PrivateRuntimeFolder("tessaly-bus").
std::string BusFolder();

// Empty when the name cannot be carried (empty, too long, not printable ASCII).
std::string EncodeBusMessage(std::string_view name, int64_t w, int64_t l);
std::optional<BusMessage> DecodeBusMessage(std::string_view datagram);

class BusEndpoint {
public:
    // Null when there is no safe folder or the socket cannot be made.
    static std::unique_ptr<BusEndpoint> Open();
    ~BusEndpoint();
    BusEndpoint(const BusEndpoint&) = delete;
    BusEndpoint& operator=(const BusEndpoint&) = delete;

    // Readable while a datagram is pending; for the window thread's notifier.
    int Fd() const { return fd_; }
    // This endpoint's socket file.
    const std::string& Path() const { return path_; }

    // Sends to every endpoint in the folder without ever blocking. A receiver whose queue
    // is full (the system keeps net.unix.max_dgram_qlen unread datagrams, often 10) loses
    // this message. Sockets nobody listens on any more are removed. A name that cannot
    // be carried is not sent.
    void Post(std::string_view name, int64_t w, int64_t l);

    // One pending message, or nullopt when none is ready. Malformed datagrams and those
    // from other users are skipped. After many skipped datagrams in a row it may return
    // nullopt with more pending; Fd() then stays readable, so the notifier fires again.
    std::optional<BusMessage> Receive();

private:
    BusEndpoint(int fd, std::string folder, std::string path);
    int fd_;
    std::string folder_;
    std::string path_;
};

} // namespace tessaly::bus
