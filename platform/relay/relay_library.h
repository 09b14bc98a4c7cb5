// SPDX-License-Identifier: Apache-2.0
// The relay library behind the C functions of usb_relay.h, as a class so tests can
// give it a fake HID bus and a private instance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/relay/hid_transport.h"
#include "platform/relay/usb_relay.h"

namespace tessaly::relay {

// Names the simulation file; when set, enumerate finds only the simulated board.
inline constexpr const char* kSimEnvVar = "TESSALY_RELAY_SIM";
inline constexpr const char* kSimSerial = "SIM01";
inline constexpr int kSimChannels = 2;

class RelayDevice;
class DeviceList;
struct FoundBoard;

class RelayLibrary {
public:
    explicit RelayLibrary(std::unique_ptr<HidBus> bus);
    ~RelayLibrary();
    RelayLibrary(const RelayLibrary&) = delete;
    RelayLibrary& operator=(const RelayLibrary&) = delete;

    int Init();
    void Exit();
    UsbRelayDeviceInfo* Enumerate();
    void FreeEnumerate(UsbRelayDeviceInfo* list);
    int Open(const UsbRelayDeviceInfo* device);
    void Close(int handle);
    int SwitchChannel(int handle, int channel, bool on);
    int GetStatus(int handle, unsigned* status);

private:
    std::vector<FoundBoard> FindHidBoards();
    std::unique_ptr<RelayDevice> OpenFound(const FoundBoard& found);
    int NextHandle();

    std::mutex mutex_;
    std::unique_ptr<HidBus> bus_;
    bool ready_ = false;
    // A simulated board keeps its relays across close and reopen, like a real one.
    std::map<std::string, std::uint8_t> simBits_;
    std::vector<std::unique_ptr<DeviceList>> lists_;
    std::map<int, std::unique_ptr<RelayDevice>> devices_;
    int nextHandle_ = 1;
};

// The instance the C functions use, over hidapi.
RelayLibrary& ProcessRelayLibrary();

} // namespace tessaly::relay
