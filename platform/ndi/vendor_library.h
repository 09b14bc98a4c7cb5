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

// The first candidate that loads, has every function and initialises (it is left
// initialised). Nothing when none does; problems then says why, one line a candidate.
std::optional<VendorRuntime> LoadVendorRuntime(const std::vector<std::string>& candidates,
                                               std::string* problems);

} // namespace tessaly::ndi
