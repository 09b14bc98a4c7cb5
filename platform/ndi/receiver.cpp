// SPDX-License-Identifier: Apache-2.0
// A receiver: one thread that finds the source, connects, reads frames into a bounded
// queue, and on any loss looks the source up again by name and reconnects.

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ndi/buffer_pool.h"
#include "platform/ndi/frame_queue.h"
#include "platform/ndi/lan_discovery.h"
#include "platform/ndi/message_io.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/registry.h"
#include "platform/ndi/unique_fd.h"

using namespace tessaly::ndi;

namespace {

// Until the sender has welcomed us nothing else is accepted; afterwards a second Welcome is itself
// refused. Hello and ConnMetadata are in neither mask: here they are only sent.
constexpr uint32_t kAllowedBeforeWelcome = 1u << unsigned(wire::MsgType::Welcome);
constexpr uint32_t kAllowedAfterWelcome = 1u << unsigned(wire::MsgType::Video) |
                                          1u << unsigned(wire::MsgType::Audio) |
                                          1u << unsigned(wire::MsgType::Metadata);
constexpr int kConnectTimeoutMs = 1000;
constexpr int kWelcomeTimeoutMs = 3000;
constexpr int kRetryMs = 250;
// 4 MiB. Tested before a message is queued, so the queue may end up above it by one message.
constexpr size_t kMaxPendingToSender = 4u << 20;

} // namespace

// The thread in Run owns the socket and does all its reading and writing. API calls reach it
// through the state under mutex and then the waker, which ends its poll; frames travel the other
// way through queue. name, bandwidth and bgrOrder are set before the thread starts and not changed
// again, so they are read without the lock.
struct NdiReceiver {
    std::string name;    // full name; empty when created by address only
    std::string address; // the last address that worked, or the one given
    NdiBandwidth bandwidth = kNdiBandwidthHighest;
    bool bgrOrder = true; // RGBA/RGBX pictures are handed out as BGRA/BGRX
    // Declared before queue and captured, which hold its buffers: members are destroyed in reverse
    // order, so the pool goes after them.
    BufferPool pool{16};
    FrameQueue queue{&pool};
    std::shared_ptr<LanDiscovery> lan;
    Waker waker;
    std::thread thread;
    std::atomic<bool> stop{false};
    // Atomic, so that the connection count can be read without the mutex.
    std::atomic<int> connected{0};

    std::mutex mutex; // connection metadata, the outgoing queue, captured frames
    std::vector<std::pair<int64_t, std::string>> connectionMetadata;
    // Replaced at both ends of a session: what was left unsent does not carry over to the next
    // connection.
    MessageWriter toSender;
    bool live = false; // connected and welcomed: toSender is being written
    // Buffers the caller still holds, keyed by the data pointer it was given; an entry keeps its
    // bytes alive until the matching free call.
    std::map<const void*, Buffer> captured;

    void Run();
    std::string Resolve();
    bool Session(const std::string& target);
    bool Sleep(int ms);
};

// Waits ms, or less when woken, and returns false only when stopping. Any Wake cuts it short,
// including the one for new metadata, so a retry may come early.
bool NdiReceiver::Sleep(int ms) {
    pollfd fd{waker.Fd(), POLLIN, 0};
    ::poll(&fd, 1, ms);
    // An undrained waker would stay readable and make every later poll return at once.
    if (fd.revents) waker.Drain();
    return !stop;
}

// Tries the registry first, then LAN discovery, then the last address that worked. That address
// may be empty when the source was given by name only and has not been found yet.
std::string NdiReceiver::Resolve() {
    if (name.empty()) return address;
    // The source may be back at another port: look it up by name first.
    for (const auto& entry : ScanRegistry())
        if (entry.fullName == name) return entry.address;
    if (lan)
        for (const auto& entry : lan->Sources())
            if (entry.fullName == name) return entry.address;
    return address;
}

