// SPDX-License-Identifier: Apache-2.0
/* The relay board library the meter calls: C-callable, one process-wide instance.
 * Set TESSALY_RELAY_SIM to a file name to replace every real board with one
 * simulated 2-channel board that appends "CHANNEL on|off" lines to that file. */
#ifndef TESSALY_PLATFORM_RELAY_USB_RELAY_H
#define TESSALY_PLATFORM_RELAY_USB_RELAY_H

#ifdef __cplusplus
extern "C" {
#endif

/* One found board. The list and its strings belong to the library until
 * usb_relay_device_free_enumerate or usb_relay_exit. */
typedef struct UsbRelayDeviceInfo {
    const char* serial; /* the board's own serial, up to 5 characters */
    const char* path;   /* where the board was found (hidraw node, or the simulation file) */
    int channels;       /* number of relay channels, numbered from 1 */
    struct UsbRelayDeviceInfo* next;
} UsbRelayDeviceInfo;

/* 0 on success. Needed before enumerate and open. */
int usb_relay_init(void);
/* Closes every open board and frees every list still held. */
void usb_relay_exit(void);

/* The boards attached now, or a null pointer when there are none. */
UsbRelayDeviceInfo* usb_relay_device_enumerate(void);
void usb_relay_device_free_enumerate(UsbRelayDeviceInfo* list);

/* Opens the board `device` describes (for a list: its first board).
 * A non-zero handle on success, 0 on failure. */
int usb_relay_device_open(UsbRelayDeviceInfo* device);
void usb_relay_device_close(int handle);

/* Switch one channel (1..channels) on or off; 0 on success. */
int usb_relay_device_open_one_relay_channel(int handle, int channel);
int usb_relay_device_close_one_relay_channel(int handle, int channel);

/* 0 while the board answers; then bit k-1 of *status is set when channel k is on. */
int usb_relay_device_get_status(int handle, unsigned* status);

#ifdef __cplusplus
}
#endif

#endif
