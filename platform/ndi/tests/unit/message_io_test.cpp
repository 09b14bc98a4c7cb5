// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/ndi/message_io.h"
#include "platform/ndi/unique_fd.h"

namespace tessaly::ndi {
namespace {

using wire::MsgType;

constexpr uint32_t kAllTypes = 0x7E; // bits 1..6
// Everything each side may send over a whole connection.
constexpr uint32_t kFromSender = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5);
constexpr uint32_t kFromReceiver = (1u << 1) | (1u << 5) | (1u << 6);

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t(i * 31 + seed + (i >> 8));
    return v;
}

OutMessage Video(int width, int height, uint8_t seed, const std::string& meta = {}) {
    wire::VideoFields f;
    f.width = width;
    f.height = height;
    f.fourcc = kNdiFourCC_BGRA;
    f.frameRateN = 60;
    f.frameRateD = 1;
    f.frameFormat = kNdiFormatProgressive;
    f.lineStride = width * 4;
    f.timecode = seed;
    f.timestamp = -seed;
    f.dataSize = uint32_t(f.lineStride * height);
    f.metadataSize = uint32_t(meta.size());
    auto picture = Pattern(f.dataSize, seed);
    return MakeVideoMessage(
        f, Payload::Copy(picture.data(), picture.size(), meta.data(), meta.size()));
}

OutMessage Audio(int channels, int samples, uint8_t seed) {
    wire::AudioFields f;
    f.sampleRate = 48000;
    f.channels = channels;
    f.samples = samples;
    f.channelStride = samples * 4;
    f.timecode = seed;
    f.dataSize = uint32_t(channels * samples * 4);
    auto samplesBytes = Pattern(f.dataSize, seed);
    return MakeAudioMessage(f, Payload::Copy(samplesBytes.data(), samplesBytes.size()));
}

std::vector<uint8_t> Bytes(const OutMessage& m) {
    std::vector<uint8_t> out(m.prefix.begin(), m.prefix.begin() + long(m.prefixSize));
    if (m.payload)
        out.insert(out.end(), m.payload->bytes.get(), m.payload->bytes.get() + m.payload->size);
    return out;
}

// The fixed fields as they were read, encoded again, to compare with what was sent.
std::vector<uint8_t> FixedFields(const InMessage& m) {
    std::vector<uint8_t> out(wire::FixedFieldsSize(m.type));
    switch (m.type) {
    case MsgType::Video:
        wire::EncodeVideo(m.video, out.data());
        break;
    case MsgType::Audio:
        wire::EncodeAudio(m.audio, out.data());
        break;
    case MsgType::Metadata:
    case MsgType::ConnMetadata:
        wire::EncodeMetadata(m.meta, out.data());
        break;
    case MsgType::Hello:
        wire::EncodeHello(m.hello, out.data());
        break;
    case MsgType::Welcome:
        wire::EncodeWelcome(m.welcome, out.data());
        break;
    }
    return out;
}

// Checks that `got` are the messages `sent`, field for field and byte for byte.
void ExpectSameMessages(const std::vector<OutMessage>& sent, const std::vector<InMessage>& got) {
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const OutMessage& s = sent[i];
        const InMessage& g = got[i];
        auto header = wire::DecodeHeader(s.prefix.data());
        ASSERT_TRUE(header);
        EXPECT_EQ(g.type, header->type);
        std::vector<uint8_t> fixed(s.prefix.begin() + wire::kHeaderSize,
                                   s.prefix.begin() + long(s.prefixSize));
        EXPECT_EQ(FixedFields(g), fixed);
        size_t payloadSize = s.payload ? s.payload->size : 0;
        ASSERT_EQ(g.body.size, payloadSize);
        if (payloadSize) {
            const uint8_t* want = s.payload->bytes.get();
            auto diff = std::mismatch(want, want + payloadSize, g.body.Data());
            EXPECT_EQ(diff.first, want + payloadSize)
                << "body differs at byte " << (diff.first - want);
        }
        // Text bodies are handed on as C strings.
        EXPECT_EQ(g.body.Data()[g.body.size], 0);
    }
}