// One connection, from connect to loss. Returns false when the receiver is stopping.
bool NdiReceiver::Session(const std::string& target) {
    sockaddr_in addr{};
    if (!ParseHostPort(target, &addr)) return Sleep(kRetryMs);
    // The waker is passed along so that destroying the receiver need not wait out the connect
    // timeout.
    UniqueFd sock = ConnectWithTimeout(addr, kConnectTimeoutMs, &waker);
    if (stop) return false;
    if (!sock.Valid()) return Sleep(kRetryMs);
    SetNoDelay(sock.Get());
    EnableKeepAlive(sock.Get());

    // A new reader for each connection, so that half a message from the last one cannot mix with
    // this one's bytes.
    MessageReader reader(&pool, kAllowedBeforeWelcome);
    bool welcomed = false;
    {
        std::lock_guard lock(mutex);
        toSender = MessageWriter();
        // live is still false, so API calls queue nothing yet and the greeting is sure to go out
        // first.
        toSender.Push(MakeHelloMessage(bandwidth, name));
    }
    auto welcomeDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWelcomeTimeoutMs);
    bool keepGoing = true;
    // Runs inside ReadFrom on this thread and locks the mutex itself, so ReadFrom must be called
    // without it: std::mutex is not recursive.
    auto onMessage = [&](InMessage&& m) {
        if (m.type == wire::MsgType::Welcome) {
            if (m.welcome != wire::WelcomeStatus::Ok) {
                // Refuses whatever else the same read holds; the loop then ends, and Run tries
                // again after the pause.
                reader.SetAllowed(0);
                keepGoing = false;
                return;
            }
            welcomed = true;
            reader.SetAllowed(kAllowedAfterWelcome);
            std::lock_guard lock(mutex);
            // What we tell the sender about ourselves goes again on every connection.
            for (const auto& [timecode, text] : connectionMetadata)
                toSender.Push(MakeMetadataMessage(wire::MsgType::ConnMetadata, timecode, text));
            // Set under the same lock that queued the stored texts. A text added meanwhile is
            // either in the list already or finds live true and is queued by its own call, so it
            // goes out once on this connection.
            live = true;
            address = target;
            connected = 1;
            return;
        }
        queue.Push(std::move(m));
    };

    while (!stop && keepGoing) {
        short events = POLLIN;
        {
            std::lock_guard lock(mutex);
            // Ask for POLLOUT only with something to send: an idle socket is nearly always
            // writable, and poll would spin.
            if (!toSender.Empty()) events |= POLLOUT;
        }
        pollfd fds[2] = {{sock.Get(), events, 0}, {waker.Fd(), POLLIN, 0}};
        // Before the welcome the poll is kept short so that the 3000 ms deadline is noticed within
        // about 200 ms even if the sender stays silent.
        int timeout = welcomed ? 1000 : 200;
        ::poll(fds, 2, timeout);
        if (fds[1].revents) waker.Drain();
        if (!welcomed && std::chrono::steady_clock::now() > welcomeDeadline) break;
        // poll reports POLLHUP and POLLERR unasked; the read then finds out whether it was a close
        // or an error.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            auto status = reader.ReadFrom(sock.Get(), onMessage);
            // Ok means the read budget ran out with data perhaps still waiting; the next poll then
            // returns at once.
            if (status != IoStatus::Ok && status != IoStatus::WouldBlock) break;
        }
        std::lock_guard lock(mutex);
        // Tried on every pass, whatever poll said: a full socket gives WouldBlock and the rest
        // stays queued.
        if (!toSender.Empty() && toSender.WriteTo(sock.Get()) == IoStatus::Error) break;
    }
    {
        std::lock_guard lock(mutex);
        // Cleared together with the queue, so that from here on NDIlib_recv_send_metadata returns
        // false instead of queueing for a dead connection.
        live = false;
        toSender = MessageWriter();
    }
    connected = 0;
    return !stop && Sleep(kRetryMs);
}

// Resolves afresh for every session, so a source that moved to another port is found again.
void NdiReceiver::Run() {
    while (!stop && Session(Resolve())) {
    }
}

