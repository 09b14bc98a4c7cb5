// SPDX-License-Identifier: Apache-2.0
// A published source: a listening socket, its registry entry, and one poll loop thread
// that accepts receivers, reads what they send, and writes the frames queued for them.

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "platform/ndi/buffer_pool.h"
#include "platform/ndi/frame_reduce.h"
#include "platform/ndi/lan_discovery.h"
#include "platform/ndi/media_clock.h"
#include "platform/ndi/message_io.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/registry.h"
#include "platform/ndi/runtime_config.h"
#include "platform/ndi/unique_fd.h"

using namespace tessaly::ndi;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxConnections = 64;
// One host cannot take every slot; local peers share 127.0.0.1, so it is not tiny.
constexpr size_t kMaxConnectionsPerAddress = 16;
// With two pictures waiting, a third pushes out the oldest, so a slow receiver skips pictures
// instead of falling further and further behind.
constexpr size_t kMaxQueuedVideo = 2;         // per receiver, beyond the one being written
constexpr size_t kMaxQueuedOther = 32u << 20; // sound and metadata a receiver has not read
// What receivers sent and the program has not taken yet: room for one message of the
// largest size and some more, the oldest dropped first.
constexpr size_t kMaxMetadataFromReceivers = 1024;
constexpr size_t kMaxMetadataBytesFromReceivers = 2u << 20;
// A program that has not asked for received metadata for this long is taken not to
// want it: nothing is kept for it until it asks again.
constexpr auto kUnreadMetadataAge = std::chrono::seconds(10);
constexpr auto kHelloTimeout = std::chrono::seconds(5);
// A receiver that takes nothing at all for this long while frames wait for it is gone
// or hostile; a live one on a slow link still takes its dropped-down video.
constexpr auto kStallTimeout = std::chrono::seconds(4);
// At the connection limit, a newcomer takes the slot of a peer stuck this long, or of
// one that has not greeted for this long.
constexpr auto kEvictableAfter = std::chrono::seconds(1);

// These masks have one bit per message type: a type numbered 3 is 1u << 3 = 8, so type numbers
// have to stay below 32. Handle() swaps the first mask for the second once a receiver has greeted.
constexpr uint32_t kAllowedBeforeHello = 1u << unsigned(wire::MsgType::Hello);
constexpr uint32_t kAllowedAfterHello =
    1u << unsigned(wire::MsgType::Metadata) | 1u << unsigned(wire::MsgType::ConnMetadata);

// One receiver's socket with its half-read input and its unsent output. After it joins
// NdiSender::connections its state is used under NdiSender::mutex. Other threads may queue
// messages on it or mark it dead, but only Run() removes it, which closes the socket.
struct Connection {
    Connection(UniqueFd s, uint32_t peer, BufferPool* pool)
        : fd(std::move(s)), peerAddress(peer), reader(pool, kAllowedBeforeHello) {}
    UniqueFd fd;
    uint32_t peerAddress;
    MessageReader reader;
    MessageWriter writer;
    // Set by a Hello that Handle() accepts and kept even when the connection is dead: together
    // with low it tells Drop() which counters this connection was part of.
    bool welcomed = false;
    bool low = false;
    bool closeWhenFlushed = false;
    bool dead = false;
    Clock::time_point accepted = Clock::now();
    // Last time its queue was empty or the socket took some of it.
    Clock::time_point lastTaken = accepted;
    // The value of writer.Sent() when Run() last looked; a different value means that the socket
    // has taken something since.
    uint64_t sentBefore = 0;

    // An empty queue is never stuck, however long ago it was used. With frames waiting and
    // lastTaken at 10.0 s, the answer is yes for a since of 10.5 s and no for 9.5 s.
    bool StuckSince(Clock::time_point since) const { return !writer.Empty() && lastTaken < since; }
};

