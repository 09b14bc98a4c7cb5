// SPDX-License-Identifier: Apache-2.0
// Process-wide calls of the runtime.

#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/registry.h"

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "0.0.0"
#endif

extern "C" {

bool NDIlib_is_supported_CPU(void) {
#if defined(__x86_64__)
    return true; // every x86-64 processor has what the runtime uses
#else
    return false;
#endif
}

bool NDIlib_initialize(void) {
    if (!NDIlib_is_supported_CPU()) return false;
    // Senders and finders work without the registry folder (by address only), so a
    // missing folder does not make the runtime unusable.
    (void)tessaly::ndi::RegistryFolder();
    return true;
}

void NDIlib_destroy(void) {}

const char* NDIlib_version(void) {
    return "Tessaly NDI runtime " TESSALY_VERSION;
}

} // extern "C"