namespace {

// A length of 0 or less means the text runs to its terminating zero. Longer texts are cut to the
// protocol's limit.
std::string MetadataText(const NdiMetadataFrame* meta) {
    if (!meta || !meta->data) return {};
    size_t length = meta->length > 0 ? size_t(meta->length) : std::strlen(meta->data);
    return std::string(meta->data, std::min<size_t>(length, wire::kMaxMetadataBytes));
}

// Swaps red and blue in place, in the used bytes of every row.
void RgbToBgr(uint8_t* data, int width, int height, int stride) {
    // With a width of 100 and a stride of 512, the first 400 bytes of a row are swapped four at a
    // time and the 112 bytes of padding are left alone.
    for (int y = 0; y < height; ++y) {
        uint8_t* p = data + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x, p += 4)
            std::swap(p[0], p[2]);
    }
}

// Gives a captured buffer back to the pool, which may reuse it, so the caller's pointers into it
// end here.
void Release(NdiReceiver* r, const void* key) {
    if (!r || !key) return;
    std::lock_guard lock(r->mutex);
    auto it = r->captured.find(key);
    if (it == r->captured.end()) return; // unknown or already freed: nothing to do
    r->pool.Release(std::move(it->second));
    r->captured.erase(it);
}

} // namespace

extern "C" {

NdiReceiver* NDIlib_recv_create_v3(const NdiRecvSettings* settings) {
    try {
        if (!settings) return nullptr;
        auto r = std::make_unique<NdiReceiver>();
        if (!r->waker.Valid()) return nullptr;
        if (settings->source.name) r->name = settings->source.name;
        if (settings->source.address) r->address = settings->source.address;
        // Either a name or an address is enough, but without both there is nothing to look for.
        if (r->name.empty() && r->address.empty()) return nullptr;
        r->bandwidth =
            settings->bandwidth == kNdiBandwidthLowest ? kNdiBandwidthLowest : kNdiBandwidthHighest;
        r->bgrOrder = settings->color_format == kNdiColorBgrxBgra ||
                      settings->color_format == kNdiColorUyvyBgra;
        r->lan = LanDiscovery::Acquire();
        NdiReceiver* raw = r.get();
        // Started last, because Run reads the fields set above without a lock. If starting it
        // throws, r still owns the receiver and frees it.
        r->thread = std::thread([raw] { raw->Run(); });
        return r.release();
    } catch (...) {
        return nullptr;
    }
}

void NDIlib_recv_destroy(NdiReceiver* receiver) {
    if (!receiver) return;
    std::unique_ptr<NdiReceiver> owned(receiver);
    try {
        // stop must be set before the wake, or the thread could wake, see no reason to end and
        // poll again. The join comes before any member is destroyed, since the thread uses them
        // all. Frames not yet freed become invalid with the receiver.
        owned->stop = true;
        owned->waker.Wake();
        if (owned->thread.joinable()) owned->thread.join();
        owned->queue.Clear();
    } catch (...) {
    }
}

void NDIlib_recv_add_connection_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta) {
    if (!receiver || !meta || !meta->data) return;
    try {
        std::string text = MetadataText(meta);
        {
            std::lock_guard lock(receiver->mutex);
            receiver->connectionMetadata.emplace_back(meta->timecode, text);
            // When not live, storing the text is enough: the next welcome sends the whole list.
            if (receiver->live)
                receiver->toSender.Push(
                    MakeMetadataMessage(wire::MsgType::ConnMetadata, meta->timecode, text));
        }
        receiver->waker.Wake();
    } catch (...) {
    }
}

void NDIlib_recv_clear_connection_metadata(NdiReceiver* receiver) {
    if (!receiver) return;
    std::lock_guard lock(receiver->mutex);
    // Affects later connections only; texts already queued in toSender still go out.
    receiver->connectionMetadata.clear();
}

// true means queued, not delivered: a connection lost before the write discards the message.
bool NDIlib_recv_send_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta) {
    if (!receiver || !meta || !meta->data) return false;
    try {
        {
            std::lock_guard lock(receiver->mutex);
            if (!receiver->live || receiver->toSender.QueuedBytes() > kMaxPendingToSender)
                return false;
            receiver->toSender.Push(
                MakeMetadataMessage(wire::MsgType::Metadata, meta->timecode, MetadataText(meta)));
        }
        receiver->waker.Wake();
        return true;
    } catch (...) {
        return false;
    }
}

