// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/relay_board.h"

namespace tessaly::meter {
namespace {

// Holds one USB relay board: LibraryApi passes each call straight to the usb_relay functions, and
// RelayBoard keeps the device list, handle and open flag on top of it. The constructor initialises
// the library, FindRelay opens a board, QueryStatus checks that it still answers, and CloseRelay
// shuts everything down. Unless Init succeeded, FindRelay and CloseRelay return before calling the
// library.
class LibraryApi final : public RelayApi {
public:
    int Init() override { return usb_relay_init(); }
    void Exit() override { usb_relay_exit(); }
    UsbRelayDeviceInfo* Enumerate() override { return usb_relay_device_enumerate(); }
    void FreeEnumerate(UsbRelayDeviceInfo* list) override { usb_relay_device_free_enumerate(list); }
    int Open(UsbRelayDeviceInfo* list) override { return usb_relay_device_open(list); }
    void Close(int handle) override { usb_relay_device_close(handle); }
    int OpenChannel(int handle, int channel) override {
        return usb_relay_device_open_one_relay_channel(handle, channel);
    }
    int CloseChannel(int handle, int channel) override {
        return usb_relay_device_close_one_relay_channel(handle, channel);
    }
    int GetStatus(int handle, unsigned* status) override {
        return usb_relay_device_get_status(handle, status);
    }
};

} // namespace

RelayApi& UsbRelayApi() {
    static LibraryApi api;
    return api;
}

RelayBoard::RelayBoard() : RelayBoard(UsbRelayApi()) {}

RelayBoard::RelayBoard(RelayApi& api) : m_api(api) {
    m_libraryReady = m_api.Init() == 0;
}

RelayBoard::~RelayBoard() {
    // After an explicit CloseRelay this does nothing, because m_libraryReady is already false, so
    // Exit runs at most once per successful Init.
    CloseRelay();
}

int RelayBoard::FindRelay() {
    // Each stage stores its number before it runs, so FindStep() shows where a failed search
    // stopped: 4 when no list came back, 5 when the board would not open.
    m_findStep = 1;
    if (!m_libraryReady) return 0;

    m_findStep = 2;
    if (m_open) {
        m_api.Close(m_handle);
        m_handle = 0;
        m_open = false;
    }

    m_findStep = 3;
    if (m_deviceList != nullptr) {
        m_api.FreeEnumerate(m_deviceList);
        m_deviceList = nullptr;
    }

    m_findStep = 4;
    m_deviceList = m_api.Enumerate();
    if (m_deviceList == nullptr) {
        m_open = false;
        return 0;
    }

    m_findStep = 5;
    m_handle = m_api.Open(m_deviceList);
    if (m_handle == 0) {
        m_open = false;
        return 0;
    }

    m_findStep = 6;
    m_open = true;
    return 1;
}

int RelayBoard::QueryStatus() {
    if (m_open && m_handle != 0) {
        unsigned bits = 0;
        // The bits are copied only on success, so StatusBits() keeps the last good reading after a
        // failed query.
        if (m_api.GetStatus(m_handle, &bits) == 0) {
            m_statusBits = bits;
            return 1;
        }
    }
    m_open = false;
    return 0;
}

// Opening a channel here means switching it on, and closing it means off.
void RelayBoard::SwitchChannel(int channel, bool on) {
    if (on) {
        m_api.OpenChannel(m_handle, channel);
    } else {
        m_api.CloseChannel(m_handle, channel);
    }
}

void RelayBoard::CloseRelay() {
    if (!m_libraryReady) return;
    if (m_open) {
        // Both channels: with the OK contact (B) left closed, an alarm system wired to it
        // would believe all is well while nothing watches.
        m_api.CloseChannel(m_handle, 1);
        m_api.CloseChannel(m_handle, 2);
        m_api.Close(m_handle);
        m_handle = 0;
        m_open = false;
    }
    m_api.Exit();
    // Exit frees every list the library handed out.
    m_deviceList = nullptr;
    m_libraryReady = false;
}

} // namespace tessaly::meter