// Copies rows (or channels) of `used` bytes spaced `stride` apart, zeroing the padding,
// so that a caller's buffer is never read past its last used byte.
void CopyStrided(uint8_t* dst, const uint8_t* src, size_t count, size_t used, size_t stride) {
    // Without padding the rows are contiguous and one copy does. Otherwise used must be less than
    // stride, or stride - used below would wrap around.
    if (used == stride) {
        std::memcpy(dst, src, count * stride);
        return;
    }
    // For 2 rows of 6 used bytes spaced 8 apart, bytes 0-5 and 8-13 are copied and 6-7 and 14-15
    // are zeroed in dst; the source is not read beyond byte 13. The zeroes matter because the new
    // buffer is uninitialised and its padding goes out with the frame.
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(dst + i * stride, src + i * stride, used);
        std::memset(dst + i * stride + used, 0, stride - used);
    }
}

std::string MetadataText(const NdiMetadataFrame* meta) {
    if (!meta || !meta->data) return {};
    // Without a positive length the text has to end with a null byte. Text over the limit is cut
    // to fit here, while metadata attached to a picture or sound is left out whole when it is too
    // long.
    size_t length = meta->length > 0 ? size_t(meta->length) : std::strlen(meta->data);
    return std::string(meta->data, std::min<size_t>(length, wire::kMaxMetadataBytes));
}

} // namespace

// The program's threads call the NDIlib_send_* functions while the loop thread runs Run(). They
// meet in the connections' queues and in fromReceivers, both under mutex: a send queues messages
// and wakes the loop, and the loop stores what receivers send and signals changed. The loop thread
// holds a pointer to this object, so it must stay at one address until that thread is joined.
struct NdiSender {
    std::string fullName;
    std::string address;
    // Points into fullName and address, which therefore must not change once Start() has filled
    // this in.
    NdiSource source{};
    UniqueFd listen;
    int port = 0;
    std::optional<RegistryRecord> record;
    std::shared_ptr<LanDiscovery> lan;
    Waker waker;
    std::thread loop;
    std::atomic<bool> stop{false};
    // Its buffers are taken and given back with mutex held, by the loop thread when reading and by
    // the program when it frees metadata.
    BufferPool pool;
    bool clockAudio = true, clockVideo = false;
    MediaClock audioClock, videoClock;
    // Kept from frame to frame and used without mutex, like the two clocks, so one sender takes
    // video from one thread at a time, and likewise sound.
    ReducedPicture reduced;

    std::mutex mutex; // connections, their queues, connection metadata, received metadata
    std::condition_variable changed;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::pair<int64_t, std::string>> connectionMetadata;
    std::deque<InMessage> fromReceivers;
    size_t fromReceiversBytes = 0;
    uint64_t droppedFromReceivers = 0; // kept for a look in a debugger
    std::atomic<int> capturing{0};     // threads waiting in NDIlib_send_capture
    std::atomic<Clock::rep> lastCapture{Clock::now().time_since_epoch().count()};
    // Metadata handed to the program and not yet freed, found again by the data pointer it was
    // given.
    std::map<const char*, Buffer> captured;
    // These two count the live connections that have greeted, and those among them on the lowest
    // bandwidth. They change under mutex together with the connection's flags; being atomic, they
    // can also be read without it.
    std::atomic<int> welcomed{0};
    std::atomic<int> lowReceivers{0};

    bool Start(const NdiSendSettings& settings);
    void Run();
    void Accept();
    bool MakeRoom(uint32_t peer);
    bool WantsMetadata(Clock::time_point now) const;
    void DropOldestFromReceivers();
    void Handle(Connection& c, InMessage&& m);
    void Drop(Connection& c);
    void QueueToAll(const OutMessage& full, const OutMessage* low);
};

bool NdiSender::Start(const NdiSendSettings& settings) {
    if (!settings.name || !*settings.name || !waker.Valid()) return false;
    fullName = FullSourceName(settings.name);
    clockAudio = settings.clock_audio;
    clockVideo = settings.clock_video;

    const RuntimeConfig& config = CurrentConfig();
    // Must not block: Accept() calls accept4 until nothing is waiting, and would otherwise hang
    // the loop thread on the last call.
    listen = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listen.Valid()) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Takes a numeric IPv4 address only; a host name in the configuration makes creation fail.
    if (inet_pton(AF_INET, config.listenAddress.c_str(), &addr.sin_addr) != 1) return false;
    if (::bind(listen.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen.Get(), 16) != 0)
        return false;
    socklen_t len = sizeof addr;
    ::getsockname(listen.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    address = "127.0.0.1:" + std::to_string(port);
    source.name = fullName.c_str();
    source.address = address.c_str();

    // The socket listens and the loop runs before the name is published, so a receiver that finds
    // the entry at once is served. Each failure above returns before there is a thread to stop.
    loop = std::thread([this] { Run(); });
    record = RegistryRecord::Publish({fullName, address});
    lan = LanDiscovery::Acquire();
    // Without LAN discovery the source still works and is announced through the registry record
    // alone.
    if (lan) lan->AddLocalSender(fullName, port);
    return true;
}

