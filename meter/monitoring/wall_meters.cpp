// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/wall_meters.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include "meter/monitoring/json_writer.h"

namespace tessaly::meter::net {

namespace {

// Finds the meters a wall can show and writes them as JSON. While a meter serves, its
// HttpAddressFile keeps one line, "ADDRESS PORT", in the shared folder; ReadHostMeters looks for
// the same file names and checks every line anew, as a file may be stale or malformed.
// ParseWallPeer checks peers given as text, and MetersJson joins both lists. This limit binds
// writer and reader alike: a file with a higher number would never be read.
constexpr int kMeters = 8;

std::string FilePath(const std::string& folder, int meter) {
    return folder + "/meter-" + std::to_string(meter) + ".http";
}

// from_chars takes no sign or leading blank for an unsigned value and stops at the first other
// character, so "9770x" fails the end check. 65536 parses but fails the range; the cast then loses
// nothing.
std::optional<uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > 65535)
        return std::nullopt;
    return uint16_t(value);
}

bool IsAddress(const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The ranges are spelled out so that the locale has no say. Colons, slashes, quotes, @ and
// brackets all fail, while an IPv4 address passes as a name.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.'))
            return false;
    return true;
}

} // namespace

std::optional<WallPeer> ParseWallPeer(std::string_view text) {
    // The last colon splits off the port. For 2001:db8::5:9770 that leaves the host 2001:db8::5,
    // whose colons IsHostName refuses.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<uint16_t> port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        std::string inner(host.substr(1, host.size() - 2));
        in6_addr v6{};
        if (::inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return std::nullopt;
        return WallPeer{std::string(host), *port};
    }
    if (!IsHostName(host)) return std::nullopt;
    return WallPeer{std::string(host), *port};
}

HttpAddressFile::HttpAddressFile(std::string folder, const HostMeter& self) {
    // On any failure the constructor just returns with written_ false; Written() is the only sign
    // of it.
    if (folder.empty() || self.meter < 1 || self.meter > kMeters) return;
    path_ = FilePath(folder, self.meter);
    // Written whole under another name and renamed: a reader never sees half a line.
    const std::string temporary = path_ + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string line = self.address + " " + std::to_string(self.port) + "\n";
    const bool whole = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    written_ = whole && ::rename(temporary.c_str(), path_.c_str()) == 0;
    if (!written_) ::unlink(temporary.c_str());
}

HttpAddressFile::~HttpAddressFile() {
    // An object that never put its file in place must not remove one that another run left under
    // that name.
    if (written_) ::unlink(path_.c_str());
}

std::vector<HostMeter> ReadHostMeters(const std::string& folder) {
    std::vector<HostMeter> meters;
    if (folder.empty()) return meters;
    for (int n = 1; n <= kMeters; ++n) {
        const int fd = ::open(FilePath(folder, n).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        char buffer[128];
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        // A full buffer may mean a longer file that was cut off, so 128 bytes or more are refused.
        if (size <= 0 || size == ssize_t(sizeof buffer)) continue;
        std::string_view text(buffer, size_t(size));
        if (text.back() != '\n') continue;
        text.remove_suffix(1);
        const size_t blank = text.find(' ');
        if (blank == std::string_view::npos) continue;
        std::string address(text.substr(0, blank));
        // Only the first blank splits; a second one ends up in the port text and fails there.
        const std::optional<uint16_t> port = ParsePort(text.substr(blank + 1));
        if (!port || !IsAddress(address)) continue;
        meters.push_back({n, std::move(address), *port});
    }
    return meters;
}

std::string MetersJson(int self, const std::vector<HostMeter>& host,
                       const std::vector<WallPeer>& peers) {
    std::string hostList = "[";
    for (const HostMeter& m : host) {
        // The list starts as "[", so a size above 1 means an entry is already there and needs a
        // comma after it.
        if (hostList.size() > 1) hostList += ',';
        hostList += JsonWriter()
                        .Int("meter", m.meter)
                        .Str("address", m.address)
                        .Int("port", m.port)
                        .Finish();
    }
    hostList += ']';
    std::string peerList = "[";
    for (const WallPeer& p : peers) {
        if (peerList.size() > 1) peerList += ',';
        peerList += JsonWriter().Str("host", p.host).Int("port", p.port).Finish();
    }
    peerList += ']';
    return JsonWriter().Int("meter", self).Raw("host", hostList).Raw("peers", peerList).Finish();
}

} // namespace tessaly::meter::net
