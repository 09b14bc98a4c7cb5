// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/message_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace tessaly::ndi {
namespace {
// Small: a large body's bytes that land here cost a second copy, so reads into the stage
// stop soon after the next header and the rest of a large body goes straight to its buffer.
constexpr size_t kStageSize = 16 * 1024;
} // namespace

// The reader goes round three phases: Header and Fixed gather their bytes in small_, Body fills a
// pool buffer, and then the next header is due. The stage gets its full size here and keeps it.
// pool is held as a plain pointer, so it must outlive the reader.
MessageReader::MessageReader(BufferPool* pool, uint32_t allowed)
    : pool_(pool), allowed_(allowed), stage_(kStageSize) {}

IoStatus MessageReader::ReadFrom(int fd, const std::function<void(InMessage&&)>& onMessage,
                                 size_t maxBytes) {
    size_t total = 0;
    // The budget is tested only between recv calls and does not shorten a read into a body, so a
    // call may go somewhat past maxBytes.
    while (total < maxBytes) {
        // Parse what the last recv staged before the branch below resets the indexes; bytes not
        // yet parsed would be lost.
        if (auto s = ConsumeStage(onMessage); s != IoStatus::Ok) return s;
        ssize_t n;
        // Large bodies go straight into their frame buffer: one copy from the kernel.
        size_t bodyLeft = phase_ == Phase::Body ? current_.body.size - bodyHave_ : 0;
        // This read asks for exactly what the body still lacks, so it cannot run into the next
        // message. With 10000 bytes left it is chosen; with 5000, below the limit of 8192, the
        // stage is used and may pick up the next header in the same call.
        if (phase_ == Phase::Body && bodyLeft >= kStageSize / 2) {
            n = ::recv(fd, current_.body.Data() + bodyHave_, bodyLeft, 0);
            if (n > 0) {
                bodyHave_ += size_t(n);
                total += size_t(n);
                if (bodyHave_ == current_.body.size) Finish(onMessage);
                continue;
            }
        } else {
            stageBegin_ = stageEnd_ = 0;
            n = ::recv(fd, stage_.data(), stage_.size(), 0);
            if (n > 0) {
                stageEnd_ = size_t(n);
                total += size_t(n);
                continue;
            }
        }
        // Both branches ask for more than zero bytes, so 0 means the peer closed. It is tested
        // before errno, which recv sets only on failure. A message cut short here is not handed
        // over.
        if (n == 0) return IoStatus::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::WouldBlock;
        error_ = std::strerror(errno);
        return IoStatus::Error;
    }
    // When the last recv used up the budget, the loop ended before parsing its bytes.
    return ConsumeStage(onMessage);
}

IoStatus MessageReader::Consume(const uint8_t* data, size_t size,
                                const std::function<void(InMessage&&)>& onMessage) {
    while (size > 0) {
        // Input goes through in stage-sized pieces: 40000 bytes become 16384, 16384 and 7232. Each
        // piece may overwrite the one before because ConsumeStage returns Ok only with the stage
        // empty.
        size_t take = std::min(size, stage_.size());
        std::memcpy(stage_.data(), data, take);
        stageBegin_ = 0;
        stageEnd_ = take;
        data += take;
        size -= take;
        if (auto s = ConsumeStage(onMessage); s != IoStatus::Ok) return s;
    }
    return IoStatus::Ok;
}

IoStatus MessageReader::ConsumeStage(const std::function<void(InMessage&&)>& onMessage) {
    while (stageBegin_ < stageEnd_) {
        size_t avail = stageEnd_ - stageBegin_;
        const uint8_t* p = stage_.data() + stageBegin_;
        if (phase_ == Phase::Header || phase_ == Phase::Fixed) {
            size_t want =
                phase_ == Phase::Header ? wire::kHeaderSize : wire::FixedFieldsSize(header_.type);
            // A header or its fields may arrive split over several reads. smallHave_ carries the
            // count from call to call, and the phase stays as it is until all wanted bytes are
            // there.
            size_t take = std::min(avail, want - smallHave_);
            std::memcpy(small_.data() + smallHave_, p, take);
            smallHave_ += take;
            stageBegin_ += take;
            if (smallHave_ < want) continue;
            // Only the count is reset: the bytes stay in small_ for the decoding below, and the
            // next phase writes over them.
            smallHave_ = 0;
            if (phase_ == Phase::Header) {
                auto h = wire::DecodeHeader(small_.data());
                if (!h) {
                    error_ = "bad message header";
                    return IoStatus::Protocol;
                }
                // Tested at each header, so a SetAllowed made by the callback already governs the
                // next message in the same stage.
                if (!(allowed_ & (1u << unsigned(h->type)))) {
                    error_ = "message type not expected from this peer";
                    return IoStatus::Protocol;
                }
                header_ = *h;
                phase_ = Phase::Fixed;
            } else if (!StartBody()) {
                return IoStatus::Protocol;
            } else if (current_.body.size == 0) {
                Finish(onMessage);
            }
        } else {
            size_t take = std::min(avail, current_.body.size - bodyHave_);
            std::memcpy(current_.body.Data() + bodyHave_, p, take);
            bodyHave_ += take;
            stageBegin_ += take;
            if (bodyHave_ == current_.body.size) Finish(onMessage);
        }
    }
    return IoStatus::Ok;
}

