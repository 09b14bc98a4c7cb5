// SPDX-License-Identifier: Apache-2.0
#include "platform/relay/relay_library.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/relay/relay_reports.h"

namespace tessaly::relay {

// Finds relay boards, real ones on the HID bus or a simulated one, and drives them through integer
// handles. Enumerate builds a DeviceList that the library keeps, Open matches a node of such a
// list to its board and stores a RelayDevice under a new handle, and SwitchChannel and GetStatus
// look that handle up and pass the call on. Enumerate and Open find nothing until Init has
// succeeded, and Exit drops all lists and handles. One mutex is held through each of these calls,
// device I/O included.
class RelayDevice {
public:
    virtual ~RelayDevice() = default;
    virtual int Switch(int channel, bool on) = 0;
    virtual int ReadStatus(unsigned& bits) = 0;
};

struct FoundBoard {
    enum class Kind { Hid, Sim } kind;
    std::string serial;
    std::string path;
    int channels;
};

// Owns the strings the public list points into; neither vector changes after
// construction, so the pointers stay valid for the list's lifetime.
class DeviceList {
public:
    explicit DeviceList(std::vector<FoundBoard> boards)
        : boards_(std::move(boards)), nodes_(boards_.size()) {
        for (std::size_t i = 0; i < boards_.size(); ++i) {
            nodes_[i].serial = boards_[i].serial.c_str();
            nodes_[i].path = boards_[i].path.c_str();
            nodes_[i].channels = boards_[i].channels;
            nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    UsbRelayDeviceInfo* Head() { return nodes_.data(); }
    // Matches by address, not by content, so a copy of a node is not found. Nodes and boards share
    // an index, so node 1 leads to board 1.
    const FoundBoard* Find(const UsbRelayDeviceInfo* node) const {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (&nodes_[i] == node) return &boards_[i];
        }
        return nullptr;
    }

private:
    // Must stay declared before nodes_, whose size is taken from it during construction.
    std::vector<FoundBoard> boards_;
    std::vector<UsbRelayDeviceInfo> nodes_;
};

namespace {

// The zeroed buffer asks for report id 0. A negative count is turned away before the cast, which
// would make it a huge size; a short one, say 8 bytes, is left for DecodeStatusReport to reject.
std::optional<StatusReport> ReadStatusReport(HidPort& port) {
    Report report{};
    const int got = port.GetFeatureReport(report);
    if (got < 0) return std::nullopt;
    return DecodeStatusReport(std::span(report).first(static_cast<std::size_t>(got)));
}

class HidRelayDevice final : public RelayDevice {
public:
    HidRelayDevice(std::unique_ptr<HidPort> port, int channels)
        : port_(std::move(port)), channels_(channels) {}

