// SPDX-License-Identifier: Apache-2.0
// The network audio/video runtime's interface: discovery, sending and receiving of
// sources. C-style API so that callers hold plain handles and descriptors; no function
// throws across it, and every create that fails returns nullptr. The names, the
// descriptors' layouts and the enumerations' values are those of the vendor's NDI runtime,
// so that the same calls reach either that runtime (loaded at run time when installed)
// or our own (see runtime_selection.h).
#pragma once

#include <cstdint>

// Our own runtime's sources define these functions under other names; the NDIlib_* names
// are then the dispatcher's, which forwards each call to the runtime chosen.
#ifdef TESSALY_NDI_OWN_NAMES
#include "platform/ndi/own_names.h"
#endif

extern "C" {

// Timecode value that asks the runtime to fill in a time of its own.
inline constexpr int64_t kNdiTimecodeSynthesize = INT64_MAX;

constexpr uint32_t NdiMakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// Pixel formats. UYVY: 4:2:2, 2 bytes a pixel. UYVA: a UYVY plane (height rows of
// line_stride bytes) followed by an alpha plane of one byte a pixel, width bytes a row.
// The others: 4 bytes a pixel.
enum NdiFourCC : uint32_t {
    kNdiFourCC_UYVY = NdiMakeFourCC('U', 'Y', 'V', 'Y'),
    kNdiFourCC_UYVA = NdiMakeFourCC('U', 'Y', 'V', 'A'),
    kNdiFourCC_BGRA = NdiMakeFourCC('B', 'G', 'R', 'A'),
    kNdiFourCC_BGRX = NdiMakeFourCC('B', 'G', 'R', 'X'),
    kNdiFourCC_RGBA = NdiMakeFourCC('R', 'G', 'B', 'A'),
    kNdiFourCC_RGBX = NdiMakeFourCC('R', 'G', 'B', 'X'),
};

enum NdiFrameType : int32_t {
    kNdiFrameNone = 0,
    kNdiFrameVideo = 1,
    kNdiFrameAudio = 2,
    kNdiFrameMetadata = 3,
    kNdiFrameError = 4,
    kNdiFrameStatusChange = 100, // the vendor's runtime only; other values may follow
};

enum NdiFrameFormat : int32_t {
    kNdiFormatInterleaved = 0,
    kNdiFormatProgressive = 1,
    kNdiFormatField0 = 2,
    kNdiFormatField1 = 3,
};

// The colour format a receiver would like. Ours turns RGBA/RGBX into BGRA/BGRX when a BGR
// order is asked for and delivers everything else as sent.
enum NdiColorFormat : int32_t {
    kNdiColorBgrxBgra = 0,
    kNdiColorUyvyBgra = 1,
    kNdiColorFastest = 100,
};

enum NdiBandwidth : int32_t {
    kNdiBandwidthLowest = 0, // picture halved until it is at most 640 pixels wide
    kNdiBandwidthHighest = 100,
};

struct NdiSource {
    const char* name = nullptr;    // "MACHINE (name)", UTF-8
    const char* address = nullptr; // "host:port"
};

struct NdiFindSettings {
    bool show_local_sources = true;
    const char* groups = nullptr;    // unused: every source is in every group
    const char* extra_ips = nullptr; // comma-separated hosts asked by unicast
};

struct NdiRecvSettings {
    NdiSource source{};
    NdiColorFormat color_format = kNdiColorBgrxBgra;
    NdiBandwidth bandwidth = kNdiBandwidthHighest;
    bool allow_fields = true;
    const char* recv_name = nullptr;
};

struct NdiSendSettings {
    const char* name = nullptr;
    const char* groups = nullptr; // unused
    bool clock_video = false;     // video sends return after one frame period
    bool clock_audio = true;      // audio sends return after the frame's real duration
};

struct NdiVideoFrame {
    int width = 0;
    int height = 0;
    NdiFourCC fourcc = kNdiFourCC_UYVY;
    int frame_rate_n = 30000;
    int frame_rate_d = 1001;
    float aspect_ratio = 0.0f; // picture aspect ratio; 0: square pixels
    NdiFrameFormat frame_format = kNdiFormatProgressive;
    int64_t timecode = kNdiTimecodeSynthesize;
    uint8_t* data = nullptr;
    int line_stride = 0; // bytes from one row to the next
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

// Planar 32-bit float samples: channel c starts at (uint8_t*)data + c * channel_stride.
struct NdiAudioFrame {
    int sample_rate = 48000;
    int channels = 2;
    int samples = 0; // per channel
    int64_t timecode = kNdiTimecodeSynthesize;
    float* data = nullptr;
    int channel_stride = 0; // bytes
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

struct NdiMetadataFrame {
    int length = 0; // bytes without the terminating zero; 0: up to the zero
    int64_t timecode = kNdiTimecodeSynthesize;
    char* data = nullptr;
};

struct NdiFinder;
struct NdiReceiver;
struct NdiSender;

bool NDIlib_initialize(void);
void NDIlib_destroy(void);
const char* NDIlib_version(void); // last blank-separated word: the version number
bool NDIlib_is_supported_CPU(void);

NdiFinder* NDIlib_find_create_v2(const NdiFindSettings* settings);
void NDIlib_find_destroy(NdiFinder* finder);
// Never blocks for more than a few milliseconds. The array stays valid until the next
// call on the same finder (or its destruction); nullptr when there are no sources.
const NdiSource* NDIlib_find_get_current_sources(NdiFinder* finder, uint32_t* count);
// Waits up to timeout_ms for the set of sources to change; true if it did.
bool NDIlib_find_wait_for_sources(NdiFinder* finder, uint32_t timeout_ms);

NdiReceiver* NDIlib_recv_create_v3(const NdiRecvSettings* settings);
void NDIlib_recv_destroy(NdiReceiver* receiver);
// Sent to the sender now (when connected) and again on every reconnection.
void NDIlib_recv_add_connection_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta);
void NDIlib_recv_clear_connection_metadata(NdiReceiver* receiver);
// Returns the kind of frame filled in, or none when nothing arrived within the wait.
// A null descriptor means that kind is not wanted: such frames are dropped.
NdiFrameType NDIlib_recv_capture_v2(NdiReceiver* receiver, NdiVideoFrame* video,
                                    NdiAudioFrame* audio, NdiMetadataFrame* meta,
                                    uint32_t timeout_ms);
void NDIlib_recv_free_video_v2(NdiReceiver* receiver, const NdiVideoFrame* video);
void NDIlib_recv_free_audio_v2(NdiReceiver* receiver, const NdiAudioFrame* audio);
void NDIlib_recv_free_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta);
// Metadata for the sender of the connected source; false when not connected.
bool NDIlib_recv_send_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta);
// 1 while connected to the sender, else 0.
int NDIlib_recv_get_no_connections(NdiReceiver* receiver);