std::vector<OutMessage> MixedMessages() {
    std::vector<OutMessage> m;
    m.push_back(MakeHelloMessage(kNdiBandwidthLowest, "HOST (Camera 1)"));
    m.push_back(MakeWelcomeMessage(wire::WelcomeStatus::Full));
    m.push_back(Video(4, 3, 1, "<frame id=\"1\"/>"));
    m.push_back(Audio(2, 7, 2));
    m.push_back(MakeMetadataMessage(MsgType::Metadata, 99, "<tally on_program=\"true\"/>"));
    m.push_back(MakeMetadataMessage(MsgType::ConnMetadata, 0, ""));
    // Larger than the reader's staging area, so it arrives over several refills.
    m.push_back(Video(512, 300, 3));
    m.push_back(Audio(1, 1, 4));
    m.push_back(MakeWelcomeMessage(wire::WelcomeStatus::Ok));
    return m;
}

TEST(MessageReader, SameMessagesHoweverTheBytesAreSplit) {
    const auto sent = MixedMessages();
    std::vector<uint8_t> stream;
    for (const auto& m : sent) {
        auto b = Bytes(m);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    for (size_t chunk : {stream.size(), size_t(1), size_t(7), size_t(4096), size_t(300000)}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        BufferPool pool;
        MessageReader reader(&pool, kAllTypes);
        std::vector<InMessage> got;
        auto collect = [&](InMessage&& m) { got.push_back(std::move(m)); };
        for (size_t at = 0; at < stream.size(); at += chunk) {
            size_t n = std::min(chunk, stream.size() - at);
            ASSERT_EQ(reader.Consume(stream.data() + at, n, collect), IoStatus::Ok) << at;
        }
        ExpectSameMessages(sent, got);
    }
}

TEST(MessageReader, RefusesTypesThisSideDoesNotExpect) {
    struct Case {
        const char* name;
        uint32_t allowed;
        OutMessage message;
        bool ok;
    };
    Case cases[] = {
        {"video to a receiver", kFromSender, Video(2, 2, 1), true},
        {"hello to a receiver", kFromSender, MakeHelloMessage(100, "x"), false},
        {"connection metadata to a receiver", kFromSender,
         MakeMetadataMessage(MsgType::ConnMetadata, 0, "x"), false},
        {"hello to a sender", kFromReceiver, MakeHelloMessage(100, "x"), true},
        {"video to a sender", kFromReceiver, Video(2, 2, 1), false},
        {"audio to a sender", kFromReceiver, Audio(1, 4, 1), false},
        {"welcome to a sender", kFromReceiver, MakeWelcomeMessage(wire::WelcomeStatus::Ok), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferPool pool;
        MessageReader reader(&pool, c.allowed);
        int delivered = 0;
        auto bytes = Bytes(c.message);
        IoStatus s = reader.Consume(bytes.data(), bytes.size(), [&](InMessage&&) { ++delivered; });
        EXPECT_EQ(s, c.ok ? IoStatus::Ok : IoStatus::Protocol);
        EXPECT_EQ(delivered, c.ok ? 1 : 0);
        EXPECT_EQ(reader.Error().empty(), c.ok);
    }
}

// The side that owns the reader narrows what it accepts from within the callback, as a
// greeting arrives; the very next header must be judged by the new mask, even when its
// bytes came in the same read.
TEST(MessageReader, MaskChangedInTheCallbackAppliesToTheNextHeader) {
    constexpr uint32_t kHelloOnly = 1u << 1;
    constexpr uint32_t kAfterHello = (1u << 5) | (1u << 6);
    std::vector<uint8_t> stream;
    for (const auto& m :
         {MakeHelloMessage(100, "HOST (A)"), MakeMetadataMessage(MsgType::ConnMetadata, 0, "<c/>"),
          MakeMetadataMessage(MsgType::Metadata, 1, "<m/>"), MakeHelloMessage(100, "HOST (A)")}) {
        auto b = Bytes(m);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    for (size_t chunk : {stream.size(), size_t(1)}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        BufferPool pool;
        MessageReader reader(&pool, kHelloOnly);
        std::vector<MsgType> types;
        IoStatus s = IoStatus::Ok;
        for (size_t at = 0; at < stream.size() && s == IoStatus::Ok; at += chunk)
            s = reader.Consume(stream.data() + at, std::min(chunk, stream.size() - at),
                               [&](InMessage&& m) {
                                   types.push_back(m.type);
                                   if (m.type == MsgType::Hello) reader.SetAllowed(kAfterHello);
                               });
        EXPECT_EQ(s, IoStatus::Protocol); // the second greeting
        EXPECT_EQ(types,
                  (std::vector<MsgType>{MsgType::Hello, MsgType::ConnMetadata, MsgType::Metadata}));
    }

    // Refusing everything after a message stops at the next one.
    BufferPool pool;
    MessageReader reader(&pool, kHelloOnly | kAfterHello);
    int delivered = 0;
    IoStatus s = reader.Consume(stream.data(), stream.size(), [&](InMessage&&) {
        ++delivered;
        reader.SetAllowed(0);
    });
    EXPECT_EQ(s, IoStatus::Protocol);
    EXPECT_EQ(delivered, 1);
}

// Whether the reader asked the pool for a body is seen through a buffer placed in the
// pool that fits exactly that body: the pool hands it out to the first Acquire of that
// size. Its capacity is claimed, not real; nothing is ever written to it.
struct PoolProbe {
    // No bound in bytes: the marker claims the size of the body it stands for.
    BufferPool pool{8, SIZE_MAX};
    uint8_t* marker = nullptr;
    size_t bodySize;

    explicit PoolProbe(size_t body) : bodySize(body) {
        Buffer b;
        b.bytes = std::make_unique<uint8_t[]>(1);
        b.capacity = body + 1;
        marker = b.Data();
        pool.Release(std::move(b));
    }
    bool Untouched() {
        Buffer b = pool.Acquire(bodySize);
        return b.Data() == marker;
    }
};

std::vector<uint8_t> VideoPrefix(uint32_t payload, const wire::VideoFields& f) {
    std::vector<uint8_t> out(wire::kHeaderSize + wire::kVideoFieldsSize);
    wire::EncodeHeader({MsgType::Video, payload}, out.data());
    wire::EncodeVideo(f, out.data() + wire::kHeaderSize);
    return out;
}

TEST(MessageReader, RefusesBadVideoBeforeSettingMemoryAside) {
    wire::VideoFields good;
    good.width = 8192;
    good.height = 4320;
    good.fourcc = kNdiFourCC_BGRA;
    good.lineStride = 8192 * 4;
    good.dataSize = uint32_t(good.lineStride) * 4320;
    const uint32_t goodPayload = uint32_t(wire::kVideoFieldsSize) + good.dataSize;

    struct Case {
        const char* name;
        wire::VideoFields fields;
        uint32_t payload;
        bool ok;
    };
    std::vector<Case> cases;
    // Control: a valid header does take the marker, so the probe can see an Acquire.
    cases.push_back({"largest valid picture", good, goodPayload, true});
    auto wide = good;
    wide.width = 100000;
    cases.push_back({"picture too wide", wide, goodPayload, false});
    auto lying = good;
    lying.dataSize += 1 << 20;
    cases.push_back({"data size larger than the picture", lying, goodPayload + (1u << 20), false});
    auto format = good;
    format.fourcc = NdiMakeFourCC('N', 'V', '1', '2');
    cases.push_back({"unknown format", format, goodPayload, false});
    cases.push_back({"payload past the largest video", good, 0xFFFFFF00, false});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PoolProbe probe(c.payload - wire::kVideoFieldsSize);
        MessageReader reader(&probe.pool, kAllTypes);
        int delivered = 0;
        // Only the header and fixed fields: a refusal must not wait for the body.
        auto prefix = VideoPrefix(c.payload, c.fields);
        IoStatus s =
            reader.Consume(prefix.data(), prefix.size(), [&](InMessage&&) { ++delivered; });
        EXPECT_EQ(delivered, 0);
        if (c.ok) {
            EXPECT_EQ(s, IoStatus::Ok);
            EXPECT_FALSE(probe.Untouched());
            // The reader now holds the marker: it must never be written to, so the
            // reader (and the buffer with its claimed capacity) ends here unread.
            continue;
        }
        EXPECT_EQ(s, IoStatus::Protocol);
        EXPECT_FALSE(reader.Error().empty());
        EXPECT_TRUE(probe.Untouched());
    }
}

TEST(MessageReader, StopsAtGarbageAfterGoodMessages) {
    auto first = Bytes(MakeMetadataMessage(MsgType::Metadata, 1, "ok"));
    std::vector<uint8_t> stream = first;
    stream.insert(stream.end(), wire::kHeaderSize, 0xAB);
    BufferPool pool;
    MessageReader reader(&pool, kAllTypes);
    std::vector<std::string> texts;
    IoStatus s = reader.Consume(stream.data(), stream.size(), [&](InMessage&& m) {
        texts.emplace_back(reinterpret_cast<const char*>(m.body.Data()));
    });
    EXPECT_EQ(s, IoStatus::Protocol);
    EXPECT_EQ(texts, std::vector<std::string>{"ok"});
}

// A connected pair with a small send buffer, so that big messages need many writes.
struct SocketPair {
    UniqueFd writer, reader;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        writer = UniqueFd(fds[0]);
        reader = UniqueFd(fds[1]);
        int small = 4096;
        ::setsockopt(writer.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
};

enum class ReadWith { SmallConsumes, ReadFrom };

// Alternates writing and reading until the writer is empty and the peer drained; counts
// the times the writer had to stop. Ends early if the reader refuses the stream.
int Pump(MessageWriter& writer, int fd, int peer, MessageReader& reader,
         std::vector<InMessage>& got, ReadWith how = ReadWith::SmallConsumes) {
    int stops = 0;
    auto collect = [&](InMessage&& m) { got.push_back(std::move(m)); };
    for (int rounds = 0; rounds < 100000; ++rounds) {
        IoStatus w = writer.WriteTo(fd);
        if (w == IoStatus::WouldBlock) {
            ++stops;
        } else if (w != IoStatus::Ok) {
            ADD_FAILURE() << "write status " << int(w);
            break;
        }
        bool drained = false;
        if (how == ReadWith::ReadFrom) {
            // A small budget, so that reads also stop for fairness mid-message.
            IoStatus r = reader.ReadFrom(peer, collect, 4096);
            if (r != IoStatus::Ok && r != IoStatus::WouldBlock) {
                ADD_FAILURE() << "read status " << int(r) << ": " << reader.Error();
                break;
            }
            drained = r == IoStatus::WouldBlock;
        } else {
            uint8_t buf[1000];
            ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            drained = n <= 0;
            if (n > 0 && reader.Consume(buf, size_t(n), collect) != IoStatus::Ok) {
                ADD_FAILURE() << "refused: " << reader.Error();
                break;
            }
        }
        if (drained && writer.Empty()) break;
    }
    return stops;
}

TEST(MessageWriter, PartialWritesResumeWhereTheyStopped) {
    std::vector<OutMessage> sent;
    for (uint8_t i = 0; i < 4; ++i) {
        sent.push_back(Video(160, 90, i, "<m/>"));
        sent.push_back(Audio(2, 1920, i));
        sent.push_back(MakeMetadataMessage(MsgType::Metadata, i, std::string(i * 100, 'x')));
    }
    // Big enough for the reader to receive its body straight into the frame buffer.
    sent.push_back(Video(512, 300, 9));
    for (ReadWith how : {ReadWith::SmallConsumes, ReadWith::ReadFrom}) {
        SCOPED_TRACE(how == ReadWith::ReadFrom ? "ReadFrom" : "Consume");
        SocketPair pair;
        MessageWriter writer;
        size_t total = 0;
        for (const auto& m : sent) {
            writer.Push(m);
            total += m.Size();
        }
        EXPECT_EQ(writer.QueuedBytes(), total);
        EXPECT_EQ(writer.QueuedDroppable(), 5u);

        BufferPool pool;
        MessageReader reader(&pool, kFromSender);
        std::vector<InMessage> got;
        EXPECT_GT(Pump(writer, pair.writer.Get(), pair.reader.Get(), reader, got, how), 0);
        EXPECT_TRUE(writer.Empty());
        EXPECT_EQ(writer.QueuedBytes(), 0u);
        EXPECT_EQ(writer.QueuedDroppable(), 0u);
        ExpectSameMessages(sent, got);
    }
}

// Once a large body has begun, the reader receives the rest of it straight into the
// frame buffer; the message must still be finished there and the next one read after it.
TEST(MessageReader, BodyReadStraightIntoItsBuffer) {
    SocketPair pair;
    int big = 1 << 20;
    ::setsockopt(pair.writer.Get(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    const std::vector<OutMessage> sent = {Video(160, 240, 1), // body over 128 KiB
                                          MakeMetadataMessage(MsgType::Metadata, 2, "next")};
    std::vector<uint8_t> stream;
    for (const auto& m : sent) {
        auto b = Bytes(m);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    const size_t firstPart = sent[0].prefixSize + 1;
    ASSERT_EQ(::send(pair.writer.Get(), stream.data(), firstPart, 0), ssize_t(firstPart));

    BufferPool pool;
    MessageReader reader(&pool, kFromSender);
    std::vector<InMessage> got;
    auto collect = [&](InMessage&& m) { got.push_back(std::move(m)); };
    ASSERT_EQ(reader.ReadFrom(pair.reader.Get(), collect), IoStatus::WouldBlock);
    ASSERT_TRUE(got.empty());

    // The rest of the body alone: the frame must not wait for the next message.
    const size_t rest = sent[0].Size() - firstPart;
    ASSERT_EQ(::send(pair.writer.Get(), stream.data() + firstPart, rest, 0), ssize_t(rest));
    EXPECT_EQ(reader.ReadFrom(pair.reader.Get(), collect), IoStatus::WouldBlock);
    EXPECT_EQ(got.size(), 1u);

    const size_t last = stream.size() - sent[0].Size();
    ASSERT_EQ(::send(pair.writer.Get(), stream.data() + sent[0].Size(), last, 0), ssize_t(last));
    EXPECT_EQ(reader.ReadFrom(pair.reader.Get(), collect), IoStatus::WouldBlock);
    ExpectSameMessages(sent, got);

    pair.writer.Reset();
    EXPECT_EQ(reader.ReadFrom(pair.reader.Get(), collect), IoStatus::Closed);
}

TEST(MessageWriter, DropsOnlyVideoNotYetStartedAndKeepsOrder) {
    SocketPair pair;
    auto v1 = Video(256, 200, 1); // far larger than the socket buffer: stays half written
    auto a1 = Audio(2, 480, 2);
    auto v2 = Video(16, 16, 3);
    auto m1 = MakeMetadataMessage(MsgType::Metadata, 4, "keep");
    auto v3 = Video(16, 16, 5);
    auto a2 = Audio(2, 480, 6);
    MessageWriter writer;
    for (const auto* m : {&v1, &a1, &v2, &m1, &v3, &a2})
        writer.Push(*m);

    ASSERT_EQ(writer.WriteTo(pair.writer.Get()), IoStatus::WouldBlock);
    int pending = 0;
    ASSERT_EQ(::ioctl(pair.reader.Get(), FIONREAD, &pending), 0);
    ASSERT_GT(pending, 0);
    ASSERT_LT(size_t(pending), v1.Size());

    EXPECT_TRUE(writer.DropOldestDroppable());  // v2, not the half-written v1
    EXPECT_TRUE(writer.DropOldestDroppable());  // v3
    EXPECT_FALSE(writer.DropOldestDroppable()); // only v1 is left, and it has begun
    EXPECT_EQ(writer.QueuedDroppable(), 1u);
    EXPECT_EQ(writer.QueuedBytes(), v1.Size() + a1.Size() + m1.Size() + a2.Size());

    auto v4 = Video(16, 16, 7);
    writer.Push(v4);

    BufferPool pool;
    MessageReader reader(&pool, kFromSender);
    std::vector<InMessage> got;
    Pump(writer, pair.writer.Get(), pair.reader.Get(), reader, got);
    ExpectSameMessages({v1, a1, m1, a2, v4}, got);
}

TEST(MessageWriter, DropsTheFrontVideoWhenNothingIsWrittenYet) {
    SocketPair pair;
    auto v1 = Video(16, 16, 1);
    auto a1 = Audio(1, 16, 2);
    auto v2 = Video(16, 16, 3);
    MessageWriter writer;
    for (const auto* m : {&v1, &a1, &v2})
        writer.Push(*m);
    EXPECT_TRUE(writer.DropOldestDroppable());
    EXPECT_EQ(writer.QueuedBytes(), a1.Size() + v2.Size());

    BufferPool pool;
    MessageReader reader(&pool, kFromSender);
    std::vector<InMessage> got;
    Pump(writer, pair.writer.Get(), pair.reader.Get(), reader, got);
    ExpectSameMessages({a1, v2}, got);
}

TEST(MessageWriter, ClosedPeerIsAnErrorWithoutSigpipe) {
    SocketPair pair;
    pair.reader.Reset();
    MessageWriter writer;
    writer.Push(MakeMetadataMessage(MsgType::Metadata, 0, "anyone there?"));

    // Blocked, a SIGPIPE stays pending where it can be seen, whatever its disposition.
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, &old), 0);
    IoStatus s = writer.WriteTo(pair.writer.Get());
    sigset_t pending;
    sigpending(&pending);
    bool raised = sigismember(&pending, SIGPIPE);
    if (raised) {
        timespec zero{};
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    EXPECT_EQ(s, IoStatus::Error);
    EXPECT_FALSE(raised);
}

} // namespace
} // namespace tessaly::ndi
