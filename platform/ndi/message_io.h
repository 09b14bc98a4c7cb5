// SPDX-License-Identifier: Apache-2.0
// Non-blocking reading and writing of wire messages on one TCP connection. Used by the
// single thread that owns the connection's poll loop; the writer's queue may be filled
// from other threads under the owner's lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ndi/buffer_pool.h"
#include "platform/ndi/wire_format.h"

namespace tessaly::ndi {

// One complete message read from a peer. body holds everything after the fixed fields
// (picture or samples, then per-frame metadata, or a text) plus a terminating zero.
struct InMessage {
    wire::MsgType type{};
    wire::VideoFields video;
    wire::AudioFields audio;
    wire::MetadataFields meta;
    wire::HelloFields hello;
    wire::WelcomeStatus welcome = wire::WelcomeStatus::Ok;
    Buffer body;
};

enum class IoStatus { Ok, WouldBlock, Closed, Error, Protocol };

class MessageReader {
public:
    // allowed: bit (1 << type) set for each message type this side accepts.
    MessageReader(BufferPool* pool, uint32_t allowed);

    // Reads what the socket has (at most maxBytes, for fairness) and hands every complete
    // message to onMessage. Returns WouldBlock when the socket is drained, Ok when the
    // budget ran out, or why the connection must end.
    IoStatus ReadFrom(int fd, const std::function<void(InMessage&&)>& onMessage,
                      size_t maxBytes = 64u << 20);

    // Feeds bytes that are already in memory (tests, fuzzing).
    IoStatus Consume(const uint8_t* data, size_t size,
                     const std::function<void(InMessage&&)>& onMessage);

    // What this side accepts changes after the greeting: a peer that sends anything
    // out of turn is refused at its first header.
    void SetAllowed(uint32_t allowed) { allowed_ = allowed; }

    const std::string& Error() const { return error_; }

private:
    enum class Phase { Header, Fixed, Body };
    IoStatus ConsumeStage(const std::function<void(InMessage&&)>& onMessage);
    bool StartBody();
    void Finish(const std::function<void(InMessage&&)>& onMessage);

    BufferPool* pool_;
    uint32_t allowed_;
    Phase phase_ = Phase::Header;
    std::array<uint8_t, 64> small_{};
    size_t smallHave_ = 0;
    wire::Header header_;
    InMessage current_;
    size_t bodyHave_ = 0;
    std::vector<uint8_t> stage_;
    size_t stageBegin_ = 0, stageEnd_ = 0;
    std::string error_;
};

// Bytes that follow a message's prefix; shared by every connection that sends it.
struct Payload {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    static std::shared_ptr<const Payload> Copy(const void* first, size_t firstSize,
                                               const void* second = nullptr, size_t secondSize = 0);
};

struct OutMessage {
    std::array<uint8_t, wire::kHeaderSize + wire::kVideoFieldsSize> prefix{};
    size_t prefixSize = 0;
    std::shared_ptr<const Payload> payload;
    bool droppable = false; // video: may be dropped for a receiver that falls behind

    size_t Size() const { return prefixSize + (payload ? payload->size : 0); }
};

OutMessage MakeVideoMessage(const wire::VideoFields& f, std::shared_ptr<const Payload> payload);
OutMessage MakeAudioMessage(const wire::AudioFields& f, std::shared_ptr<const Payload> payload);
OutMessage MakeMetadataMessage(wire::MsgType type, int64_t timecode, const std::string& text);
OutMessage MakeHelloMessage(int32_t bandwidth, const std::string& name);
OutMessage MakeWelcomeMessage(wire::WelcomeStatus status);

class MessageWriter {
public:
    void Push(OutMessage message);
    // Drops the oldest droppable message not yet started; false if there is none.
    bool DropOldestDroppable();
    size_t QueuedDroppable() const { return droppable_; }
    size_t QueuedBytes() const { return bytes_; }
    bool Empty() const { return queue_.empty(); }
    // Bytes handed to the socket so far: whether the peer takes anything at all.
    uint64_t Sent() const { return sent_; }
    // Writes until the socket is full or the queue empty.
    IoStatus WriteTo(int fd);

private:
    std::deque<OutMessage> queue_;
    size_t offset_ = 0; // bytes of the front message already written
    size_t bytes_ = 0;
    size_t droppable_ = 0;
    uint64_t sent_ = 0;
};

} // namespace tessaly::ndi