// Runs on the loop thread and takes mutex itself for each newcomer, so Run() must not hold it
// here.
void NdiSender::Accept() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        UniqueFd fd(::accept4(listen.Get(), reinterpret_cast<sockaddr*>(&peer), &len,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        // Ends the loop when no connection is waiting, and also on an error; Run() comes back when
        // poll reports the socket again.
        if (!fd.Valid()) return;
        std::lock_guard lock(mutex);
        if (!MakeRoom(peer.sin_addr.s_addr)) continue; // closed by going out of scope
        SetNoDelay(fd.Get());
        EnableKeepAlive(fd.Get());
        // Run() may be holding pointers to the connections at this moment. They survive the vector
        // growing because it stores unique_ptrs, not the connections themselves.
        connections.push_back(
            std::make_unique<Connection>(std::move(fd), peer.sin_addr.s_addr, &pool));
    }
}

// Whether a new connection from peer may be kept; at the limit it takes the slot of
// the peer stuck longest (or not greeting), so silent peers cannot lock receivers out.
bool NdiSender::MakeRoom(uint32_t peer) {
    size_t live = 0, fromPeer = 0;
    // Needs mutex. Dead connections are still in the list until Run() sweeps them, but no longer
    // take up a slot.
    for (const auto& c : connections) {
        if (c->dead) continue;
        ++live;
        fromPeer += c->peerAddress == peer;
    }
    // Checked before the total, so an address with 16 live connections is refused even while there
    // are free slots, and cannot push out others.
    if (fromPeer >= kMaxConnectionsPerAddress) return false;
    if (live < kMaxConnections) return true;
    const auto since = Clock::now() - kEvictableAfter;
    Connection* victim = nullptr;
    for (const auto& c : connections) {
        if (c->dead) continue;
        bool evictable = c->welcomed ? c->StuckSince(since) : c->accepted < since;
        if (!evictable) continue;
        // A greeted peer is judged by when its socket last took data, a silent one by when it
        // arrived; the earliest time loses. If one has been stuck since 7 s and another silent
        // since 5 s, the silent one goes. A peer that is neither leaves its slot untouched.
        auto when = c->welcomed ? c->lastTaken : c->accepted;
        auto victimWhen = victim ? (victim->welcomed ? victim->lastTaken : victim->accepted)
                                 : Clock::time_point::max();
        if (when < victimWhen) victim = c.get();
    }
    if (!victim) return false;
    // Only marks the victim: the loop's pointer to it stays valid and the socket closes in the
    // next sweep.
    Drop(*victim);
    return true;
}

// lastCapture starts at the time of creation, so a new sender keeps what arrives in its first 10
// seconds even if the program has not asked yet.
bool NdiSender::WantsMetadata(Clock::time_point now) const {
    return capturing > 0 ||
           now - Clock::time_point(Clock::duration(lastCapture.load())) < kUnreadMetadataAge;
}

// Needs mutex and a queue that is not empty. The capacity is subtracted before the buffer is moved
// away, and is the same figure that Handle() added.
void NdiSender::DropOldestFromReceivers() {
    fromReceiversBytes -= fromReceivers.front().body.capacity;
    pool.Release(std::move(fromReceivers.front().body));
    fromReceivers.pop_front();
    ++droppedFromReceivers;
}

// Needs mutex. May be called repeatedly: the dead flag makes the counters go down once. It does
// not erase, because callers are walking the connections or still hold a reference to this one.
void NdiSender::Drop(Connection& c) {
    if (c.dead) return;
    c.dead = true;
    if (c.welcomed) {
        --welcomed;
        if (c.low) --lowReceivers;
    }
}

