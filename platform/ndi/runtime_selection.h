// SPDX-License-Identifier: Apache-2.0
// Which runtime serves the NDIlib_* calls, chosen once per process: the vendor's NDI
// runtime when it is installed (it reaches every NDI device), else our own (which reaches
// only Tessaly programs and the test tool).
#pragma once

#include <optional>
#include <string>
#include <vector>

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
    // Vendor libraries that were there and not used, one "PATH: why" each.
    std::vector<std::string> rejected;
    // Lines for standard error at start: ndi.conf's faults, an unknown
    // $TESSALY_NDI_RUNTIME.
    std::vector<std::string> warnings;

    const NdiApi& Api() const { return vendor ? vendor->api : OwnApi(); }
    const char* Kind() const { return vendor ? "vendor" : "own"; }
    std::string Version() const;
    // "NDI runtime: vendor 6.0.1 (/usr/lib/libndi.so.6)" or "NDI runtime: own 0.1.0",
    // after "rejected PATH: why; " for each library that was there and not used ("NDI
    // runtime: rejected /x/libndi.so.6: ...; using own 0.1.0"); when refused, the refusal.
    std::string Line() const;
    // With our own runtime, what it cannot see and how to see it ("only sources of
    // Tessaly programs are visible: ..."); empty with the vendor's.
    std::string Hint() const;
};

// $TESSALY_NDI_RUNTIME when it is set, else runtime = in ndi.conf. An unknown word in
// the variable means auto, with a line in *warnings.
RuntimeChoice RequestedRuntime(std::vector<std::string>* warnings = nullptr);

// Looks for the vendor's library (unless own is asked for) and chooses.
RuntimeSelection SelectRuntime(RuntimeChoice choice);

// The process's runtime, chosen on first use; every NDIlib_* call goes to it. Programs
// ask for it first thing, before they start threads or catch signals: the vendor's
// library is tried in a child process, which is simplest while there is one thread, and
// a signal that ends the program then ends the trial too.
const RuntimeSelection& ActiveRuntime();

} // namespace tessaly::ndi
