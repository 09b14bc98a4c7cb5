// SPDX-License-Identifier: Apache-2.0
// Peers that send garbage, truncated messages or absurd sizes: the connection is
// dropped, nothing is delivered, and the other side keeps working.

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"
#include "platform/ndi/unique_fd.h"
#include "platform/ndi/wire_format.h"

using namespace std::chrono_literals;
using namespace tessaly::ndi;
using tessaly::ndi::test::WaitFor;

namespace {

// Plays the misbehaving side of the wire protocol over plain TCP sockets, against real senders and
// real receivers. Small builders assemble messages byte by byte, so that lengths, types and order
// can be wrong on purpose; the tests send them with SendAll and watch for the hang-up with
// PeerCloses. After the bad peers, tests check that the side under attack still works: a sender
// serves a normal receiver, and a receiver connects again. FakeSender supplies the listening end
// for the receiver tests.
std::vector<uint8_t> Header(uint32_t type, uint32_t payload, uint32_t magic = wire::kMagic) {
    // Three 32-bit words in host byte order at offsets 0, 4 and 8: magic, type, payload length.
    // The last four of the 16 bytes stay zero. The payload length is whatever the caller claims,
    // not a measured size.
    std::vector<uint8_t> h(16, 0);
    std::memcpy(&h[0], &magic, 4);
    std::memcpy(&h[4], &type, 4);
    std::memcpy(&h[8], &payload, 4);
    return h;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A well-formed greeting, type 1. The payload length covers the fixed fields plus the name, which
// is sent without a terminating zero.
std::vector<uint8_t> Hello(const std::string& name) {
    std::vector<uint8_t> fields(wire::kHelloFieldsSize);
    wire::EncodeHello({wire::kProtocolVersion, kNdiBandwidthHighest, uint32_t(name.size())},
                      fields.data());
    return Concat({Header(1, uint32_t(fields.size() + name.size())), fields,
                   std::vector<uint8_t>(name.begin(), name.end())});
}

// The sender's answer to a hello, type 2 with four zero bytes. Cases for the receiver put it
// first, so that the bad message after it is judged on its own and not as one that came too early.
std::vector<uint8_t> Welcome() {
    std::vector<uint8_t> fields(4, 0);
    return Concat({Header(2, 4), fields});
}

// The payload length is a separate argument so that it can disagree with dataSize. No picture
// bytes are appended: a payload of 56 + 16 promises 16 bytes that never follow, so the peer has to
// decide from the header and fields alone.
std::vector<uint8_t> VideoHeader(int width, int height, uint32_t fourcc, int stride,
                                 uint32_t dataSize, uint32_t payload) {
    std::vector<uint8_t> fields(wire::kVideoFieldsSize);
    wire::VideoFields f;
    f.width = width;
    f.height = height;
    f.fourcc = fourcc;
    f.lineStride = stride;
    f.dataSize = dataSize;
    wire::EncodeVideo(f, fields.data());
    return Concat({Header(3, payload), fields});
}

// Here the payload length is derived from dataSize, so the two agree and only the audio values
// themselves are out of bounds. The sample data is not sent.
std::vector<uint8_t> AudioHeader(int rate, int channels, int samples, int stride,
                                 uint32_t dataSize) {
    std::vector<uint8_t> fields(wire::kAudioFieldsSize);
    wire::AudioFields f;
    f.sampleRate = rate;
    f.channels = channels;
    f.samples = samples;
    f.channelStride = stride;
    f.dataSize = dataSize;
    wire::EncodeAudio(f, fields.data());
    return Concat({Header(4, uint32_t(wire::kAudioFieldsSize + dataSize)), fields});
}

std::vector<uint8_t> MetadataHeader(uint32_t size) {
    std::vector<uint8_t> fields(wire::kMetadataFieldsSize, 0);
    wire::EncodeMetadata({0, size}, fields.data());
    return Concat({Header(5, uint32_t(wire::kMetadataFieldsSize + size)), fields});
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result; callers
// that depend on the connection check Valid().
UniqueFd ConnectTo(const std::string& address) {
    sockaddr_in addr{};
    EXPECT_TRUE(ParseHostPort(address, &addr));
    return ConnectWithTimeout(addr, 2000, nullptr);
}

// MSG_NOSIGNAL matters because the peer may hang up while bytes are still being written: without
// it SIGPIPE would end the whole test process instead of failing one send.
void SendAll(int fd, const std::vector<uint8_t>& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// True when the peer closes the connection within the limit (bytes it sends first,
// such as a refusal, are skipped).
bool PeerCloses(int fd, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 50 ms, so the deadline is looked at again even when the peer stays
        // quiet.
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // Zero bytes is an orderly close. An error such as a connection reset counts as closing
        // too, while EAGAIN only means there was nothing to read.
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

struct HostileCase {
    const char* what;
    std::vector<uint8_t> bytes;
};

// Bytes a sender must refuse. The first cases fail at the header or the hello; the later ones send
// a valid Hello first, so that the message after it is the reason for the drop. The hand-written
// name length A0 86 01 00 is little-endian 100000, matching the payload of 12 + 100000.
std::vector<HostileCase> AtSender() {
    return {
        {"garbage", std::vector<uint8_t>(64, 0xAB)},
        {"wrong magic", Header(1, 12, 0x12345678)},
        {"unknown type", Header(77, 12)},
        {"hello with absurd payload", Header(1, 0xFFFFFFF0u)},
        {"hello with huge name",
         Concat({Header(1, 12 + 100000),
                 std::vector<uint8_t>{1, 0, 0, 0, 100, 0, 0, 0, 0xA0, 0x86, 0x01, 0}})},
        {"metadata before hello", MetadataHeader(4)},
        {"video from a receiver",
         Concat({Hello(""), VideoHeader(2, 2, kNdiFourCC_BGRA, 8, 16, 56 + 16)})},
        {"metadata over the limit", Concat({Hello(""), MetadataHeader((1u << 20) + 1)})},
        {"second hello", Concat({Hello(""), Hello("")})},
    };
}

// One sender lives through the whole list of bad peers, so damage done by an earlier case would
// show in a later one or in the normal receiver at the end.
TEST(HostilePeer, SenderDropsBadReceiversAndKeepsServing) {
    NdiSendSettings s;
    s.name = "target";
    s.clock_audio = false;
    NdiSender* sender = NDIlib_send_create(&s);
    ASSERT_NE(sender, nullptr);
    std::string address = NDIlib_send_get_source_name(sender)->address;

    for (const auto& c : AtSender()) {
        UniqueFd fd = ConnectTo(address);
        ASSERT_TRUE(fd.Valid()) << c.what;
        SendAll(fd.Get(), c.bytes);
        EXPECT_TRUE(PeerCloses(fd.Get(), 3s)) << c.what;
    }
    // Truncated messages followed by a hang-up must not take the sender down either.
    for (size_t cut : {3u, 16u, 20u}) {
        // The descriptor closes at the end of each round, which is the hang-up. The cuts fall
        // inside the magic (3), right after the 16-byte header (16) and four bytes into the hello
        // fields (20).
        UniqueFd fd = ConnectTo(address);
        auto hello = Hello("");
        // The minimum keeps resize from lengthening the message with zeros, should a cut be larger
        // than the hello.
        hello.resize(std::min(cut, hello.size()));
        SendAll(fd.Get(), hello);
    }

    NdiRecvSettings r;
    r.source = *NDIlib_send_get_source_name(sender);
    NdiReceiver* receiver = NDIlib_recv_create_v3(&r);
    // A count of exactly one shows that the dropped peers are no longer counted. It also makes
    // sure the receiver is connected before the audio goes out, as the frame is sent only once.
    ASSERT_TRUE(WaitFor([&] { return NDIlib_send_get_no_connections(sender, 0) == 1; }, 5s));
    std::vector<float> samples(2 * 8);
    NdiAudioFrame a;
    a.samples = 8;
    // Bytes from one channel to the next: 8 samples of 4 bytes. The buffer holds two such channels
    // one after the other.
    a.channel_stride = 32;
    a.data = samples.data();
    NDIlib_send_send_audio_v2(sender, &a);
    NdiAudioFrame in;
    EXPECT_EQ(NDIlib_recv_capture_v2(receiver, nullptr, &in, nullptr, 5000), kNdiFrameAudio);
    NDIlib_recv_free_audio_v2(receiver, &in);
    NDIlib_recv_destroy(receiver);
    NDIlib_send_destroy(sender);
}

TEST(HostilePeer, SenderLimitsConnectionsAndSilentClients) {
    NdiSendSettings s;
    s.name = "flooded";
    NdiSender* sender = NDIlib_send_create(&s);
    std::string address = NDIlib_send_get_source_name(sender)->address;
    // Keeps the sockets open until the test ends; closing them early would give their places back
    // and the limit would not be reached.
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 80; ++i)
        clients.push_back(ConnectTo(address));
    // Beyond the connection limit the sender hangs up at once.
    EXPECT_TRUE(PeerCloses(clients.back().Get(), 3s));
    // A client that never says hello is dropped after a few seconds.
    EXPECT_TRUE(PeerCloses(clients.front().Get(), 10s));
    NDIlib_send_destroy(sender);
}

// A peer from a chosen loopback address that greets and then reads nothing; its small
// receive window lets the sender's queue for it fill at once.
UniqueFd SilentPeer(const std::string& address, const char* from) {
    sockaddr_in to{};
    EXPECT_TRUE(ParseHostPort(address, &to));
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Set before connect, since the receive buffer size bounds the window offered to the sender
    // from the start of the connection.
    int small = 4096;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The port stays zero, so the system picks a free one and many peers can share an address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return {};
    SendAll(fd.Get(), Hello(""));
    return fd;
}

TEST(HostilePeer, SilentReceiversCannotLockANewOneOut) {
    NdiSendSettings s;
    s.name = "besieged";
    s.clock_audio = false;
    NdiSender* sender = NDIlib_send_create(&s);
    ASSERT_NE(sender, nullptr);
    std::string address = NDIlib_send_get_source_name(sender)->address;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        // One picture is 160 * 90 * 4 = 57600 bytes, far more than the 4096 bytes asked for as a
        // silent peer's receive buffer, so peers that do not read fall behind quickly.
        std::vector<uint8_t> picture(160 * 90 * 4, 0x40);
        NdiVideoFrame v;
        v.width = 160;
        v.height = 90;
        v.fourcc = kNdiFourCC_BGRA;
        v.line_stride = 160 * 4;
        v.data = picture.data();
        while (!stop) {
            NDIlib_send_send_video_v2(sender, &v);
            std::this_thread::sleep_for(20ms);
        }
    });

    // Every slot taken by peers that greet and never read, from eight addresses.
    std::vector<UniqueFd> silent;
    // The last octet runs from 2 to 9 and repeats, so 64 peers make 8 per address. That stays
    // below the share of 16 tested at the end, and the slots fill up without the per-address limit
    // stepping in.
    for (int i = 0; i < 64; ++i) {
        std::string from = "127.0.0." + std::to_string(2 + i % 8);
        silent.push_back(SilentPeer(address, from.c_str()));
        ASSERT_TRUE(silent.back().Valid());
    }
    // Confirms that the sender really is full before the new receiver knocks; otherwise the
    // receiver might just take a free slot and prove nothing.
    EXPECT_TRUE(WaitFor([&] { return NDIlib_send_get_no_connections(sender, 0) == 64; }, 5s));

    NdiRecvSettings r;
    r.source = *NDIlib_send_get_source_name(sender);
    NdiReceiver* receiver = NDIlib_recv_create_v3(&r);
    NdiVideoFrame in;
    auto start = std::chrono::steady_clock::now();
    NdiFrameType got = kNdiFrameNone;
    // Captures in steps of 100 ms, so that a call returning without video leads to another try
    // until 5 s have passed.
    while (got != kNdiFrameVideo && std::chrono::steady_clock::now() - start < 5s)
        got = NDIlib_recv_capture_v2(receiver, &in, nullptr, nullptr, 100);
    ASSERT_EQ(got, kNdiFrameVideo) << "no frame within 5 s";
    NDIlib_recv_free_video_v2(receiver, &in);
    NDIlib_recv_destroy(receiver);
    // The feeder uses the sender and local variables by reference, so it has to be joined before
    // the sender is destroyed.
    stop = true;
    feeder.join();

    // One address gets a bounded share of the slots, whatever the others do.
    silent.clear();
    // Of 17 peers from one address the 17th is turned away, while the 16th (index 15) must still
    // be connected after 500 ms.
    std::vector<UniqueFd> one;
    for (int i = 0; i < 17; ++i)
        one.push_back(SilentPeer(address, "127.0.0.20"));
    EXPECT_TRUE(PeerCloses(one.back().Get(), 2s));
    EXPECT_FALSE(PeerCloses(one[15].Get(), 500ms));
    NDIlib_send_destroy(sender);
}

std::vector<uint8_t> MetadataMessage(const std::string& text) {
    return Concat(
        {MetadataHeader(uint32_t(text.size())), std::vector<uint8_t>(text.begin(), text.end())});
}

// Two senders differ only in how their program behaves: "asks" is polled for metadata from the
// start, "never asks" not until the very end. The first must keep the newest messages within a
// byte limit, the second must keep none.
TEST(HostilePeer, MetadataFromReceiversIsBoundedAndNotKeptForAProgramThatNeverAsks) {
    NdiSendSettings s;
    s.name = "never asks";
    NdiSender* deaf = NDIlib_send_create(&s);
    s.name = "asks";
    NdiSender* asks = NDIlib_send_create(&s);
    ASSERT_TRUE(deaf && asks);
    // Taken after both senders exist, so the 11 s counted from here are a lower bound on how long
    // the second one has gone unasked.
    const auto created = std::chrono::steady_clock::now();
    NdiMetadataFrame m;
    EXPECT_EQ(NDIlib_send_capture(asks, &m, 0), kNdiFrameNone);

    // A flood of large messages: the newest are kept, within a couple of MiB.
    UniqueFd peer = ConnectTo(NDIlib_send_get_source_name(asks)->address);
    SendAll(peer.Get(), Hello(""));
    // 24 messages of 512 KiB make 12 MiB, several times what may be kept. Each has its own letter,
    // from 'a' to 'x'.
    for (int i = 0; i < 24; ++i)
        SendAll(peer.Get(), MetadataMessage(std::string(512 << 10, char('a' + i))));
    SendAll(peer.Get(), MetadataMessage("newest"));
    // Gives the sender time to read the flood before the queue is emptied. Polling during the
    // flood would drain it and hide how much is kept.
    std::this_thread::sleep_for(2s);
    size_t count = 0, bytes = 0;
    std::string last;
    while (NDIlib_send_capture(asks, &m, 0) == kNdiFrameMetadata) {
        ++count;
        bytes += size_t(m.length);
        // Copied by length before the frame is freed, because the data belongs to the frame.
        last.assign(m.data, size_t(m.length));
        NDIlib_send_free_metadata(asks, &m);
    }
    EXPECT_EQ(last, "newest");
    EXPECT_GE(count, 2u);
    // 2 MiB is 2097152 bytes. Three large messages and "newest" come to 1572870 and fit; a fourth
    // large one would make 2097158 and break the limit.
    EXPECT_LE(bytes, 2u << 20);

    // Nothing at all for a program that has not asked for a long time.
    std::this_thread::sleep_until(created + 11s);
    UniqueFd other = ConnectTo(NDIlib_send_get_source_name(deaf)->address);
    SendAll(other.Get(), Hello(""));
    SendAll(other.Get(), MetadataMessage("unread"));
    std::this_thread::sleep_for(1s);
    // This is the first capture on this sender. Had the message been queued while nobody asked, it
    // would be returned now.
    EXPECT_EQ(NDIlib_send_capture(deaf, &m, 0), kNdiFrameNone);
    NDIlib_send_destroy(asks);
    NDIlib_send_destroy(deaf);
}

// A fake sender: accepts the receiver, reads its hello, then sends the case's bytes.
class FakeSender {
public:
    // Binds to port 0 on loopback, so the system assigns a free port. getsockname then reads the
    // port back, and address_ is what a receiver needs to connect.
    FakeSender() {
        listen_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_.Get(), 4);
        socklen_t len = sizeof addr;
        ::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
        address_ = FormatHostPort(addr);
    }
    const std::string& Address() const { return address_; }
    // Returns an invalid descriptor when nobody connects within the limit, so the caller must
    // check Valid(). Polling first keeps accept from blocking the test for good.
    UniqueFd Accept(std::chrono::milliseconds limit) {
        pollfd p{listen_.Get(), POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) <= 0) return {};
        return UniqueFd(::accept(listen_.Get(), nullptr, nullptr));
    }

private:
    UniqueFd listen_;
    std::string address_;
};