// Called by the reader from inside Run(), with mutex held. Each path has to either give the body
// back to the pool or move it into fromReceivers.
void NdiSender::Handle(Connection& c, InMessage&& m) {
    if (c.dead) {
        pool.Release(std::move(m.body));
        return;
    }
    if (m.type == wire::MsgType::Hello) {
        std::string wanted(reinterpret_cast<const char*>(m.body.Data()), m.body.size);
        pool.Release(std::move(m.body));
        // A receiver looking for another name reached a port that this source has
        // taken over: tell it, so it looks again instead of showing the wrong source.
        if (!wanted.empty() && wanted != fullName) {
            c.writer.Push(MakeWelcomeMessage(wire::WelcomeStatus::WrongName));
            c.reader.SetAllowed(0);
            // The connection stays until the refusal is written. It is never counted as welcomed,
            // so the greeting timeout still ends it if the peer does not read.
            c.closeWhenFlushed = true;
            return;
        }
        c.welcomed = true;
        c.reader.SetAllowed(kAllowedAfterHello);
        c.low = m.hello.bandwidth == kNdiBandwidthLowest;
        ++welcomed;
        if (c.low) ++lowReceivers;
        // Queued before anything else, so the verdict precedes the connection metadata and the
        // frames. QueueToAll() cannot slip a frame in between, as it waits for mutex.
        c.writer.Push(MakeWelcomeMessage(wire::WelcomeStatus::Ok));
        for (const auto& [timecode, text] : connectionMetadata)
            c.writer.Push(MakeMetadataMessage(wire::MsgType::Metadata, timecode, text));
        changed.notify_all();
        return;
    }
    if (!WantsMetadata(Clock::now())) {
        pool.Release(std::move(m.body));
        ++droppedFromReceivers;
        return;
    }
    // Makes room under both limits: with 1024 messages waiting, one is dropped and the new one
    // makes 1024 again. Bytes are counted by buffer capacity, the memory really held. The test for
    // an empty queue ends the loop even if the new message alone is over the byte limit.
    while (!fromReceivers.empty() &&
           (fromReceivers.size() >= kMaxMetadataFromReceivers ||
            fromReceiversBytes + m.body.capacity > kMaxMetadataBytesFromReceivers))
        DropOldestFromReceivers();
    fromReceiversBytes += m.body.capacity;
    fromReceivers.push_back(std::move(m));
    changed.notify_all();
}