int NDIlib_recv_get_no_connections(NdiReceiver* receiver) {
    return receiver ? receiver->connected.load() : 0;
}

NdiFrameType NDIlib_recv_capture_v2(NdiReceiver* r, NdiVideoFrame* video, NdiAudioFrame* audio,
                                    NdiMetadataFrame* meta, uint32_t timeout_ms) {
    if (!r) return kNdiFrameError;
    try {
        // The flags tell the queue which descriptors are non-null. The switch below writes through
        // them unchecked, so Pop must return only kinds that were asked for.
        auto m = r->queue.Pop(std::chrono::milliseconds(timeout_ms), video != nullptr,
                              audio != nullptr, meta != nullptr);
        if (!m) return kNdiFrameNone;
        // Serves as the caller's data pointer and as the key in captured, so moving the Buffer
        // must leave its bytes where they are.
        uint8_t* body = m->body.Data();
        NdiFrameType type = kNdiFrameNone;
        switch (m->type) {
        case wire::MsgType::Video: {
            const auto& f = m->video;
            *video = NdiVideoFrame{};
            video->width = f.width;
            video->height = f.height;
            video->fourcc = NdiFourCC(f.fourcc);
            video->frame_rate_n = f.frameRateN;
            video->frame_rate_d = f.frameRateD;
            video->aspect_ratio = f.aspect;
            video->frame_format = NdiFrameFormat(f.frameFormat);
            video->timecode = f.timecode;
            video->timestamp = f.timestamp;
            video->line_stride = f.lineStride;
            video->data = body;
            // Per-frame metadata follows the picture; the buffer ends with a zero.
            video->metadata = f.metadataSize ? reinterpret_cast<char*>(body + f.dataSize) : nullptr;
            if (f.metadataSize) body[f.dataSize + f.metadataSize] = 0;
            const bool rgb = f.fourcc == kNdiFourCC_RGBA || f.fourcc == kNdiFourCC_RGBX;
            // Done here, on the caller's thread, so frames dropped from the queue cost no
            // conversion. The fourcc is changed along with the bytes.
            if (rgb && r->bgrOrder) {
                RgbToBgr(body, f.width, f.height, f.lineStride);
                video->fourcc = f.fourcc == kNdiFourCC_RGBA ? kNdiFourCC_BGRA : kNdiFourCC_BGRX;
            }
            type = kNdiFrameVideo;
            break;
        }
        case wire::MsgType::Audio: {
            const auto& f = m->audio;
            *audio = NdiAudioFrame{};
            audio->sample_rate = f.sampleRate;
            audio->channels = f.channels;
            audio->samples = f.samples;
            audio->timecode = f.timecode;
            audio->timestamp = f.timestamp;
            audio->channel_stride = f.channelStride;
            audio->data = reinterpret_cast<float*>(body);
            audio->metadata = f.metadataSize ? reinterpret_cast<char*>(body + f.dataSize) : nullptr;
            type = kNdiFrameAudio;
            break;
        }
        // Only Metadata is left, as the reader's mask lets no other type into the queue. The zero
        // that Finish wrote ends the text and is not part of length.
        default:
            *meta = NdiMetadataFrame{};
            meta->length = int(m->meta.size);
            meta->timecode = m->meta.timecode;
            meta->data = reinterpret_cast<char*>(body);
            type = kNdiFrameMetadata;
            break;
        }
        std::lock_guard lock(r->mutex);
        // Recorded before returning, so that the free call finds the buffer.
        r->captured.emplace(body, std::move(m->body));
        return type;
    } catch (...) {
        return kNdiFrameError;
    }
}

// Only the data pointer counts. Per-frame metadata lies in the same buffer and goes with it.
void NDIlib_recv_free_video_v2(NdiReceiver* receiver, const NdiVideoFrame* video) {
    if (video) Release(receiver, video->data);
}

void NDIlib_recv_free_audio_v2(NdiReceiver* receiver, const NdiAudioFrame* audio) {
    if (audio) Release(receiver, audio->data);
}

void NDIlib_recv_free_metadata(NdiReceiver* receiver, const NdiMetadataFrame* meta) {
    if (meta) Release(receiver, meta->data);
}

} // extern "C"
