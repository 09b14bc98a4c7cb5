// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/lan_discovery.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>

#include "platform/ndi/runtime_config.h"

namespace tessaly::ndi {
namespace {

// Longest text accepted, in bytes. Receive buffers hold one byte more, so a longer datagram
// arrives as 1401 bytes and is rejected instead of passing as a truncated but valid one.
constexpr size_t kMaxDatagram = 1400;
// Bounds each table of heard names. When it is full, new names are ignored but known ones are
// still refreshed.
constexpr size_t kMaxHeard = 1024;
constexpr const char* kPrefix = "TNDI1 ";

// Accepts plain decimal digits from 1 to 65535, with no sign or spaces. The five-character cap
// keeps n at 99999 or less, so it cannot overflow, and *port is written only on success.
bool ParsePort(const std::string& text, int* port) {
    if (text.empty() || text.size() > 5) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    *port = n;
    return true;
}

} // namespace

std::optional<LanDatagram> ParseLanDatagram(const char* data, size_t size) {
    std::string text(data, size);
    if (size > kMaxDatagram || !text.starts_with(kPrefix)) return std::nullopt;
    text.erase(0, std::strlen(kPrefix));
    // The question must match exactly; with anything after it, the text falls through to the
    // rejection below.
    if (text == "QUERY") return LanDatagram{LanDatagram::Kind::Query, 0, {}};
    LanDatagram d{LanDatagram::Kind::Announce, 0, {}};
    if (text.starts_with("ANNOUNCE ")) {
        text.erase(0, 9);
    } else if (text.starts_with("BYE ")) {
        d.kind = LanDatagram::Kind::Bye;
        text.erase(0, 4);
    } else {
        return std::nullopt;
    }
    // Only the first space separates the fields, so names may contain spaces: "5961 HOST (Cam 1)"
    // gives port 5961 and the name "HOST (Cam 1)".
    auto space = text.find(' ');
    if (space == std::string::npos || !ParsePort(text.substr(0, space), &d.port))
        return std::nullopt;
    d.fullName = text.substr(space + 1);
    // Finders hand names out as C strings, where an embedded NUL would cut the name short.
    if (d.fullName.empty() || d.fullName.find('\0') != std::string::npos) return std::nullopt;
    return d;
}

// The inverse of ParseLanDatagram. It doesn't enforce kMaxDatagram, so callers check the length
// before sending.
std::string FormatLanDatagram(const LanDatagram& d) {
    switch (d.kind) {
    case LanDatagram::Kind::Query:
        return std::string(kPrefix) + "QUERY";
    case LanDatagram::Kind::Announce:
        return std::string(kPrefix) + "ANNOUNCE " + std::to_string(d.port) + " " + d.fullName;
    case LanDatagram::Kind::Bye:
        return std::string(kPrefix) + "BYE " + std::to_string(d.port) + " " + d.fullName;
    }
    return {};
}

std::shared_ptr<LanDiscovery> LanDiscovery::Acquire() {
    if (!CurrentConfig().lanDiscovery) return nullptr;
    static std::mutex mutex;
    // A weak reference lets the service end with its last user; a later call starts a new one. The
    // mutex stays held through Start, so two simultaneous first callers share one service. A
    // failed start is not remembered, and the next call tries again.
    static std::weak_ptr<LanDiscovery> current;
    std::lock_guard lock(mutex);
    if (auto service = current.lock()) return service;
    std::shared_ptr<LanDiscovery> service(new LanDiscovery());
    if (!service->Start()) return nullptr;
    current = service;
    return service;
}

bool LanDiscovery::Start() {
    const RuntimeConfig& config = CurrentConfig();
    interval_ = std::chrono::milliseconds(config.announceIntervalMs);
    group_.sin_family = AF_INET;
    group_.sin_port = htons(uint16_t(config.discoveryPort));
    if (inet_pton(AF_INET, config.multicastGroup.c_str(), &group_.sin_addr) != 1) return false;

    socket_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_.Valid() || !waker_.Valid()) return false;
    // Both options must be set before bind, so that several processes on this machine can share
    // the discovery port.
    int one = 1;
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = group_.sin_port;
    // Binding to every address, not just the group, lets this one socket take both multicast
    // announcements and unicast questions.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return false;
    // A TTL of 1 keeps announcements from being routed beyond the local network; loopback lets
    // listeners on this same machine hear them.
    unsigned char ttl = 1, loop = 1;
    ::setsockopt(socket_.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(socket_.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST) ||
                (i->ifa_flags & IFF_LOOPBACK))
                continue;
            std::string name = i->ifa_name;
            // An empty configured list means every suitable interface.
            if (!config.interfaces.empty() &&
                std::find(config.interfaces.begin(), config.interfaces.end(), name) ==
                    config.interfaces.end())
                continue;
            in_addr addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
            ip_mreq join{};
            join.imr_multiaddr = group_.sin_addr;
            join.imr_interface = addr;
            ::setsockopt(socket_.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
            // Recorded whatever the join returned, since Announce uses this list for sending. An
            // interface with several IPv4 addresses appears once for each.
            interfaces_.emplace_back(name, addr);
        }
        ::freeifaddrs(list);
    }
    // Started last: Run reads group_, interval_ and interfaces_ without the lock, so they must be
    // complete and stay unchanged from here on.
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The flag is set before the wake, so that Run, once out of poll, sees it and ends. Joining here
// keeps the thread from outliving the members it uses. After a failed Start there is no thread to
// join.
LanDiscovery::~LanDiscovery() {
    stop_ = true;
    waker_.Wake();
    if (thread_.joinable()) thread_.join();
}