// Decodes the fixed fields in small_ into current_ and enters Body only if they pass; on false no
// buffer has been taken. payloadSize counts the fixed fields too, so it must be at least their
// size for the subtraction below.
bool MessageReader::StartBody() {
    current_ = InMessage{};
    current_.type = header_.type;
    const uint8_t* f = small_.data();
    bool ok = true;
    switch (header_.type) {
    case wire::MsgType::Video:
        current_.video = wire::DecodeVideo(f);
        ok = wire::ValidateVideo(current_.video, header_.payloadSize, &error_);
        break;
    case wire::MsgType::Audio:
        current_.audio = wire::DecodeAudio(f);
        ok = wire::ValidateAudio(current_.audio, header_.payloadSize, &error_);
        break;
    case wire::MsgType::Metadata:
    case wire::MsgType::ConnMetadata:
        current_.meta = wire::DecodeMetadata(f);
        ok = wire::ValidateMetadata(current_.meta, header_.payloadSize, &error_);
        break;
    case wire::MsgType::Hello:
        current_.hello = wire::DecodeHello(f);
        ok = wire::ValidateHello(current_.hello, header_.payloadSize, &error_);
        break;
    case wire::MsgType::Welcome:
        current_.welcome = wire::DecodeWelcome(f);
        // A welcome has no body: its payload is exactly its fields.
        ok = header_.payloadSize == wire::kWelcomeFieldsSize;
        if (!ok) error_ = "welcome: payload size does not match";
        break;
    }
    if (!ok) return false;
    // Only now, with every size checked against the limits, is memory set aside.
    current_.body = pool_->Acquire(header_.payloadSize - wire::FixedFieldsSize(header_.type));
    bodyHave_ = 0;
    phase_ = Phase::Body;
    return true;
}

void MessageReader::Finish(const std::function<void(InMessage&&)>& onMessage) {
    // The zero goes one past size, so a pool buffer needs room for size + 1 bytes.
    current_.body.Data()[current_.body.size] = 0;
    // Set before the callback, so that the reader expects a header next even if the callback
    // throws.
    phase_ = Phase::Header;
    onMessage(std::move(current_));
    current_ = InMessage{};
}

// Joins up to two ranges in one block, so that a message needs a single payload pointer. The extra
// byte allocated is left unset and not counted in size, so it is not sent.
std::shared_ptr<const Payload> Payload::Copy(const void* first, size_t firstSize,
                                             const void* second, size_t secondSize) {
    auto p = std::make_shared<Payload>();
    p->size = firstSize + secondSize;
    p->bytes = std::make_unique_for_overwrite<uint8_t[]>(p->size + 1);
    // memcpy must not be given a null pointer even for zero bytes, hence the tests.
    if (firstSize) std::memcpy(p->bytes.get(), first, firstSize);
    if (secondSize) std::memcpy(p->bytes.get() + firstSize, second, secondSize);
    return p;
}

namespace {
// Starts a message whose fixed fields the caller then encodes right behind the header. The
// header's size covers fields and payload together, as StartBody expects, and the sum has to fit
// in 32 bits.
OutMessage Prefixed(wire::MsgType type, size_t fixedSize, size_t payloadSize) {
    OutMessage m;
    wire::EncodeHeader({type, uint32_t(fixedSize + payloadSize)}, m.prefix.data());
    m.prefixSize = wire::kHeaderSize + fixedSize;
    return m;
}
} // namespace

// Takes a share of the payload instead of copying it, so one picture can wait in several writers'
// queues. payload must not be null: its size is read first.
OutMessage MakeVideoMessage(const wire::VideoFields& f, std::shared_ptr<const Payload> payload) {
    OutMessage m = Prefixed(wire::MsgType::Video, wire::kVideoFieldsSize, payload->size);
    wire::EncodeVideo(f, m.prefix.data() + wire::kHeaderSize);
    m.payload = std::move(payload);
    m.droppable = true;
    return m;
}

