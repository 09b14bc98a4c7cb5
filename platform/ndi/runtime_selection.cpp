// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/runtime_selection.h"

#include <cstdlib>
#include <dlfcn.h>

#ifndef TESSALY_VERSION
// Stands in when the build passes no version, so that such a build still compiles and Line() shows
// "own 0.0.0".
#define TESSALY_VERSION "0.0.0"
#endif

namespace tessaly::ndi {

std::string RuntimeSelection::Version() const {
    return vendor ? vendor->version : std::string(TESSALY_VERSION);
}

std::string RuntimeSelection::Line() const {
    // Tested first: a refused selection has no vendor, so the code below would report our own
    // runtime as the one in use.
    if (refused)
        return "NDI runtime: the vendor's NDI runtime was asked for, but no usable libndi.so.6 "
               "or libndi.so.5 was found:\n" +
               problem;
    std::string used =
        vendor ? "vendor " + vendor->version + " (" + vendor->path + ")" : "own " + Version();
    if (rejected.empty()) return "NDI runtime: " + used;
    std::string line = "NDI runtime:";
    for (const auto& r : rejected)
        line += " rejected " + r + ";";
    return line + " using " + used;
}

std::string RuntimeSelection::Hint() const {
    if (vendor || refused) return {};
    return "only sources of Tessaly programs are visible: for NDI equipment, install the "
           "vendor's NDI runtime (libndi.so.6, or set NDI_RUNTIME_DIR_V6 to its folder)";
}

RuntimeChoice RequestedRuntime(std::vector<std::string>* warnings) {
    // A variable that is set but empty counts as unset and leaves the choice to ndi.conf.
    if (const char* env = std::getenv("TESSALY_NDI_RUNTIME"); env && *env) {
        if (auto choice = ParseRuntimeChoice(env)) return *choice;
        // Keep running, loudly: auto still reaches the equipment when it can.
        if (warnings)
            warnings->push_back(std::string("TESSALY_NDI_RUNTIME=") + env +
                                " is not auto, own or vendor; using auto");
        return RuntimeChoice::Auto;
    }
    return CurrentConfig().runtime;
}

RuntimeSelection SelectRuntime(RuntimeChoice choice) {
    RuntimeSelection selection;
    selection.asked = choice;
    // With own, no vendor library is looked for, so problem and rejected stay empty.
    if (choice == RuntimeChoice::Own) return selection;
    VendorSearch search = FindVendorRuntime(VendorLibraryCandidates());
    selection.vendor = std::move(search.runtime);
    selection.problem = std::move(search.problems);
    selection.rejected = std::move(search.rejected);
    // Only an explicit vendor is refused when the search yields nothing. With auto, refused stays
    // false and vendor empty, and Api() then falls back to OwnApi().
    selection.refused = choice == RuntimeChoice::Vendor && !selection.vendor;
    return selection;
}

const RuntimeSelection& ActiveRuntime() {
    // C++ runs this initialiser once even when several threads call at the same time; the others
    // wait for it. The faults of ndi.conf are collected before RequestedRuntime adds its line, so
    // they come first in warnings.
    static const RuntimeSelection active = [] {
        std::vector<std::string> warnings = CurrentConfigProblems();
        RuntimeSelection selection = SelectRuntime(RequestedRuntime(&warnings));
        selection.warnings = std::move(warnings);
        // Threads of the runtime may outlive the objects destroyed at exit: its code stays.
        if (selection.vendor)
            ::dlopen(selection.vendor->path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return selection;
    }();
    return active;
}

} // namespace tessaly::ndi