    int Switch(int channel, bool on) override {
        // Has to come before the cast to a byte, which would turn channel 257 into channel 1.
        if (channel < 1 || channel > channels_) return -1;
        const Report report = EncodeSwitchReport(static_cast<std::uint8_t>(channel), on);
        return port_->SendFeatureReport(report) < 0 ? -1 : 0;
    }
    int ReadStatus(unsigned& bits) override {
        const auto status = ReadStatusReport(*port_);
        if (!status) return -1;
        bits = status->channelBits & ChannelMask(channels_);
        return 0;
    }

private:
    std::unique_ptr<HidPort> port_;
    int channels_;
};

class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    ~FdCloser() { ::close(fd_); }

private:
    int fd_;
};

// One open-append-close per line, so a reader sees each switch at once and the
// file may be moved or removed between switches.
void AppendLine(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    FdCloser closer(fd);
    std::size_t done = 0;
    // write may take only part of the line, so the loop goes on from the first unwritten byte.
    // EINTR is retried; any other failure drops the rest.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

class SimRelayDevice final : public RelayDevice {
public:
    // bits refers to the library's entry for this path, not to a copy, so handles opened on the
    // same path share one relay state.
    SimRelayDevice(std::string path, std::uint8_t& bits) : path_(std::move(path)), bits_(bits) {}

    // The relay follows even when the log cannot be written: the log only watches it.
    int Switch(int channel, bool on) override {
        if (channel < 1 || channel > kSimChannels) return -1;
        // Channel 2 gives 0b10: on turns 0b01 into 0b11, off turns 0b11 back into 0b01.
        const auto bit = static_cast<std::uint8_t>(1u << (channel - 1));
        bits_ = on ? (bits_ | bit) : (bits_ & ~bit);
        AppendLine(path_, std::to_string(channel) + (on ? " on\n" : " off\n"));
        return 0;
    }
    int ReadStatus(unsigned& bits) override {
        bits = bits_;
        return 0;
    }

private:
    std::string path_;
    std::uint8_t& bits_;
};

} // namespace

RelayLibrary::RelayLibrary(std::unique_ptr<HidBus> bus) : bus_(std::move(bus)) {}

RelayLibrary::~RelayLibrary() = default;

// Calls are not counted: once ready, further ones return 0 without touching the bus, and one Exit
// undoes them all. After a failure ready_ stays false, so Init can be tried again.
int RelayLibrary::Init() {
    std::lock_guard lock(mutex_);
    if (ready_) return 0;
    const int rc = bus_->Init();
    if (rc != 0) return rc;
    ready_ = true;
    return 0;
}

void RelayLibrary::Exit() {
    std::lock_guard lock(mutex_);
    // Open ports must close before the bus shuts down, so devices go first. simBits_ is kept, so
    // simulated relays hold their state through Exit and a new Init.
    devices_.clear();
    lists_.clear();
    if (ready_) bus_->Exit();
    ready_ = false;
}

std::vector<FoundBoard> RelayLibrary::FindHidBoards() {
    std::vector<FoundBoard> found;
    for (const HidCandidate& candidate : bus_->Enumerate(kRelayVendorId, kRelayProductId)) {
        const auto channels = ChannelCountFromProduct(candidate.product);
        // Checked before opening, so a device with the same ids but another product name is never
        // opened.
        if (!channels) continue;
        // The serial is only in the status report; a board that cannot be read
        // (no access, unplugged meanwhile) is of no use, so it is not listed.
        const auto port = bus_->Open(candidate.path);
        if (!port) continue;
        const auto status = ReadStatusReport(*port);
        if (!status) continue;
        found.push_back({FoundBoard::Kind::Hid, status->serial, candidate.path, *channels});
    }
    // A stable order, so "the first board" is the same one every time.
    std::sort(found.begin(), found.end(),
              [](const FoundBoard& a, const FoundBoard& b) { return a.path < b.path; });
    // Paths compare as text, so /dev/hidraw10 comes before /dev/hidraw2.
    return found;
}

UsbRelayDeviceInfo* RelayLibrary::Enumerate() {
    std::lock_guard lock(mutex_);
    if (!ready_) return nullptr;
    std::vector<FoundBoard> found;
    // Read on every call, so the choice can change between enumerations; an empty value counts as
    // unset.
    const char* simPath = std::getenv(kSimEnvVar);
    if (simPath != nullptr && *simPath != '\0') {
        found.push_back({FoundBoard::Kind::Sim, kSimSerial, simPath, kSimChannels});
    } else {
        found = FindHidBoards();
    }
    if (found.empty()) return nullptr;
    lists_.push_back(std::make_unique<DeviceList>(std::move(found)));
    return lists_.back()->Head();
}

void RelayLibrary::FreeEnumerate(UsbRelayDeviceInfo* list) {
    std::lock_guard lock(mutex_);
    // Only the head that Enumerate returned matches; null or an inner node removes nothing.
    std::erase_if(lists_, [list](const auto& held) { return held->Head() == list; });
}

std::unique_ptr<RelayDevice> RelayLibrary::OpenFound(const FoundBoard& found) {
    if (found.kind == FoundBoard::Kind::Sim) {
        // operator[] creates a zero entry for a new path, so its relays start off. Map entries do
        // not move on later inserts, so the reference the device holds stays valid.
        return std::make_unique<SimRelayDevice>(found.path, simBits_[found.path]);
    }
    auto port = bus_->Open(found.path);
    if (!port) return nullptr;
    return std::make_unique<HidRelayDevice>(std::move(port), found.channels);
}

// Hands out 1, 2, 3 and so on, and after INT_MAX starts at 1 again, passing over handles still
// open. 0 is never returned, since Open uses it for failure.
int RelayLibrary::NextHandle() {
    while (nextHandle_ <= 0 || devices_.contains(nextHandle_)) {
        nextHandle_ = nextHandle_ == INT_MAX ? 1 : nextHandle_ + 1;
    }
    const int handle = nextHandle_;
    nextHandle_ = nextHandle_ == INT_MAX ? 1 : nextHandle_ + 1;
    return handle;
}

int RelayLibrary::Open(const UsbRelayDeviceInfo* device) {
    std::lock_guard lock(mutex_);
    if (!ready_ || device == nullptr) return 0;
    // Only nodes of a list this library still holds are trusted.
    const FoundBoard* found = nullptr;
    for (const auto& list : lists_) {
        if ((found = list->Find(device)) != nullptr) break;
    }
    if (found == nullptr) return 0;
    auto opened = OpenFound(*found);
    if (!opened) return 0;
    const int handle = NextHandle();
    devices_.emplace(handle, std::move(opened));
    return handle;
}

void RelayLibrary::Close(int handle) {
    std::lock_guard lock(mutex_);
    devices_.erase(handle);
}

int RelayLibrary::SwitchChannel(int handle, int channel, bool on) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(handle);
    if (it == devices_.end()) return -1;
    return it->second->Switch(channel, on);
}

int RelayLibrary::GetStatus(int handle, unsigned* status) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(handle);
    if (it == devices_.end() || status == nullptr) return -1;
    unsigned bits = 0;
    const int rc = it->second->ReadStatus(bits);
    if (rc == 0) *status = bits;
    return rc;
}

RelayLibrary& ProcessRelayLibrary() {
    // C++ runs this initialisation once, on the first call, even when threads race for it.
    static RelayLibrary library(MakeHidapiBus());
    return library;
}

} // namespace tessaly::relay
