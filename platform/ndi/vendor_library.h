// SPDX-License-Identifier: Apache-2.0
// Finding and loading the vendor's NDI runtime, where its installer or the user put it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ndi/ndi_api.h"

namespace tessaly::ndi {

struct LibraryCloser {
    void operator()(void* handle) const;
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

struct VendorRuntime {
    LibraryHandle library;
    NdiApi api;          // every function resolved
    std::string path;    // the file loaded
    std::string version; // the last word of its version text
};

// In the vendor's order: $NDI_RUNTIME_DIR_V6/libndi.so.6, $NDI_RUNTIME_DIR_V5/libndi.so.5,
// then the dynamic linker's own search for libndi.so.6, libndi.so.5 and libndi.so.
std::vector<std::string> VendorLibraryCandidates();

// Resolves every NDIlib_* function of a loaded library into api; the names it lacks,
// comma-separated (empty when it has them all).
std::string ResolveVendorApi(void* library, NdiApi* api);

// The file the dynamic linker loaded for `asked`.
std::string LoadedLibraryPath(void* library, const std::string& asked);

struct VendorSearch {
    std::optional<VendorRuntime> runtime; // loaded, resolved and left initialised
    // Libraries that were there but are not used, one "PATH: why" each.
    std::vector<std::string> rejected;
    // Every candidate that was not used and why, one line each.
    std::string problems;
};

// Tries the candidates in order, each first in a child process with a time limit
// (runtime_probe.h), and loads the first that passes there.
VendorSearch FindVendorRuntime(const std::vector<std::string>& candidates);

} // namespace tessaly::ndi
