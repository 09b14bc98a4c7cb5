// SPDX-License-Identifier: Apache-2.0
// The byte layout of messages between senders and receivers, and the limits every
// value read from a peer is checked against before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::ndi::wire {

inline constexpr uint32_t kMagic = 0x4D444E54; // "TNDM" little-endian
inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr size_t kHeaderSize = 16;

inline constexpr int kMaxWidth = 8192;
inline constexpr int kMaxHeight = 4320;
inline constexpr int kMaxChannels = 64;
inline constexpr int kMaxSampleRate = 384000;
inline constexpr uint32_t kMaxMetadataBytes = 1u << 20;
inline constexpr uint32_t kMaxNameBytes = 4096;
// Padding a peer may add after each row or channel: enough for any alignment.
inline constexpr int kMaxStridePadding = 4096;

enum class MsgType : uint16_t {
    Hello = 1,        // receiver -> sender: protocol, bandwidth, wanted source name
    Welcome = 2,      // sender -> receiver: accepted or why not
    Video = 3,        // sender -> receiver
    Audio = 4,        // sender -> receiver
    Metadata = 5,     // both ways
    ConnMetadata = 6, // receiver -> sender: its connection metadata
};

enum class WelcomeStatus : uint32_t { Ok = 0, WrongName = 1, Full = 2 };

struct Header {
    MsgType type{};
    uint32_t payloadSize = 0;
};

struct VideoFields {
    int32_t width = 0, height = 0;
    uint32_t fourcc = 0;
    int32_t frameRateN = 0, frameRateD = 0;
    float aspect = 0;
    int32_t frameFormat = 0;
    int32_t lineStride = 0;
    int64_t timecode = 0, timestamp = 0;
    uint32_t dataSize = 0, metadataSize = 0;
};
inline constexpr size_t kVideoFieldsSize = 56;

struct AudioFields {
    int32_t sampleRate = 0, channels = 0, samples = 0, channelStride = 0;
    int64_t timecode = 0, timestamp = 0;
    uint32_t dataSize = 0, metadataSize = 0;
};
inline constexpr size_t kAudioFieldsSize = 40;

struct MetadataFields {
    int64_t timecode = 0;
    uint32_t size = 0;
};
inline constexpr size_t kMetadataFieldsSize = 16;

struct HelloFields {
    uint32_t version = kProtocolVersion;
    int32_t bandwidth = kNdiBandwidthHighest;
    uint32_t nameSize = 0;
};
inline constexpr size_t kHelloFieldsSize = 12;
inline constexpr size_t kWelcomeFieldsSize = 4;

// Size of the fixed fields that follow the header of each type; 0 for unknown types.
size_t FixedFieldsSize(MsgType type);

void EncodeHeader(const Header& h, uint8_t* out);
// Rejects a wrong magic, an unknown type, and payloads that cannot fit the type.
std::optional<Header> DecodeHeader(const uint8_t* in);

void EncodeVideo(const VideoFields& f, uint8_t* out);
VideoFields DecodeVideo(const uint8_t* in);
void EncodeAudio(const AudioFields& f, uint8_t* out);
AudioFields DecodeAudio(const uint8_t* in);
void EncodeMetadata(const MetadataFields& f, uint8_t* out);
MetadataFields DecodeMetadata(const uint8_t* in);
void EncodeHello(const HelloFields& f, uint8_t* out);
HelloFields DecodeHello(const uint8_t* in);
void EncodeWelcome(WelcomeStatus status, uint8_t* out);
WelcomeStatus DecodeWelcome(const uint8_t* in);

bool IsKnownFourCC(uint32_t fourcc);
// Smallest row size in bytes of the main plane.
int64_t MinLineStride(uint32_t fourcc, int width);
// Bytes of picture data for these fields: the main plane plus UYVA's alpha plane.
// nullopt when the combination is outside the limits.
std::optional<uint64_t> VideoDataSize(uint32_t fourcc, int width, int height, int lineStride);
std::optional<uint64_t> AudioDataSize(int sampleRate, int channels, int samples, int channelStride);

// Checks fields (and the payload size they came with) read from a peer. The reason is a
// short text for diagnostics.
bool ValidateVideo(const VideoFields& f, uint32_t payloadSize, std::string* why = nullptr);
bool ValidateAudio(const AudioFields& f, uint32_t payloadSize, std::string* why = nullptr);
bool ValidateMetadata(const MetadataFields& f, uint32_t payloadSize, std::string* why = nullptr);
bool ValidateHello(const HelloFields& f, uint32_t payloadSize, std::string* why = nullptr);

// The largest payload any valid message of this type can have; used to refuse a header
// before reading its body.
uint64_t MaxPayloadSize(MsgType type);

} // namespace tessaly::ndi::wire
