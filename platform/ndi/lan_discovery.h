// SPDX-License-Identifier: Apache-2.0
// Discovery across a LAN: senders announce themselves by UDP multicast and answer
// unicast queries; listeners keep a table of what they heard. Only runs when the
// runtime configuration turns it on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/registry.h"
#include "platform/ndi/unique_fd.h"

namespace tessaly::ndi {

// Datagram texts, one per source: "TNDI1 ANNOUNCE <port> <full name>",
// "TNDI1 BYE <port> <full name>", and the question "TNDI1 QUERY".
struct LanDatagram {
    enum class Kind { Announce, Bye, Query } kind;
    int port = 0;
    std::string fullName;
};
std::optional<LanDatagram> ParseLanDatagram(const char* data, size_t size);
std::string FormatLanDatagram(const LanDatagram& d);

class LanDiscovery {
public:
    // The process's service, started on first use; nullptr when LAN discovery is off or
    // its socket cannot be set up.
    static std::shared_ptr<LanDiscovery> Acquire();
    ~LanDiscovery();

    void AddLocalSender(const std::string& fullName, int port);
    void RemoveLocalSender(const std::string& fullName, int port);
    // Sources heard and not yet expired.
    std::vector<RegistryEntry> Sources();

    LanDiscovery(const LanDiscovery&) = delete;
    LanDiscovery& operator=(const LanDiscovery&) = delete;

private:
    LanDiscovery() = default;
    bool Start();
    void Run();
    void Announce(const LanDatagram& d);
    void Answer(const sockaddr_in& asker);
    void Receive();

    using Clock = std::chrono::steady_clock;
    struct Heard {
        std::string address;
        Clock::time_point expires;
    };
    UniqueFd socket_;
    Waker waker_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, Heard> heard_;
    std::vector<std::pair<std::string, int>> local_;
    std::vector<std::pair<std::string, in_addr>> interfaces_;
    sockaddr_in group_{};
    std::chrono::milliseconds interval_{1000};
};

// Asks hosts by unicast for their sources; owned by one finder.
class UnicastQuery {
public:
    explicit UnicastQuery(const std::string& extraIps);
    bool Active() const { return socket_.Valid() && !targets_.empty(); }
    int Fd() const { return socket_.Get(); }
    // Sends the question to every host when due.
    void Tick();
    void Receive();
    std::vector<RegistryEntry> Sources();

private:
    using Clock = std::chrono::steady_clock;
    UniqueFd socket_;
    std::vector<sockaddr_in> targets_;
    Clock::time_point nextQuery_{};
    std::map<std::string, std::pair<std::string, Clock::time_point>> heard_;
};

} // namespace tessaly::ndi
