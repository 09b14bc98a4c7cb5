// SPDX-License-Identifier: Apache-2.0
#include "platform/relay/usb_relay.h"

#include "platform/relay/relay_library.h"

using tessaly::relay::ProcessRelayLibrary;

extern "C" {

// Exposes the one process-wide RelayLibrary as plain C functions, each a single forwarding call.
// Init comes first, a node from enumerate is opened into a handle, and that handle serves
// switching and status until it is closed or exit is called. Opening or closing a relay channel
// turns it on or off, while opening or closing a device manages its handle.
int usb_relay_init(void) {
    return ProcessRelayLibrary().Init();
}

void usb_relay_exit(void) {
    ProcessRelayLibrary().Exit();
}

UsbRelayDeviceInfo* usb_relay_device_enumerate(void) {
    return ProcessRelayLibrary().Enumerate();
}

void usb_relay_device_free_enumerate(UsbRelayDeviceInfo* list) {
    ProcessRelayLibrary().FreeEnumerate(list);
}

int usb_relay_device_open(UsbRelayDeviceInfo* device) {
    return ProcessRelayLibrary().Open(device);
}

void usb_relay_device_close(int handle) {
    ProcessRelayLibrary().Close(handle);
}

int usb_relay_device_open_one_relay_channel(int handle, int channel) {
    return ProcessRelayLibrary().SwitchChannel(handle, channel, true);
}

int usb_relay_device_close_one_relay_channel(int handle, int channel) {
    return ProcessRelayLibrary().SwitchChannel(handle, channel, false);
}

int usb_relay_device_get_status(int handle, unsigned* status) {
    return ProcessRelayLibrary().GetStatus(handle, status);
}

} // extern "C"