// Listing the sender makes Run repeat the announcement; the immediate one spares listeners a wait
// of up to one interval.
void LanDiscovery::AddLocalSender(const std::string& fullName, int port) {
    {
        std::lock_guard lock(mutex_);
        local_.emplace_back(fullName, port);
    }
    Announce({LanDatagram::Kind::Announce, port, fullName});
}

void LanDiscovery::RemoveLocalSender(const std::string& fullName, int port) {
    {
        std::lock_guard lock(mutex_);
        // Name and port must both match. Removal comes before the goodbye, so copies of the list
        // that Run takes later no longer announce this sender.
        std::erase(local_, std::make_pair(fullName, port));
    }
    Announce({LanDatagram::Kind::Bye, port, fullName});
}

std::vector<RegistryEntry> LanDiscovery::Sources() {
    std::lock_guard lock(mutex_);
    std::vector<RegistryEntry> result;
    auto now = Clock::now();
    // Expiry is checked here too, because Run purges the table only once per interval.
    for (const auto& [name, heard] : heard_)
        if (heard.expires > now) result.push_back({name, heard.address});
    return result;
}

void LanDiscovery::Announce(const LanDatagram& d) {
    std::string text = FormatLanDatagram(d);
    if (text.size() > kMaxDatagram) return; // listeners would drop it anyway
    // A multicast datagram leaves by one interface, so the outgoing interface is selected before
    // each send. Send errors are ignored: announcements are repeated, and a lost goodbye is
    // covered by expiry at the listener.
    for (const auto& [name, addr] : interfaces_) {
        ::setsockopt(socket_.Get(), IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof addr);
        ::sendto(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&group_), sizeof group_);
    }
}

void LanDiscovery::Answer(const sockaddr_in& asker) {
    // Every sender of this user on this machine, not only this process's.
    for (const auto& entry : ScanRegistry()) {
        // Only the port is sent, taken after the last colon; the asker combines it with the
        // address the answer came from. Entries without a usable port are skipped.
        auto colon = entry.address.rfind(':');
        int port = 0;
        if (colon == std::string::npos || !ParsePort(entry.address.substr(colon + 1), &port))
            continue;
        std::string text = FormatLanDatagram({LanDatagram::Kind::Announce, port, entry.fullName});
        if (text.size() > kMaxDatagram) continue;
        ::sendto(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&asker), sizeof asker);
    }
}

