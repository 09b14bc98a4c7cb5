// SPDX-License-Identifier: Apache-2.0
// Deliberately broken stand-ins for the vendor's runtime, for the tests of the choice:
// built without NDIlib_recv_capture_v2 (TESSALY_BROKEN_MISSING), with an NDIlib_initialize
// that fails (TESSALY_BROKEN_INIT), aborts (TESSALY_BROKEN_CRASH) or never returns
// (TESSALY_BROKEN_HANG), and plain (TESSALY_BROKEN_FINDER): it starts, but its finder is
// nothing. Nothing else works either.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/ndi/ndi_runtime.h"

extern "C" {

bool NDIlib_initialize(void) {
#if defined(TESSALY_BROKEN_INIT)
    return false;
#elif defined(TESSALY_BROKEN_CRASH)
    std::abort();
#elif defined(TESSALY_BROKEN_HANG)
    // Tells a test which process hangs here, so that it can see that process end.
    if (const char* file = std::getenv("TESSALY_HANG_PIDFILE")) {
        if (FILE* out = std::fopen(file, "w")) {
            std::fprintf(out, "%d\n", int(::getpid()));
            std::fclose(out);
        }
    }
    for (;;)
        ::pause();
#else
    return true;
#endif
}
void NDIlib_destroy(void) {}
const char* NDIlib_version(void) {
    return "Broken stand-in 9.9.9";
}
bool NDIlib_is_supported_CPU(void) {
    return true;
}
NdiFinder* NDIlib_find_create_v2(const NdiFindSettings*) {
    return nullptr;
}
void NDIlib_find_destroy(NdiFinder*) {}
const NdiSource* NDIlib_find_get_current_sources(NdiFinder*, uint32_t* count) {
    if (count) *count = 0;
    return nullptr;
}
bool NDIlib_find_wait_for_sources(NdiFinder*, uint32_t) {
    return false;
}
NdiReceiver* NDIlib_recv_create_v3(const NdiRecvSettings*) {
    return nullptr;
}
void NDIlib_recv_destroy(NdiReceiver*) {}
void NDIlib_recv_add_connection_metadata(NdiReceiver*, const NdiMetadataFrame*) {}
void NDIlib_recv_clear_connection_metadata(NdiReceiver*) {}
#ifndef TESSALY_BROKEN_MISSING
NdiFrameType NDIlib_recv_capture_v2(NdiReceiver*, NdiVideoFrame*, NdiAudioFrame*, NdiMetadataFrame*,
                                    uint32_t) {
    return kNdiFrameError;
}
#endif
void NDIlib_recv_free_video_v2(NdiReceiver*, const NdiVideoFrame*) {}
void NDIlib_recv_free_audio_v2(NdiReceiver*, const NdiAudioFrame*) {}
void NDIlib_recv_free_metadata(NdiReceiver*, const NdiMetadataFrame*) {}
bool NDIlib_recv_send_metadata(NdiReceiver*, const NdiMetadataFrame*) {
    return false;
}
int NDIlib_recv_get_no_connections(NdiReceiver*) {
    return 0;
}
NdiSender* NDIlib_send_create(const NdiSendSettings*) {
    return nullptr;
}
void NDIlib_send_destroy(NdiSender*) {}
void NDIlib_send_send_video_v2(NdiSender*, const NdiVideoFrame*) {}
void NDIlib_send_send_audio_v2(NdiSender*, const NdiAudioFrame*) {}
void NDIlib_send_send_metadata(NdiSender*, const NdiMetadataFrame*) {}
void NDIlib_send_add_connection_metadata(NdiSender*, const NdiMetadataFrame*) {}
void NDIlib_send_clear_connection_metadata(NdiSender*) {}
NdiFrameType NDIlib_send_capture(NdiSender*, NdiMetadataFrame*, uint32_t) {
    return kNdiFrameNone;
}
void NDIlib_send_free_metadata(NdiSender*, const NdiMetadataFrame*) {}
int NDIlib_send_get_no_connections(NdiSender*, uint32_t) {
    return 0;
}
const NdiSource* NDIlib_send_get_source_name(NdiSender*) {
    return nullptr;
}

} // extern "C"
