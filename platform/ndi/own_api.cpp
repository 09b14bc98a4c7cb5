// SPDX-License-Identifier: Apache-2.0
// The table of our own runtime. Built with our runtime's names, so that each NDIlib_*
// below is our implementation, not the dispatcher's.

#include "platform/ndi/ndi_api.h"

namespace tessaly::ndi {

const NdiApi& OwnApi() {
    static const NdiApi api = [] {
        NdiApi a;
#define TESSALY_NDI_OWN_ENTRY(name) a.name = &NDIlib_##name;
        TESSALY_NDI_FUNCTIONS(TESSALY_NDI_OWN_ENTRY)
#undef TESSALY_NDI_OWN_ENTRY
        return a;
    }();
    return api;
}

} // namespace tessaly::ndi
