// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/wire_format.h"

#include <cstring>

namespace tessaly::ndi::wire {
namespace {

// Little-endian helpers: the machine is x86-64, but the layout stays defined.
void Put32(uint8_t*& p, uint32_t v) {
    // Shifting sends the lowest byte out first on any host: 0x0102 becomes 02 01 00 00. The
    // pointer is taken by reference, so each call moves the caller's cursor on and successive
    // calls fill adjacent fields.
    for (int i = 0; i < 4; ++i)
        *p++ = uint8_t(v >> (8 * i));
}
void Put64(uint8_t*& p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        *p++ = uint8_t(v >> (8 * i));
}
void PutF(uint8_t*& p, float v) {
    uint32_t bits;
    // Copies the bit pattern; a cast would convert the number and lose its fraction.
    std::memcpy(&bits, &v, 4);
    Put32(p, bits);
}
uint32_t Get32(const uint8_t*& p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(*p++) << (8 * i);
    return v;
}
uint64_t Get64(const uint8_t*& p) {
    uint64_t v = 0;
    // Each byte is widened before the shift, since it would otherwise be promoted to a 32-bit int,
    // too narrow for shifts of 32 and more.
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(*p++) << (8 * i);
    return v;
}
int32_t GetI(const uint8_t*& p) {
    return int32_t(Get32(p));
}
float GetF(const uint8_t*& p) {
    uint32_t bits = Get32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

} // namespace

size_t FixedFieldsSize(MsgType type) {
    switch (type) {
    case MsgType::Hello:
        return kHelloFieldsSize;
    case MsgType::Welcome:
        return kWelcomeFieldsSize;
    case MsgType::Video:
        return kVideoFieldsSize;
    case MsgType::Audio:
        return kAudioFieldsSize;
    case MsgType::Metadata:
    case MsgType::ConnMetadata:
        return kMetadataFieldsSize;
    }
    // Reached only by a value outside the enum, as the switch names every type.
    return 0;
}

uint64_t MaxPayloadSize(MsgType type) {
    switch (type) {
    case MsgType::Hello:
        return kHelloFieldsSize + kMaxNameBytes;
    case MsgType::Welcome:
        return kWelcomeFieldsSize;
    case MsgType::Video: {
        // Four bytes per pixel is the widest row of any format, and a full alpha plane is added on
        // top, so this is an upper bound and not an exact size. It comes to 36864 * 4320 + 8192 *
        // 4320 + 1048576 + 56 = 195690552 bytes, which fits the header's 32-bit size.
        uint64_t stride = uint64_t(kMaxWidth) * 4 + kMaxStridePadding;
        return kVideoFieldsSize + stride * kMaxHeight + uint64_t(kMaxWidth) * kMaxHeight +
               kMaxMetadataBytes;
    }
    case MsgType::Audio: {
        // AudioDataSize allows at most one second of samples per message, so the highest rate also
        // bounds the samples in a channel, at four bytes each.
        uint64_t stride = uint64_t(kMaxSampleRate) * 4 + kMaxStridePadding;
        return kAudioFieldsSize + stride * kMaxChannels + kMaxMetadataBytes;
    }
    case MsgType::Metadata:
    case MsgType::ConnMetadata:
        return kMetadataFieldsSize + kMaxMetadataBytes;
    }
    return 0;
}

// Writes exactly kHeaderSize bytes: four 32-bit words, the last a zero that DecodeHeader does not
// read.
void EncodeHeader(const Header& h, uint8_t* out) {
    Put32(out, kMagic);
    Put32(out, uint32_t(h.type));
    Put32(out, h.payloadSize);
    Put32(out, 0);
}

std::optional<Header> DecodeHeader(const uint8_t* in) {
    if (Get32(in) != kMagic) return std::nullopt;
    uint32_t type = Get32(in);
    Header h;
    h.payloadSize = Get32(in);
    // Checked at full width before the cast: MsgType holds 16 bits, so 0x10001 would otherwise
    // turn into 1 and pass as Hello.
    if (type < 1 || type > 6) return std::nullopt;
    h.type = MsgType(type);
    // The lower bound ensures that the payload holds all the fixed fields its decoder will read;
    // the upper one refuses oversized bodies from the header alone.
    if (h.payloadSize < FixedFieldsSize(h.type) || h.payloadSize > MaxPayloadSize(h.type))
        return std::nullopt;
    return h;
}

// Writes ten 4-byte and two 8-byte fields, 56 bytes in all, and out must have that much room. The
// order is the format: a change here must be matched in DecodeVideo and kVideoFieldsSize.
void EncodeVideo(const VideoFields& f, uint8_t* p) {
    Put32(p, uint32_t(f.width));
    Put32(p, uint32_t(f.height));
    Put32(p, f.fourcc);
    Put32(p, uint32_t(f.frameRateN));
    Put32(p, uint32_t(f.frameRateD));
    PutF(p, f.aspect);
    Put32(p, uint32_t(f.frameFormat));
    Put32(p, uint32_t(f.lineStride));
    Put64(p, uint64_t(f.timecode));
    Put64(p, uint64_t(f.timestamp));
    Put32(p, f.dataSize);
    Put32(p, f.metadataSize);
}

// Reads the fields without judging them; ValidateVideo does that, so call it before relying on any
// size.
VideoFields DecodeVideo(const uint8_t* p) {
    VideoFields f;
    f.width = GetI(p);
    f.height = GetI(p);
    f.fourcc = Get32(p);
    f.frameRateN = GetI(p);
    f.frameRateD = GetI(p);
    f.aspect = GetF(p);
    f.frameFormat = GetI(p);
    f.lineStride = GetI(p);
    f.timecode = int64_t(Get64(p));
    f.timestamp = int64_t(Get64(p));
    f.dataSize = Get32(p);
    f.metadataSize = Get32(p);
    return f;
}

// Four 4-byte fields, two 8-byte ones and two more of 4 bytes make the 40 of kAudioFieldsSize;
// DecodeAudio reads them in the same order.
void EncodeAudio(const AudioFields& f, uint8_t* p) {
    Put32(p, uint32_t(f.sampleRate));
    Put32(p, uint32_t(f.channels));
    Put32(p, uint32_t(f.samples));
    Put32(p, uint32_t(f.channelStride));
    Put64(p, uint64_t(f.timecode));
    Put64(p, uint64_t(f.timestamp));
    Put32(p, f.dataSize);
    Put32(p, f.metadataSize);
}

AudioFields DecodeAudio(const uint8_t* p) {
    AudioFields f;
    f.sampleRate = GetI(p);
    f.channels = GetI(p);
    f.samples = GetI(p);
    f.channelStride = GetI(p);
    f.timecode = int64_t(Get64(p));
    f.timestamp = int64_t(Get64(p));
    f.dataSize = Get32(p);
    f.metadataSize = Get32(p);
    return f;
}

void EncodeMetadata(const MetadataFields& f, uint8_t* p) {
    Put64(p, uint64_t(f.timecode));
    Put32(p, f.size);
    // Fills the fields up to the 16 bytes of kMetadataFieldsSize; DecodeMetadata leaves this word
    // unread.
    Put32(p, 0);
}

MetadataFields DecodeMetadata(const uint8_t* p) {
    MetadataFields f;
    f.timecode = int64_t(Get64(p));
    f.size = Get32(p);
    return f;
}

void EncodeHello(const HelloFields& f, uint8_t* p) {
    Put32(p, f.version);
    Put32(p, uint32_t(f.bandwidth));
    Put32(p, f.nameSize);
}

HelloFields DecodeHello(const uint8_t* p) {
    HelloFields f;
    f.version = Get32(p);
    f.bandwidth = GetI(p);
    f.nameSize = Get32(p);
    return f;
}

void EncodeWelcome(WelcomeStatus status, uint8_t* p) {
    Put32(p, uint32_t(status));
}

WelcomeStatus DecodeWelcome(const uint8_t* p) {
    return WelcomeStatus(Get32(p));
}

bool IsKnownFourCC(uint32_t fourcc) {
    switch (fourcc) {
    case kNdiFourCC_UYVY:
    case kNdiFourCC_UYVA:
    case kNdiFourCC_BGRA:
    case kNdiFourCC_BGRX:
    case kNdiFourCC_RGBA:
    case kNdiFourCC_RGBX:
        return true;
    default:
        return false;
    }
}

int64_t MinLineStride(uint32_t fourcc, int width) {
    // An odd width is rounded up to a whole pair: 5 pixels take 3 pairs, or 12 bytes.
    if (fourcc == kNdiFourCC_UYVY || fourcc == kNdiFourCC_UYVA)
        return (int64_t(width) + 1) / 2 * 4; // pixel pairs share one U and one V
    return int64_t(width) * 4;
}

std::optional<uint64_t> VideoDataSize(uint32_t fourcc, int width, int height, int lineStride) {
    if (!IsKnownFourCC(fourcc)) return std::nullopt;
    // Bounding both sides before multiplying keeps the size far below the 32-bit limit of
    // dataSize.
    if (width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight) return std::nullopt;
    int64_t minStride = MinLineStride(fourcc, width);
    // A UYVY row of 1920 pixels needs 3840 bytes, so strides from 3840 to 7936 pass. Negative
    // strides are refused too.
    if (lineStride < minStride || lineStride > minStride + kMaxStridePadding) return std::nullopt;
    uint64_t size = uint64_t(lineStride) * uint64_t(height);
    // The alpha plane has one byte per pixel and no row padding: 1920x1080 at stride 3840 gives
    // 4147200 + 2073600 = 6220800 bytes.
    if (fourcc == kNdiFourCC_UYVA) size += uint64_t(width) * uint64_t(height);
    return size;
}

std::optional<uint64_t> AudioDataSize(int sampleRate, int channels, int samples,
                                      int channelStride) {
    if (sampleRate < 1 || sampleRate > kMaxSampleRate) return std::nullopt;
    if (channels < 0 || channels > kMaxChannels) return std::nullopt;
    if (samples < 0 || samples > sampleRate) return std::nullopt;
    int64_t minStride = int64_t(samples) * 4;
    // Without channels the stride is ignored and the size is 0. Otherwise 1600 samples need a
    // stride of at least 6400, and two such channels take 12800 bytes.
    if (channels > 0 &&
        (channelStride < minStride || channelStride > minStride + kMaxStridePadding))
        return std::nullopt;
    return uint64_t(channels) * uint64_t(channels > 0 ? channelStride : 0);
}

bool ValidateVideo(const VideoFields& f, uint32_t payloadSize, std::string* why) {
    auto size = VideoDataSize(f.fourcc, f.width, f.height, f.lineStride);
    if (!size) return Fail(why, "video: format, size or stride out of range");
    // The size is recomputed from the dimensions and must match exactly, so a peer's dataSize
    // cannot disagree with the picture it describes.
    if (f.dataSize != *size) return Fail(why, "video: data size does not match the picture");
    if (f.metadataSize > kMaxMetadataBytes) return Fail(why, "video: metadata too long");
    // Added in 64 bits so that large sizes cannot wrap round to a matching total. Equality also
    // rules out stray bytes after the metadata.
    if (uint64_t(payloadSize) != kVideoFieldsSize + uint64_t(f.dataSize) + f.metadataSize)
        return Fail(why, "video: payload size does not match");
    return true;
}

bool ValidateAudio(const AudioFields& f, uint32_t payloadSize, std::string* why) {
    auto size = AudioDataSize(f.sampleRate, f.channels, f.samples, f.channelStride);
    if (!size) return Fail(why, "audio: rate, channels, samples or stride out of range");
    if (f.dataSize != *size) return Fail(why, "audio: data size does not match the samples");
    if (f.metadataSize > kMaxMetadataBytes) return Fail(why, "audio: metadata too long");
    // The fixed fields, samples and metadata must fill the payload exactly, as for video.
    if (uint64_t(payloadSize) != kAudioFieldsSize + uint64_t(f.dataSize) + f.metadataSize)
        return Fail(why, "audio: payload size does not match");
    return true;
}

bool ValidateMetadata(const MetadataFields& f, uint32_t payloadSize, std::string* why) {
    if (f.size > kMaxMetadataBytes) return Fail(why, "metadata too long");
    if (uint64_t(payloadSize) != kMetadataFieldsSize + uint64_t(f.size))
        return Fail(why, "metadata: payload size does not match");
    return true;
}

bool ValidateHello(const HelloFields& f, uint32_t payloadSize, std::string* why) {
    if (f.version != kProtocolVersion) return Fail(why, "hello: unknown protocol version");
    if (f.nameSize > kMaxNameBytes) return Fail(why, "hello: name too long");
    // A 10-byte name needs a payload of 12 + 10 = 22 bytes. An empty name passes with 12.
    if (uint64_t(payloadSize) != kHelloFieldsSize + uint64_t(f.nameSize))
        return Fail(why, "hello: payload size does not match");
    return true;
}

} // namespace tessaly::ndi::wire
