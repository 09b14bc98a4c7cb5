// SPDX-License-Identifier: Apache-2.0
// The NDIlib_* functions every caller uses: each forwards to the runtime chosen for the
// process (runtime_selection.h).

#include <atomic>

#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/runtime_selection.h"

using tessaly::ndi::ActiveRuntime;

namespace {

// Asks for the active runtime on each call instead of keeping a reference. Handles and frames must
// go back to the runtime that made them, which holds as long as ActiveRuntime() keeps giving the
// same one.
const tessaly::ndi::NdiApi& Api() {
    return ActiveRuntime().Api();
}

// The vendor's library is left initialised by the choice; it is initialised again only
// after a destroy.
std::atomic<bool> vendorInitialised{true};

} // namespace

extern "C" {

// A refused runtime fails before any table is called. A runtime other than the vendor's gets each
// call passed on, while calls to the vendor's are filtered through vendorInitialised.
bool NDIlib_initialize(void) {
    const auto& runtime = ActiveRuntime();
    if (runtime.refused) return false;
    if (!runtime.vendor) return Api().initialize();
    // exchange() claims the flag and returns its old value in one step. The flag starts as true,
    // so a first call returns here without touching the library; after a destroy it is false, and
    // the caller that flips it goes on to initialise.
    if (vendorInitialised.exchange(true)) return true;
    if (Api().initialize()) return true;
    // Gives the claim back, so a later call tries again instead of reporting success for a library
    // that did not start.
    vendorInitialised = false;
    return false;
}

void NDIlib_destroy(void) {
    const auto& runtime = ActiveRuntime();
    if (!runtime.vendor)
        Api().destroy();
    else if (vendorInitialised.exchange(false))
        Api().destroy();
}

const char* NDIlib_version(void) {
    return Api().version();
}

bool NDIlib_is_supported_CPU(void) {
    return Api().is_supported_CPU();
}

NdiFinder* NDIlib_find_create_v2(const NdiFindSettings* settings) {
    // Groups and extra addresses from ndi.conf reach whichever runtime runs, unless the
    // caller names its own.
    const auto& config = tessaly::ndi::CurrentConfig();
    // Works on a copy because the caller's settings are const and may be null; null becomes the
    // defaults, so the runtime is always handed a real struct.
    NdiFindSettings filled = settings ? *settings : NdiFindSettings{};
    // Tests the pointer, not the text: an empty string from the caller counts as its own choice
    // and is kept. The two fields are filled independently, so a caller naming just its groups
    // still gets the configured extra addresses. The pointers borrow the strings held by config.
    if (!filled.groups && !config.groups.empty()) filled.groups = config.groups.c_str();
    if (!filled.extra_ips && !config.extraIps.empty()) filled.extra_ips = config.extraIps.c_str();
    // filled ends with this function, so its address is good for the duration of this call and no
    // longer.
    return Api().find_create_v2(&filled);
}

void NDIlib_find_destroy(NdiFinder* finder) {
    Api().find_destroy(finder);
}

const NdiSource* NDIlib_find_get_current_sources(NdiFinder* finder, uint32_t* count) {
    // The list and its count come straight from the runtime; nothing is copied here, so how long
    // the pointer stays valid is up to that runtime.
    return Api().find_get_current_sources(finder, count);
}

bool NDIlib_find_wait_for_sources(NdiFinder* finder, uint32_t timeout_ms) {
    return Api().find_wait_for_sources(finder, timeout_ms);
}

NdiReceiver* NDIlib_recv_create_v3(const NdiRecvSettings* settings) {
    // Unlike the finder, receivers get nothing from ndi.conf here: the settings pass through as
    // given, null included.
    return Api().recv_create_v3(settings);
}

void NDIlib_recv_destroy(NdiReceiver* receiver) {
    Api().recv_destroy(receiver);
}

void NDIlib_recv_add_connection_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta) {
    Api().recv_add_connection_metadata(receiver, meta);
}

void NDIlib_recv_clear_connection_metadata(NdiReceiver* receiver) {
    Api().recv_clear_connection_metadata(receiver);
}

NdiFrameType NDIlib_recv_capture_v2(NdiReceiver* receiver, NdiVideoFrame* video,
                                    NdiAudioFrame* audio, NdiMetadataFrame* meta,
                                    uint32_t timeout_ms) {
    // The frame pointers are handed on unchecked, and whatever the runtime writes into them
    // reaches the caller unaltered. The matching free functions below go through the same table.
    return Api().recv_capture_v2(receiver, video, audio, meta, timeout_ms);
}

void NDIlib_recv_free_video_v2(NdiReceiver* receiver, const NdiVideoFrame* video) {
    Api().recv_free_video_v2(receiver, video);
}

void NDIlib_recv_free_audio_v2(NdiReceiver* receiver, const NdiAudioFrame* audio) {
    Api().recv_free_audio_v2(receiver, audio);
}

void NDIlib_recv_free_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta) {
    Api().recv_free_metadata(receiver, meta);
}

bool NDIlib_recv_send_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta) {
    return Api().recv_send_metadata(receiver, meta);
}

int NDIlib_recv_get_no_connections(NdiReceiver* receiver) {
    return Api().recv_get_no_connections(receiver);
}

NdiSender* NDIlib_send_create(const NdiSendSettings* settings) {
    // No configured groups are merged in here either, so a sender gets exactly what its caller
    // passed.
    return Api().send_create(settings);
}

void NDIlib_send_destroy(NdiSender* sender) {
    Api().send_destroy(sender);
}

void NDIlib_send_send_video_v2(NdiSender* sender, const NdiVideoFrame* video) {
    Api().send_send_video_v2(sender, video);
}

void NDIlib_send_send_audio_v2(NdiSender* sender, const NdiAudioFrame* audio) {
    Api().send_send_audio_v2(sender, audio);
}

void NDIlib_send_send_metadata(NdiSender* sender, const NdiMetadataFrame* meta) {
    Api().send_send_metadata(sender, meta);
}

void NDIlib_send_add_connection_metadata(NdiSender* sender, const NdiMetadataFrame* meta) {
    Api().send_add_connection_metadata(sender, meta);
}

void NDIlib_send_clear_connection_metadata(NdiSender* sender) {
    Api().send_clear_connection_metadata(sender);
}

NdiFrameType NDIlib_send_capture(NdiSender* sender, NdiMetadataFrame* meta, uint32_t timeout_ms) {
    // Metadata obtained here goes back through NDIlib_send_free_metadata() with the same sender,
    // not through the receiver's free function.
    return Api().send_capture(sender, meta, timeout_ms);
}

void NDIlib_send_free_metadata(NdiSender* sender, const NdiMetadataFrame* meta) {
    Api().send_free_metadata(sender, meta);
}

int NDIlib_send_get_no_connections(NdiSender* sender, uint32_t timeout_ms) {
    return Api().send_get_no_connections(sender, timeout_ms);
}

const NdiSource* NDIlib_send_get_source_name(NdiSender* sender) {
    // Returns the runtime's own pointer without a copy, so the caller has nothing to free through
    // this layer.
    return Api().send_get_source_name(sender);
}

} // extern "C"
