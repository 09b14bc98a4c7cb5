#include "platform/ndi/runtime_selection.h"

#include <cstdlib>
#include <dlfcn.h>

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "0.0.0"
#endif

namespace tessaly::ndi {

std::string RuntimeSelection::Version() const {
    return vendor ? vendor->version : std::string(TESSALY_VERSION);
}

std::string RuntimeSelection::Line() const {
    if (refused)
        return "NDI runtime: the vendor's NDI runtime was asked for, but no usable libndi.so.6 "
               "or libndi.so.5 was found:\n" +
               problem;
    if (vendor) return "NDI runtime: vendor " + vendor->version + " (" + vendor->path + ")";
    return "NDI runtime: own " + Version();
}

RuntimeChoice RequestedRuntime() {
    if (const char* env = std::getenv("TESSALY_NDI_RUNTIME"))
        if (auto choice = ParseRuntimeChoice(env)) return *choice;
    return CurrentConfig().runtime;
}

RuntimeSelection SelectRuntime(RuntimeChoice choice) {
    RuntimeSelection selection;
    selection.asked = choice;
    if (choice == RuntimeChoice::Own) return selection;
    selection.vendor = LoadVendorRuntime(VendorLibraryCandidates(), &selection.problem);
    selection.refused = choice == RuntimeChoice::Vendor && !selection.vendor;
    return selection;
}

const RuntimeSelection& ActiveRuntime() {
    static const RuntimeSelection active = [] {
        RuntimeSelection selection = SelectRuntime(RequestedRuntime());
        // Threads of the runtime may outlive the objects destroyed at exit: its code stays.
        if (selection.vendor)
            ::dlopen(selection.vendor->path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return selection;
    }();
    return active;
}

} // namespace tessaly::ndi