NdiSender* NDIlib_send_create(const NdiSendSettings* settings);
void NDIlib_send_destroy(NdiSender* sender);
void NDIlib_send_send_video_v2(NdiSender* sender, const NdiVideoFrame* video);
void NDIlib_send_send_audio_v2(NdiSender* sender, const NdiAudioFrame* audio);
// Metadata for every connected receiver.
void NDIlib_send_send_metadata(NdiSender* sender, const NdiMetadataFrame* meta);
// Delivered as a metadata frame to each receiver when it connects (and to those
// connected now).
void NDIlib_send_add_connection_metadata(NdiSender* sender, const NdiMetadataFrame* meta);
void NDIlib_send_clear_connection_metadata(NdiSender* sender);
// Metadata from receivers (their connection metadata included), oldest first.
NdiFrameType NDIlib_send_capture(NdiSender* sender, NdiMetadataFrame* meta, uint32_t timeout_ms);
void NDIlib_send_free_metadata(NdiSender* sender, const NdiMetadataFrame* meta);
// Number of receivers connected now; waits up to timeout_ms for at least one.
int NDIlib_send_get_no_connections(NdiSender* sender, uint32_t timeout_ms);
// The source this sender publishes (full name and address); valid while it lives.
const NdiSource* NDIlib_send_get_source_name(NdiSender* sender);

} // extern "C"
