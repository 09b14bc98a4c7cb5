// SPDX-License-Identifier: Apache-2.0
// The meter's hold on the USB relay board: finding it, asking whether it still
// answers, switching channels 1 and 2, and letting it go at shutdown.
#pragma once

#include <cstdint>

#include "platform/relay/usb_relay.h"

namespace tessaly::meter {

// The relay library as RelayBoard calls it, so tests can watch the calls.
class RelayApi {
public:
    virtual ~RelayApi() = default;
    virtual int Init() = 0;
    virtual void Exit() = 0;
    virtual UsbRelayDeviceInfo* Enumerate() = 0;
    virtual void FreeEnumerate(UsbRelayDeviceInfo* list) = 0;
    virtual int Open(UsbRelayDeviceInfo* list) = 0;
    virtual void Close(int handle) = 0;
    virtual int OpenChannel(int handle, int channel) = 0;
    virtual int CloseChannel(int handle, int channel) = 0;
    virtual int GetStatus(int handle, unsigned* status) = 0;
};

// The usb_relay_* functions.
RelayApi& UsbRelayApi();

class RelayBoard {
public:
    // Initialises the library; LibraryReady() tells whether that worked.
    RelayBoard();
    explicit RelayBoard(RelayApi& api); // api must outlive the board
    ~RelayBoard();
    RelayBoard(const RelayBoard&) = delete;
    RelayBoard& operator=(const RelayBoard&) = delete;

    // Closes any open board and opens the first one found: 1 when open, else 0.
    int FindRelay();
    // 1 while the open board answers; otherwise 0 and the board counts as not open
    // (its handle stays as it is).
    int QueryStatus();
    // Only while the board was last reported found; the result is of no use to anyone.
    void SwitchChannel(int channel, bool on);
    // Both channels off and the board closed (if open), then the library shut down.
    // Later calls do nothing.
    void CloseRelay();

    UsbRelayDeviceInfo* DeviceList() const { return m_deviceList; }
    std::int32_t Handle() const { return m_handle; }
    bool IsOpen() const { return m_open; }
    bool LibraryReady() const { return m_libraryReady; }
    int FindStep() const { return m_findStep; } // 1..6, 0 before the first FindRelay
    std::uint32_t StatusBits() const { return m_statusBits; }

private:
    RelayApi& m_api;
    UsbRelayDeviceInfo* m_deviceList = nullptr; // owned by the library, freed through m_api
    std::int32_t m_handle = 0;
    bool m_open = false;
    bool m_libraryReady = false;
    int m_findStep = 0;
    std::uint32_t m_statusBits = 0;
};

} // namespace tessaly::meter
