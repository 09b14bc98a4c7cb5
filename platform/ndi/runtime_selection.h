// Which runtime serves the NDIlib_* calls, chosen once per process: the vendor's NDI
// runtime when it is installed (it reaches every NDI device), else our own (which reaches
// only Tessaly programs and the test tool).
#pragma once

#include <optional>
#include <string>

#include "platform/ndi/ndi_api.h"
#include "platform/ndi/runtime_config.h"
#include "platform/ndi/vendor_library.h"

namespace tessaly::ndi {

struct RuntimeSelection {
    RuntimeChoice asked = RuntimeChoice::Auto;
    std::optional<VendorRuntime> vendor; // loaded, resolved and initialised
    // The vendor's runtime was asked for and none is usable: nothing serves the calls
    // (initialising fails), and problem says why.
    bool refused = false;
    std::string problem; // why no vendor library was used, when one was looked for

    const NdiApi& Api() const { return vendor ? vendor->api : OwnApi(); }
    const char* Kind() const { return vendor ? "vendor" : "own"; }
    std::string Version() const;
    // "NDI runtime: vendor 6.0.1 (/usr/lib/libndi.so.6)" or "NDI runtime: own 0.1.0";
    // when refused, the refusal.
    std::string Line() const;
};

// $TESSALY_NDI_RUNTIME when it is auto, own or vendor; else runtime = in ndi.conf.
RuntimeChoice RequestedRuntime();

// Looks for the vendor's library (unless own is asked for) and chooses.
RuntimeSelection SelectRuntime(RuntimeChoice choice);

// The process's runtime, chosen on first use; every NDIlib_* call goes to it.
const RuntimeSelection& ActiveRuntime();

} // namespace tessaly::ndi