OutMessage MakeAudioMessage(const wire::AudioFields& f, std::shared_ptr<const Payload> payload) {
    OutMessage m = Prefixed(wire::MsgType::Audio, wire::kAudioFieldsSize, payload->size);
    wire::EncodeAudio(f, m.prefix.data() + wire::kHeaderSize);
    m.payload = std::move(payload);
    return m;
}

// The text's length goes out twice, within the header's total and in the fields. Its terminating
// zero is not sent; the reader adds one in Finish.
OutMessage MakeMetadataMessage(wire::MsgType type, int64_t timecode, const std::string& text) {
    OutMessage m = Prefixed(type, wire::kMetadataFieldsSize, text.size());
    wire::EncodeMetadata({timecode, uint32_t(text.size())}, m.prefix.data() + wire::kHeaderSize);
    m.payload = Payload::Copy(text.data(), text.size());
    return m;
}

OutMessage MakeHelloMessage(int32_t bandwidth, const std::string& name) {
    OutMessage m = Prefixed(wire::MsgType::Hello, wire::kHelloFieldsSize, name.size());
    wire::EncodeHello({wire::kProtocolVersion, bandwidth, uint32_t(name.size())},
                      m.prefix.data() + wire::kHeaderSize);
    m.payload = Payload::Copy(name.data(), name.size());
    return m;
}

OutMessage MakeWelcomeMessage(wire::WelcomeStatus status) {
    OutMessage m = Prefixed(wire::MsgType::Welcome, wire::kWelcomeFieldsSize, 0);
    wire::EncodeWelcome(status, m.prefix.data() + wire::kHeaderSize);
    return m;
}

// The size must be read before the move. A bool adds 0 or 1 to the droppable count.
void MessageWriter::Push(OutMessage message) {
    bytes_ += message.Size();
    droppable_ += message.droppable;
    queue_.push_back(std::move(message));
}

bool MessageWriter::DropOldestDroppable() {
    // The front message may be half written: it has to go out whole.
    size_t first = offset_ > 0 ? 1 : 0;
    // Anything not droppable is passed over and keeps its place, so audio and metadata stay in
    // order when video is dropped.
    for (size_t i = first; i < queue_.size(); ++i) {
        if (!queue_[i].droppable) continue;
        bytes_ -= queue_[i].Size();
        --droppable_;
        queue_.erase(queue_.begin() + long(i));
        return true;
    }
    return false;
}

IoStatus MessageWriter::WriteTo(int fd) {
    while (!queue_.empty()) {
        iovec iov[16];
        int count = 0;
        // The first offset_ bytes went out earlier. With 70 sent of a message whose prefix has 50,
        // add skips the prefix, lowers skip to 20 and starts the payload at byte 20.
        size_t skip = offset_;
        // A message takes up to two entries, so the limit is 15: starting at 14 may fill all 16,
        // and at 15 no further message is begun.
        for (size_t i = 0; i < queue_.size() && count < 15; ++i) {
            const OutMessage& m = queue_[i];
            auto add = [&](const uint8_t* p, size_t n) {
                if (skip >= n) {
                    skip -= n;
                    return;
                }
                // iovec has no const form; sendmsg only reads through the pointer.
                iov[count++] = {const_cast<uint8_t*>(p + skip), n - skip};
                skip = 0;
            };
            add(m.prefix.data(), m.prefixSize);
            if (m.payload && m.payload->size) add(m.payload->bytes.get(), m.payload->size);
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(count);
        // MSG_NOSIGNAL: a receiver that went away must not raise SIGPIPE in the caller.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::WouldBlock;
            return IoStatus::Error;
        }
        size_t written = size_t(n);
        sent_ += written;
        // The kernel may take part of the batch. If 50 bytes were written and the front had 30
        // left, it is popped and the remaining 20 become offset_ in the next message. bytes_ falls
        // only when a whole message is out, so a half-sent one still counts in full.
        while (written > 0 && !queue_.empty()) {
            size_t left = queue_.front().Size() - offset_;
            if (written < left) {
                offset_ += written;
                written = 0;
            } else {
                written -= left;
                bytes_ -= queue_.front().Size();
                droppable_ -= queue_.front().droppable;
                queue_.pop_front();
                offset_ = 0;
            }
        }
    }
    return IoStatus::Ok;
}

} // namespace tessaly::ndi