void NdiSender::Run() {
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    // Each pass tidies the connections, rebuilds the poll list, waits, and then serves what is
    // ready. The list is rebuilt because queues fill and connections come and go between passes.
    while (!stop) {
        fds.clear();
        polled.clear();
        fds.push_back({listen.Get(), POLLIN, 0});
        fds.push_back({waker.Fd(), POLLIN, 0});
        {
            std::lock_guard lock(mutex);
            auto now = Clock::now();
            for (auto& c : connections) {
                // Comes before the stall test: time spent with nothing to send must not count as
                // being stuck once a frame is queued.
                if (c->writer.Empty()) c->lastTaken = now;
                if (!c->welcomed && !c->dead && now - c->accepted > kHelloTimeout) Drop(*c);
                if (c->closeWhenFlushed && c->writer.Empty()) Drop(*c);
                if (c->welcomed && c->StuckSince(now - kStallTimeout)) Drop(*c);
            }
            // Drops what was kept once the program has stopped asking, even if no further message
            // arrives to trigger it.
            if (!fromReceivers.empty() && !WantsMetadata(now)) {
                while (!fromReceivers.empty())
                    DropOldestFromReceivers();
            }
            // The one place where connections are removed, before the pointers for this pass are
            // collected. That keeps polled valid while mutex is released during the wait.
            std::erase_if(connections, [](const auto& c) { return c->dead; });
            for (auto& c : connections) {
                short events = POLLIN;
                // Asked for only with something to send: an idle socket is nearly always writable,
                // and poll would return at once over and over.
                if (!c->writer.Empty()) events |= POLLOUT;
                fds.push_back({c->fd.Get(), events, 0});
                polled.push_back(c.get());
            }
        }
        // The limit of 500 ms keeps the timeouts above working without traffic: a peer that does
        // not greet goes after 5 to about 5.5 seconds. A timeout or an interrupted wait just
        // starts the next pass.
        if (::poll(fds.data(), fds.size(), 500) <= 0) continue;
        if (fds[1].revents) waker.Drain();
        if (fds[0].revents & POLLIN) Accept();
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            // The listening socket and the waker come first in fds, so connection i is at i + 2.
            // Those just added by Accept() are not in polled and wait for the next pass.
            short rev = fds[i + 2].revents;
            // It may have died since the list was made, by MakeRoom() or by QueueToAll() on
            // another thread.
            if (!rev || c.dead) continue;
            // Hang-ups and errors are reported without being asked for; reading is what turns them
            // into a status that drops the connection.
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                auto status = c.reader.ReadFrom(
                    c.fd.Get(), [&](InMessage&& m) { Handle(c, std::move(m)); }, 1u << 20);
                if (status != IoStatus::Ok && status != IoStatus::WouldBlock) {
                    Drop(c);
                    continue;
                }
            }
            // Tried after reading even if poll did not report the socket writable, so the answer
            // to a Hello leaves in the same pass.
            if (!c.dead && !c.writer.Empty()) {
                auto status = c.writer.WriteTo(c.fd.Get());
                if (status == IoStatus::Error) Drop(c);
                // Any progress counts, even part of one frame, so a slow link is not taken for a
                // stalled one.
                if (c.writer.Sent() != c.sentBefore) {
                    c.sentBefore = c.writer.Sent();
                    c.lastTaken = Clock::now();
                }
            }
        }
        // Wakes the waiting calls to look again; this matters to NDIlib_send_get_no_connections
        // and NDIlib_send_capture, which test their own conditions.
        changed.notify_all();
    }
}

void NdiSender::QueueToAll(const OutMessage& full, const OutMessage* low) {
    {
        std::lock_guard lock(mutex);
        for (auto& c : connections) {
            if (!c->welcomed || c->dead) continue;
            // low is missing when no such receiver was there as the picture was made; one that
            // greeted since then gets the full picture this once.
            const OutMessage& m = (c->low && low) ? *low : full;
            c->writer.Push(m);
            while (c->writer.QueuedDroppable() > kMaxQueuedVideo &&
                   c->writer.DropOldestDroppable()) {
            }
            // A receiver that reads nothing at all would make us hold its sound forever.
            if (c->writer.QueuedBytes() > kMaxQueuedOther + m.Size()) Drop(*c);
        }
    }
    // Done after mutex is released. The loop has to rebuild its list to ask for POLLOUT, and would
    // otherwise send only after the wait ran out.
    waker.Wake();
}