void LanDiscovery::Receive() {
    char buffer[kMaxDatagram + 1];
    // The socket is non-blocking, so the loop normally ends when it is empty. The cap of 256
    // returns control to Run under heavy traffic, so announcements and stopping aren't held up;
    // poll reports whatever is left at once.
    for (int i = 0; i < 256; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(socket_.Get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        auto d = ParseLanDatagram(buffer, size_t(n));
        if (!d) continue;
        if (d->kind == LanDatagram::Kind::Query) {
            Answer(from);
            continue;
        }
        // The source's address is the datagram's sender IP with the announced port in place of the
        // UDP one.
        from.sin_port = htons(uint16_t(d->port));
        std::lock_guard lock(mutex_);
        if (d->kind == LanDatagram::Kind::Bye) {
            heard_.erase(d->fullName);
        } else if (heard_.size() < kMaxHeard || heard_.count(d->fullName)) {
            // With a 1000 ms interval an entry lives 3500 ms, so two lost announcements in a row
            // don't remove a source: the one at 3000 ms still renews it.
            heard_[d->fullName] = {FormatHostPort(from),
                                   Clock::now() + 3 * interval_ + std::chrono::milliseconds(500)};
        }
    }
}

void LanDiscovery::Run() {
    // Due at once, so the first pass announces without waiting an interval.
    auto nextAnnounce = Clock::now();
    while (!stop_) {
        auto now = Clock::now();
        if (now >= nextAnnounce) {
            std::vector<std::pair<std::string, int>> local;
            {
                std::lock_guard lock(mutex_);
                // Copied so that the sends below run without holding the lock.
                local = local_;
                std::erase_if(heard_, [&](const auto& kv) { return kv.second.expires <= now; });
            }
            for (const auto& [name, port] : local)
                Announce({LanDatagram::Kind::Announce, port, name});
            nextAnnounce = now + interval_;
        }
        int timeout =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(nextAnnounce - now).count());
        pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {waker_.Fd(), POLLIN, 0}};
        // Less than a millisecond left truncates to 0, which would make poll return immediately
        // and spin, hence the minimum of 1. On a timeout or an interrupted call, the loop goes
        // back to check stop_ and the schedule.
        if (::poll(fds, 2, std::max(timeout, 1)) <= 0) continue;
        if (fds[1].revents) waker_.Drain();
        if (fds[0].revents & POLLIN) Receive();
    }
}

// Takes a comma-separated list, trims blanks and skips entries that don't parse. With no usable
// host no socket is opened, so Active() is false and Tick does nothing.
UnicastQuery::UnicastQuery(const std::string& extraIps) {
    std::istringstream list(extraIps);
    std::string host;
    const int port = CurrentConfig().discoveryPort;
    while (std::getline(list, host, ',')) {
        host.erase(0, host.find_first_not_of(" \t"));
        // For an all-blank entry the search gives npos, and adding 1 wraps to 0, so the erase is
        // valid on the emptied string.
        host.erase(host.find_last_not_of(" \t") + 1);
        sockaddr_in addr{};
        if (!host.empty() && ParseHostPort(host + ":" + std::to_string(port), &addr))
            targets_.push_back(addr);
    }
    if (!targets_.empty())
        socket_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

void UnicastQuery::Tick() {
    // The finder calls this on every pass, about every 200 ms or sooner, but questions go out at
    // most once a second. nextQuery_ starts at the clock's epoch, so the first call sends
    // immediately.
    if (!Active() || Clock::now() < nextQuery_) return;
    std::string text = FormatLanDatagram({LanDatagram::Kind::Query, 0, {}});
    for (const auto& target : targets_)
        ::sendto(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&target), sizeof target);
    nextQuery_ = Clock::now() + std::chrono::seconds(1);
}

// Needs no mutex: heard_ is touched only by the finder's thread, apart from one Sources call made
// before that thread starts.
void UnicastQuery::Receive() {
    char buffer[kMaxDatagram + 1];
    for (int i = 0; i < 256; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(socket_.Get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        // Only the hosts we asked may add sources.
        bool asked = false;
        for (const auto& t : targets_)
            asked |= t.sin_addr.s_addr == from.sin_addr.s_addr;
        auto d = ParseLanDatagram(buffer, size_t(n));
        // Goodbyes are ignored here; a source that stops answering leaves by expiry.
        if (!asked || !d || d->kind != LanDatagram::Kind::Announce) continue;
        if (heard_.size() >= kMaxHeard && !heard_.count(d->fullName)) continue;
        from.sin_port = htons(uint16_t(d->port));
        // With a question each second, 3500 ms tolerates two unanswered rounds in a row.
        heard_[d->fullName] = {FormatHostPort(from),
                               Clock::now() + std::chrono::milliseconds(3500)};
    }
}

std::vector<RegistryEntry> UnicastQuery::Sources() {
    std::vector<RegistryEntry> result;
    auto now = Clock::now();
    // The only place this table is purged, so expired names keep counting towards kMaxHeard until
    // the next call.
    std::erase_if(heard_, [&](const auto& kv) { return kv.second.second <= now; });
    for (const auto& [name, heard] : heard_)
        result.push_back({name, heard.first});
    return result;
}

} // namespace tessaly::ndi