TEST(HostilePeer, ReceiverDropsBadSendersAndReconnects) {
    // Sizes chosen to break one rule at a time. A 4x4 BGRA picture with stride 16 needs 64 bytes
    // but claims 1 << 30. 96000 samples at 48000 Hz last two seconds, and their 4-byte samples
    // give the stride 384000 and, for two channels, 768000 bytes, so only the duration is wrong.
    std::vector<HostileCase> cases = {
        {"garbage", std::vector<uint8_t>(100, 0x5A)},
        {"frame before welcome", VideoHeader(2, 2, kNdiFourCC_BGRA, 8, 16, 56 + 16)},
        {"oversized picture",
         Concat({Welcome(), VideoHeader(100000, 2, kNdiFourCC_BGRA, 400000, 0, 56)})},
        {"unknown fourcc", Concat({Welcome(), VideoHeader(2, 2, 0x31323334, 8, 16, 56 + 16)})},
        {"data size lies",
         Concat({Welcome(), VideoHeader(4, 4, kNdiFourCC_BGRA, 16, 1u << 30, 56 + (1u << 30))})},
        {"too many channels", Concat({Welcome(), AudioHeader(48000, 1000, 10, 40, 40000)})},
        {"more than a second", Concat({Welcome(), AudioHeader(48000, 2, 96000, 384000, 768000)})},
        {"metadata over the limit", Concat({Welcome(), MetadataHeader((1u << 20) + 1)})},
        {"a hello to a receiver", Concat({Welcome(), Hello("")})},
    };
    for (const auto& c : cases) {
        // A new listener for each case, so a connection waiting from an earlier case cannot be
        // mistaken for this one's.
        FakeSender fake;
        NdiRecvSettings r;
        r.source.address = fake.Address().c_str();
        NdiReceiver* receiver = NDIlib_recv_create_v3(&r);
        ASSERT_NE(receiver, nullptr);
        {
            // The inner block closes this socket before the second connection is awaited.
            UniqueFd first = fake.Accept(5s);
            ASSERT_TRUE(first.Valid()) << c.what;
            SendAll(first.Get(), c.bytes);
            EXPECT_TRUE(PeerCloses(first.Get(), 3s)) << c.what;
        }
        NdiVideoFrame v;
        NdiAudioFrame a;
        NdiMetadataFrame m;
        // A timeout of zero only looks at what is already queued: nothing from the bad message may
        // have reached the user as a frame.
        EXPECT_EQ(NDIlib_recv_capture_v2(receiver, &v, &a, &m, 0), kNdiFrameNone) << c.what;
        // It keeps trying: the next connection comes without any call by its user.
        UniqueFd second = fake.Accept(5s);
        EXPECT_TRUE(second.Valid()) << c.what;
        NDIlib_recv_destroy(receiver);
    }
}

} // namespace