extern "C" {

NdiSender* NDIlib_send_create(const NdiSendSettings* settings) {
    try {
        if (!settings) return nullptr;
        auto sender = std::make_unique<NdiSender>();
        if (!sender->Start(*settings)) {
            if (sender->loop.joinable()) {
                sender->stop = true;
                sender->waker.Wake();
                sender->loop.join();
            }
            return nullptr;
        }
        // The caller owns the sender from here on and gives it back through NDIlib_send_destroy.
        return sender.release();
    } catch (...) {
        return nullptr;
    }
}

void NDIlib_send_destroy(NdiSender* sender) {
    if (!sender) return;
    std::unique_ptr<NdiSender> owned(sender);
    try {
        // Withdraws the announcements first, so that receivers are not pointed at a port about to
        // close. stop is set before the wake, or the loop could wake, find it unset and wait
        // again. The thread is joined before owned frees what it uses. No other call may be using
        // the sender by now.
        owned->record.reset();
        if (owned->lan) owned->lan->RemoveLocalSender(owned->fullName, owned->port);
        owned->stop = true;
        owned->waker.Wake();
        if (owned->loop.joinable()) owned->loop.join();
    } catch (...) {
    }
}

void NDIlib_send_send_video_v2(NdiSender* sender, const NdiVideoFrame* video) {
    if (!sender || !video || !video->data) return;
    try {
        auto size =
            wire::VideoDataSize(video->fourcc, video->width, video->height, video->line_stride);
        // No size means that the fields do not describe a valid picture; the frame is skipped
        // without a word, as the function returns nothing.
        if (!size) return;
        std::string meta = video->metadata ? video->metadata : "";
        if (meta.size() > wire::kMaxMetadataBytes) meta.clear();
        // One copy of the picture, shared by every receiver's queue.
        auto payload = std::make_shared<Payload>();
        payload->size = *size + meta.size();
        payload->bytes = std::make_unique_for_overwrite<uint8_t[]>(payload->size + 1);
        size_t minStride = size_t(wire::MinLineStride(video->fourcc, video->width));
        size_t mainSize = size_t(video->line_stride) * size_t(video->height);
        CopyStrided(payload->bytes.get(), video->data, size_t(video->height), minStride,
                    size_t(video->line_stride));
        // Some formats have more data after the lines of the main plane; that part is copied as it
        // lies.
        if (*size > mainSize)
            std::memcpy(payload->bytes.get() + mainSize, video->data + mainSize, *size - mainSize);
        std::memcpy(payload->bytes.get() + *size, meta.data(), meta.size());

        wire::VideoFields f{video->width,        video->height,       uint32_t(video->fourcc),
                            video->frame_rate_n, video->frame_rate_d, video->aspect_ratio,
                            video->frame_format, video->line_stride,  video->timecode,
                            video->timestamp,    uint32_t(*size),     uint32_t(meta.size())};
        OutMessage full = MakeVideoMessage(f, payload);
        std::optional<OutMessage> low;
        // Read without mutex to avoid reducing pictures nobody asked for. Pictures for which
        // ReductionSteps gives 0 go out in full to everyone.
        if (sender->lowReceivers > 0 && ReductionSteps(video->width) > 0) {
            // Reduced once per frame for every receiver that asked for the lowest bandwidth.
            ReducedPicture& r = sender->reduced;
            ReducePicture(video->fourcc, video->width, video->height, video->line_stride,
                          payload->bytes.get(), r);
            // Times, rate and metadata stay those of the full picture; only the fields describing
            // the data change. The data is copied because r is overwritten by the next frame while
            // queues may still hold this one.
            wire::VideoFields lf = f;
            lf.width = r.width;
            lf.height = r.height;
            lf.lineStride = r.lineStride;
            lf.dataSize = uint32_t(r.data.size());
            low = MakeVideoMessage(
                lf, Payload::Copy(r.data.data(), r.data.size(), meta.data(), meta.size()));
        }
        sender->QueueToAll(full, low ? &*low : nullptr);
        if (sender->clockVideo)
            sender->videoClock.Advance(1, video->frame_rate_n, video->frame_rate_d);
    } catch (...) {
    }
}

void NDIlib_send_send_audio_v2(NdiSender* sender, const NdiAudioFrame* audio) {
    if (!sender || !audio) return;
    try {
        auto size = wire::AudioDataSize(audio->sample_rate, audio->channels, audio->samples,
                                        audio->channel_stride);
        // Sound without any samples may come without data, and is still sent with its metadata.
        if (!size || (*size > 0 && !audio->data)) return;
        std::string meta = audio->metadata ? audio->metadata : "";
        if (meta.size() > wire::kMaxMetadataBytes) meta.clear();
        auto payload = std::make_shared<Payload>();
        payload->size = *size + meta.size();
        payload->bytes = std::make_unique_for_overwrite<uint8_t[]>(payload->size + 1);
        // Channels lie one after another, 4 bytes per sample: 480 samples use 1920 bytes of each
        // channel's stride.
        if (*size)
            CopyStrided(payload->bytes.get(), reinterpret_cast<const uint8_t*>(audio->data),
                        size_t(audio->channels), size_t(audio->samples) * 4,
                        size_t(audio->channel_stride));
        std::memcpy(payload->bytes.get() + *size, meta.data(), meta.size());
        wire::AudioFields f{audio->sample_rate, audio->channels,
                            audio->samples,     audio->channels > 0 ? audio->channel_stride : 0,
                            audio->timecode,    audio->timestamp,
                            uint32_t(*size),    uint32_t(meta.size())};
        sender->QueueToAll(MakeAudioMessage(f, payload), nullptr);
        // Comes after queueing, so keeping time cannot hold back the sound just given.
        if (sender->clockAudio) sender->audioClock.Advance(audio->samples, audio->sample_rate);
    } catch (...) {
    }
}

void NDIlib_send_send_metadata(NdiSender* sender, const NdiMetadataFrame* meta) {
    if (!sender || !meta || !meta->data) return;
    try {
        sender->QueueToAll(
            MakeMetadataMessage(wire::MsgType::Metadata, meta->timecode, MetadataText(meta)),
            nullptr);
    } catch (...) {
    }
}

void NDIlib_send_add_connection_metadata(NdiSender* sender, const NdiMetadataFrame* meta) {
    if (!sender || !meta || !meta->data) return;
    try {
        std::string text = MetadataText(meta);
        {
            // Stored first, then sent, with mutex released in between because QueueToAll() takes
            // it. A receiver that greets between the two gets the text twice; the other order
            // could leave it without.
            std::lock_guard lock(sender->mutex);
            sender->connectionMetadata.emplace_back(meta->timecode, text);
        }
        sender->QueueToAll(MakeMetadataMessage(wire::MsgType::Metadata, meta->timecode, text),
                           nullptr);
    } catch (...) {
    }
}

void NDIlib_send_clear_connection_metadata(NdiSender* sender) {
    if (!sender) return;
    std::lock_guard lock(sender->mutex);
    // Affects receivers that greet later; those already connected are not told.
    sender->connectionMetadata.clear();
}

NdiFrameType NDIlib_send_capture(NdiSender* sender, NdiMetadataFrame* meta, uint32_t timeout_ms) {
    if (!sender || !meta) return kNdiFrameNone;
    try {
        // Asking marks the program as one that takes what receivers send.
        struct Capturing {
            NdiSender* s;
            explicit Capturing(NdiSender* sender) : s(sender) { ++s->capturing; }
            ~Capturing() {
                // Set before the count goes down, so that WantsMetadata() finds one of the two
                // signs at every moment.
                s->lastCapture = Clock::now().time_since_epoch().count();
                --s->capturing;
            }
        } capturing(sender);
        std::unique_lock lock(sender->mutex);
        // A timeout of 0 just looks once. When it runs out, meta is left as it was.
        if (!sender->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&] { return !sender->fromReceivers.empty(); }))
            return kNdiFrameNone;
        InMessage m = std::move(sender->fromReceivers.front());
        sender->fromReceivers.pop_front();
        sender->fromReceiversBytes -= m.body.capacity;
        meta->length = int(m.meta.size);
        meta->timecode = m.meta.timecode;
        meta->data = reinterpret_cast<char*>(m.body.Data());
        // The text stays in place for the program until NDIlib_send_free_metadata is called with
        // the same data pointer.
        sender->captured.emplace(meta->data, std::move(m.body));
        return kNdiFrameMetadata;
    } catch (...) {
        return kNdiFrameError;
    }
}

void NDIlib_send_free_metadata(NdiSender* sender, const NdiMetadataFrame* meta) {
    if (!sender || !meta || !meta->data) return;
    std::lock_guard lock(sender->mutex);
    auto it = sender->captured.find(meta->data);
    // A pointer that was not handed out, or was already freed, is ignored.
    if (it == sender->captured.end()) return;
    sender->pool.Release(std::move(it->second));
    sender->captured.erase(it);
}

int NDIlib_send_get_no_connections(NdiSender* sender, uint32_t timeout_ms) {
    if (!sender) return 0;
    try {
        std::unique_lock lock(sender->mutex);
        // Returns at once if a receiver is connected; otherwise waits for the first to greet, and
        // gives 0 when the time runs out.
        sender->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return sender->welcomed > 0; });
        return sender->welcomed;
    } catch (...) {
        return 0;
    }
}

const NdiSource* NDIlib_send_get_source_name(NdiSender* sender) {
    // Belongs to the sender and ends with it; the caller must not free it.
    return sender ? &sender->source : nullptr;
}

} // extern "C"
