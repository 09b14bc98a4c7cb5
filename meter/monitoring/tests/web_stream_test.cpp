// SPDX-License-Identifier: Apache-2.0
// GET /stream on real loopback sockets: followers get the state at once and every
// publish after it, the oldest gives way to the 33rd, a follower that does not read is
// dropped while the others go on, and the pages' answers may be read by other meters'
// pages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "event_loop.h"
#include "fixed_meter.h"
#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/http_status_server.h"

using namespace tessaly::meter::net;
using namespace tessaly::meter::net::test;

namespace {

class Follower {
public:
    explicit Follower(uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string ask = "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n";
        (void)::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL);
    }
    ~Follower() { ::close(fd_); }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Reads until `text` has come (true), the server closed (false) or 5 s passed.
    bool ReadUntil(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (received.find(text, seen_) == std::string::npos) {
            if (!ReadSome(end)) return false;
        }
        seen_ = received.find(text, seen_) + text.size();
        return true;
    }
    // True when the server closed within 5 s.
    bool Closed() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ReadSome(end)) {
        }
        return closed_;
    }

    // Lets go of what was read so far.
    void Forget() {
        received.clear();
        seen_ = 0;
    }

    std::string received;

private:
    bool ReadSome(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received.append(buffer, size_t(n));
        return true;
    }
    int fd_ = -1;
    size_t seen_ = 0;
    bool closed_ = false;
};

// One plain request: its whole answer.
std::string Ask(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return out;
}

class WebStreamTest : public ::testing::Test {
protected:
    void Start(WebSite web = {}) {
        server = std::make_unique<HttpStatusServer>(meter, HttpServerLimits{}, web);
        std::string error;
        ASSERT_TRUE(server->Listen(HttpListen{true, "127.0.0.1", 0}, &error)) << error;
        port = server->Port();
    }
    // As the meter does after each tick.
    void Publish(int code) {
        meter.SetAlertCode(code, now += 280);
        server->Wake();
    }
    FixedMeter meter;
    std::unique_ptr<HttpStatusServer> server;
    uint16_t port = 0;
    int64_t now = 1781234001000;
};

} // namespace

TEST_F(WebStreamTest, AFollowerGetsTheStateAtOnceThenEveryPublishAndEvent) {
    Start();
    Follower f(port);
    ASSERT_TRUE(f.ReadUntil("\r\n\r\n"));
    const std::string head = f.received;
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    // The wall on another meter's page reads it.
    EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    ASSERT_TRUE(f.ReadUntil("retry: 1000\n\nevent: state\ndata: {\"meter\":3,"));
    ASSERT_TRUE(f.ReadUntil("\"kind\":\"start\"")) << "the recent events come with the state";
    // The level, which tells a page the meter is live, waits for a publish: the
    // snapshot at hand may be old.
    EXPECT_EQ(f.received.find("event: level"), std::string::npos);
    EXPECT_EQ(server->StreamClients(), 1);
    Publish(4);
    ASSERT_TRUE(f.ReadUntil("event: level\ndata: {\"code\":4,"));

    Publish(5); // a change of state is an event as well
    ASSERT_TRUE(f.ReadUntil("event: event\ndata: {\"number\":")) << f.received;
    ASSERT_TRUE(f.ReadUntil("event: state\ndata: {"));
    ASSERT_TRUE(f.ReadUntil("event: level\ndata: {\"code\":5,"));
    Publish(3);
    ASSERT_TRUE(f.ReadUntil("event: level\ndata: {\"code\":3,"));
}

TEST_F(WebStreamTest, TheOldestOfThirtyThreeFollowersGivesWay) {
    Start();
    std::vector<std::unique_ptr<Follower>> followers;
    // All from one address: followers are not held to the per-address limit of 8.
    for (int i = 0; i < 33; ++i) {
        followers.push_back(std::make_unique<Follower>(port));
        ASSERT_TRUE(followers.back()->ReadUntil("event: state")) << "follower " << i;
    }
    EXPECT_TRUE(followers.front()->Closed()) << "the oldest is dropped";
    EXPECT_TRUE(SpinUntil([&] { return server->StreamClients() == 32; }));
    EXPECT_EQ(server->StreamsDropped(), 1u);
    Publish(5);
    for (size_t i = 1; i < followers.size(); ++i)
        EXPECT_TRUE(followers[i]->ReadUntil("{\"code\":5,")) << "follower " << i;
    // Ordinary answers still come, from that same address, with the same permission.
    const std::string status = Ask(port, "GET /status HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(status.starts_with("HTTP/1.1 200 OK\r\n")) << status;
    EXPECT_NE(status.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
}

TEST_F(WebStreamTest, AFollowerThatDoesNotReadIsDroppedAndTheOthersGoOn) {
    WebSite web;
    web.maxStreamBacklog = 256 << 10;
    Start(web);
    {
        std::lock_guard lock(meter.mutex);
        meter.snapshot.title = std::string(60000, 't'); // every state frame some 60 KB
    }
    Follower slow(port, 4096);
    ASSERT_TRUE(slow.ReadUntil("event: state"));
    Follower fast(port);
    ASSERT_TRUE(fast.ReadUntil("event: state"));
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading && fast.ReadUntil("event: level"))
            fast.Forget();
    });
    int code = 4;
    int published = 0;
    // However much the system buffers (a few MiB), it fills long before this ends.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->StreamsDropped() == 0 && std::chrono::steady_clock::now() < end) {
        ++published;
        code = code == 4 ? 3 : 4; // a new state each time: a big frame each time
        Publish(code);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(server->StreamsDropped(), 1u) << "after " << published << " publishes";
    EXPECT_TRUE(SpinUntil([&] { return server->StreamClients() == 1; }));
    reading = false;
    Publish(4); // lets the reader see its end
    reader.join();
    Publish(5);
    EXPECT_TRUE(fast.ReadUntil("{\"code\":5,")) << "the reader goes on";
}
