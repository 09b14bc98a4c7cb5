// SPDX-License-Identifier: Apache-2.0
// One runtime's set of NDIlib_* functions, as a table of pointers: the dispatcher calls
// through the table of the runtime chosen at start.
#pragma once

#include "platform/ndi/ndi_runtime.h"

// Every function the programs use; a vendor library lacking any of them is not used.
#define TESSALY_NDI_FUNCTIONS(X)                                                                   \
    X(initialize)                                                                                  \
    X(destroy)                                                                                     \
    X(version)                                                                                     \
    X(is_supported_CPU)                                                                            \
    X(find_create_v2)                                                                              \
    X(find_destroy)                                                                                \
    X(find_get_current_sources)                                                                    \
    X(find_wait_for_sources)                                                                       \
    X(recv_create_v3)                                                                              \
    X(recv_destroy)                                                                                \
    X(recv_add_connection_metadata)                                                                \
    X(recv_clear_connection_metadata)                                                              \
    X(recv_capture_v2)                                                                             \
    X(recv_free_video_v2)                                                                          \
    X(recv_free_audio_v2)                                                                          \
    X(recv_free_metadata)                                                                          \
    X(recv_send_metadata)                                                                          \
    X(recv_get_no_connections)                                                                     \
    X(send_create)                                                                                 \
    X(send_destroy)                                                                                \
    X(send_send_video_v2)                                                                          \
    X(send_send_audio_v2)                                                                          \
    X(send_send_metadata)                                                                          \
    X(send_add_connection_metadata)                                                                \
    X(send_clear_connection_metadata)                                                              \
    X(send_capture)                                                                                \
    X(send_free_metadata)                                                                          \
    X(send_get_no_connections)                                                                     \
    X(send_get_source_name)

namespace tessaly::ndi {

// A field bears its function's name without the NDIlib_ prefix, so a call reads
// api.send_create(...). Fields start out null and calling through a null one is undefined, so a
// table has to be filled completely before it is used. The struct holds plain pointers only:
// copying it copies the choice of runtime and owns nothing.
struct NdiApi {
// X(send_create) becomes decltype(&::NDIlib_send_create) send_create = nullptr; so each pointer
// takes its exact type from the declaration in ndi_runtime.h, and a changed signature carries over
// by itself. decltype does not evaluate its operand, so the struct alone needs no definition of
// these functions at link time.
#define TESSALY_NDI_API_FIELD(name) decltype(&::NDIlib_##name) name = nullptr;
    // OwnApi fills its table by running over the same list, so the fields and their entries cannot
    // drift apart. A new function needs its declaration in ndi_runtime.h and one more X line. No
    // semicolon follows, as each expansion brings its own.
    TESSALY_NDI_FUNCTIONS(TESSALY_NDI_API_FIELD)
#undef TESSALY_NDI_API_FIELD
};

// Our own runtime, built into every program.
const NdiApi& OwnApi();

} // namespace tessaly::ndi
