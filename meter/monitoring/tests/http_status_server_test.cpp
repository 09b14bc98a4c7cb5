// SPDX-License-Identifier: Apache-2.0
// The HTTP status server on real loopback sockets. Clients are plain blocking sockets on
// threads of their own, while this thread runs the server's event loop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event_loop.h"
#include "exposition_parser.h"
#include "fixed_meter.h"
#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/http_status_server.h"

using namespace tessaly::meter::net;
using namespace tessaly::meter::net::test;

namespace {

// Checks the HTTP status server from outside, over real loopback connections, under default and
// tightened limits. A Client sends raw request bytes and collects what comes back until the peer
// closes, so the close marks the end of an answer. WhileServing puts such a client on another
// thread while the test thread turns the event loop; some tests also read on the test thread
// itself, which needs the server to answer without that loop turning. The fixture must be started
// before its port is used.
class Client {
public:
    // `from`: the local address to connect from (any 127.x.y.z reaches the server).
    explicit Client(uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake through the listen queue, so true does not mean that
        // the server has accepted the connection or will keep it.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // A copy would close the same descriptor again, so clients stay in place or behind a
    // unique_ptr.
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Everything until the server closes, or until `limitMs` of silence.
    std::string ReadAll(int limitMs = 5000) {
        std::string out;
        char buf[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // The limit starts afresh for each chunk: it bounds a gap, not the whole read. The
            // marker tells a connection that is still open from one closed without an answer,
            // which gives an empty string.
            if (::poll(&p, 1, limitMs) <= 0) return out + "<silent>";
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string Body(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

// Runs `client` on a thread while the event loop turns here.
std::string WhileServing(std::function<std::string()> client) {
    // The async policy matters: a deferred task would never report ready to wait_for, and get()
    // would run the blocking client on this thread.
    auto future = std::async(std::launch::async, std::move(client));
    EXPECT_TRUE(SpinUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        20000));
    // Still waits for the client if the spin gave up first, so what it captured by reference stays
    // valid until it ends.
    return future.get();
}

std::string Request(uint16_t port, const std::string& bytes) {
    return WhileServing([port, bytes] {
        Client c(port);
        c.Send(bytes);
        return c.ReadAll();
    });
}

class HttpServerTest : public ::testing::Test {
protected:
    void Start(HttpServerLimits limits = {}) {
        server = std::make_unique<HttpStatusServer>(meter, limits);
        std::string error;
        // Port 0 lets the system choose a free port, read back below. A failed assertion leaves
        // only this method, not the calling test.
        ASSERT_TRUE(server->Listen(HttpListen{true, "127.0.0.1", 0}, &error)) << error;
        port = server->Port();
    }
    // Declared before the server and so destroyed after it, since the server is built on this
    // meter.
    FixedMeter meter;
    std::unique_ptr<HttpStatusServer> server;
    uint16_t port = 0;
};

} // namespace

TEST_F(HttpServerTest, ServesEachEndpointAndRefusesOthers) {
    Start();
    std::string status = Request(port, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(status.starts_with("HTTP/1.1 200 OK\r\n")) << status;
    EXPECT_NE(status.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_TRUE(Body(status).starts_with(R"({"meter":3,)")) << status;

    std::string metrics = Request(port, "GET /metrics HTTP/1.1\r\n\r\n");
    Exposition e = ParseExposition(Body(metrics));
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.Value("tessaly_alarm_state", {{"state", "ok"}}), 1);

    EXPECT_TRUE(Request(port, "GET /healthz HTTP/1.0\r\n\r\n").starts_with("HTTP/1.1 200 "));
    EXPECT_NE(Body(Request(port, "GET /events?since=0 HTTP/1.1\r\n\r\n")).find(R"("kind":"start")"),
              std::string::npos);
    std::string missing = Request(port, "GET /nope HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(missing.starts_with("HTTP/1.1 404 ")) << missing;
    EXPECT_EQ(Body(missing), R"({"status":404,"error":"no such resource"})");
    EXPECT_TRUE(Request(port, "DELETE /status HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 405 "));
    // The announced body decides here: with 3 bytes the answer is 413, while the DELETE without a
    // body gets 405.
    EXPECT_TRUE(Request(port, "POST /status HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
                    .starts_with("HTTP/1.1 413 "));
    EXPECT_TRUE(Request(port, "garbage\r\n\r\n").starts_with("HTTP/1.1 400 "));
}

TEST_F(HttpServerTest, AnOversizedOrFloodingRequestIsCutShort) {
    Start();
    std::string answer = WhileServing([this] {
        Client c(port);
        c.Send("GET /status HTTP/1.1\r\n");
        // 4 MiB of header: the server must answer after 8 KiB and not hold the rest.
        std::string pad = "X-Pad: " + std::string(1 << 20, 'a');
        // No pad ends its line, so the header never completes and the 431 has to come from the
        // size alone. The answer must also survive the close, although unread input can make TCP
        // reset the connection.
        for (int i = 0; i < 4; ++i)
            c.Send(pad);
        return c.ReadAll();
    });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 80);
    EXPECT_TRUE(SpinUntil([&] { return server->OpenConnections() == 0; }));
}

TEST_F(HttpServerTest, SlowAndIdleClientsNeitherStallOthersNorStayForever) {
    HttpServerLimits limits;
    limits.maxConnections = 50;
    // Above the 60 clients from this one address, so that only the total limit can refuse them.
    limits.maxPerPeer = 100;
    limits.deadlineMs = 1500;
    Start(limits);
    // 60 clients that send half a request and then nothing: 50 take every place.
    std::vector<std::unique_ptr<Client>> slow;
    WhileServing([&] {
        for (int i = 0; i < 60; ++i) {
            slow.push_back(std::make_unique<Client>(port));
            slow.back()->Send("GET /sta");
        }
        return std::string();
    });
    // Read on the server's own thread: every place is taken before a real client comes.
    ASSERT_TRUE(SpinUntil([&] { return server->OpenConnections() == 50; }));
    std::string result = WhileServing([&] {
        // The places free up by the deadline, and a real client is served again.
        for (int tries = 0; tries < 40; ++tries) {
            // A try made while the places are taken ends without a 200. Forty tries with 200 ms
            // pauses span at least 8 seconds, well beyond the 1.5-second deadline.
            Client c(port);
            c.Send("GET /healthz HTTP/1.1\r\n\r\n");
            std::string answer = c.ReadAll(3000);
            if (answer.starts_with("HTTP/1.1 200 ")) {
                // The slow ones were closed without an answer.
                std::string slowAnswer = slow.front()->ReadAll(3000);
                return slowAnswer.empty() ? std::string("ok") : "slow got: " + slowAnswer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::string("never served");
    });
    EXPECT_EQ(result, "ok");
    // 60 clients less 50 places gives 10; early tries of the real client may add to it, hence no
    // exact count.
    EXPECT_GE(server->Refused(), 10u);
    // Under load the 50 were accepted over a while: each ends at its own deadline.
    EXPECT_TRUE(SpinUntil([&] { return server->TimedOut() >= 50u; })) << server->TimedOut();
}

TEST_F(HttpServerTest, OneAddressCannotTakeEveryPlace) {
    HttpServerLimits limits;
    limits.deadlineMs = 60000; // the held ones stay held however slow the machine
    Start(limits);
    // 30 connections from one address that never finish their request.
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 30; ++i) {
        slow.push_back(std::make_unique<Client>(port));
        slow.back()->Send("GET /sta");
    }
    // The default limits keep 8 connections per address, so 30 - 8 = 22 are refused. Reaching 22
    // also means that the whole batch has been dealt with before the open ones are counted.
    ASSERT_TRUE(SpinUntil([&] { return server->Refused() >= 22; })) << server->Refused();
    EXPECT_TRUE(SpinUntil([&] { return server->OpenConnections() == 8; }))
        << server->OpenConnections();
    // Another address is served at once, every time.
    for (int i = 0; i < 10; ++i) {
        Client c(port, "127.0.0.2");
        ASSERT_TRUE(c.Connected());
        c.Send("GET /healthz HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(c.ReadAll(2000).starts_with("HTTP/1.1 200 ")) << i;
    }
    // The refused ones were closed without a word; the counts show in the metrics.
    EXPECT_EQ(slow.back()->ReadAll(2000), "");
    Client m(port, "127.0.0.3");
    m.Send("GET /metrics HTTP/1.1\r\n\r\n");
    Exposition e = ParseExposition(Body(m.ReadAll()));
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.Value("tessaly_http_connections_refused_total", {{"reason", "per_peer"}}), 22);
    EXPECT_EQ(e.Value("tessaly_http_connections_refused_total", {{"reason", "limit"}}), 0);
    EXPECT_EQ(e.Value("tessaly_http_requests_total", {{"path", "/healthz"}, {"code", "200"}}), 10);
    EXPECT_EQ(e.Value("tessaly_http_requests_total", {{"path", "/events"}, {"code", "200"}}), 0);
}

TEST_F(HttpServerTest, AClientAskingAgainAtOnceIsNeverHeldToItsAnsweredConnections) {
    // One place per address: each request follows the close of the one before, which
    // the server may not have read yet when the next connect comes in the same turn.
    HttpServerLimits limits;
    limits.maxPerPeer = 1;
    Start(limits);
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        // The same address each time, so the 200 connections follow one another through a single
        // place.
        Client c(port, "127.0.0.2");
        c.Send("GET /healthz HTTP/1.1\r\n\r\n");
        if (!c.ReadAll(2000).starts_with("HTTP/1.1 200 ")) ++refused;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(server->Refused(), 0u);
}

TEST_F(HttpServerTest, LongAnswersAreCutToPagesAndWrittenInTurns) {
    HttpServerLimits limits;
    limits.maxAnswer = 4096;
    limits.writeChunk = 1024;
    Start(limits);
    for (int i = 0; i < 200; ++i)
        meter.Record(tessaly::meter::events::ExitEvent(), 1781234009000 + i);
    Client c(port);
    // The limit of 10000 exceeds the 202 events there are, so only the size can end the page.
    c.Send("GET /events?limit=10000 HTTP/1.1\r\n\r\n");
    std::string answer = c.ReadAll();
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
    const std::string body = Body(answer);
    EXPECT_LT(body.size(), 4096u + 512u);
    EXPECT_TRUE(body.starts_with(R"({"first":1,"last":202,"events":[{"number":1,)")) << body;
    EXPECT_TRUE(body.ends_with("}]}")) << body;
    // The reader goes on from the last number it got and reaches the end.
    size_t pages = 1;
    uint64_t last = 0;
    for (std::string page = body;; ++pages) {
        const size_t at = page.rfind(R"({"number":)");
        ASSERT_NE(at, std::string::npos) << page;
        // The search text is 10 characters long, so at + 10 is the first digit: from {"number":57,
        // the parse takes 57 and stops at the comma.
        last = std::stoull(page.substr(at + 10));
        // The break skips the increment, so pages counts the pages read. The bound of 100 ends the
        // loop if the same page kept coming, and the check of last then fails.
        if (last == 202 || pages > 100) break;
        Client next(port);
        next.Send("GET /events?limit=10000&since=" + std::to_string(last) + " HTTP/1.1\r\n\r\n");
        page = Body(next.ReadAll());
    }
    EXPECT_EQ(last, 202u);
    EXPECT_GT(pages, 3u);
}

TEST_F(HttpServerTest, PausesWhileNoDescriptorIsLeftAndServesWhenTheyReturn) {
    Start();
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // while there are some
    // dup returns the lowest free number, and a soft limit of that number forbids the next
    // descriptor. If 0 to 16 are open, it returns 17, and a limit of 17 allows numbers up to 16
    // only.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Only the soft limit is lowered; with the hard one unchanged, the process may raise it again
    // without privileges.
    rlimit none = old;
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connect although the server cannot accept it. The result is checked
    // only once the limit is restored, because an assertion failing here would return and leave
    // later tests without descriptors.
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const std::string head = "GET /healthz HTTP/1.1\r\n\r\n";
    ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::getrusage(RUSAGE_SELF, &after);
    char byte;
    const ssize_t early = ::recv(client, &byte, 1, MSG_DONTWAIT);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    const auto restored = std::chrono::steady_clock::now();
    pollfd p{client, POLLIN, 0};
    ::poll(&p, 1, 3000);
    const auto servedAfter = std::chrono::steady_clock::now() - restored;
    std::string answer(256, '\0');
    // Clamps a failed recv to 0, as -1 turned into size_t would ask for a huge string.
    answer.resize(size_t(std::max<ssize_t>(0, ::recv(client, answer.data(), answer.size(), 0))));
    ::close(client);

    std::printf("served %.2f s after descriptors returned\n",
                std::chrono::duration<double>(servedAfter).count());
    ASSERT_TRUE(connected);
    EXPECT_EQ(early, -1) << "nothing can be answered while no descriptor is left";
    // User plus system time of the whole process in seconds, server included. A loop spinning
    // through the 1.5-second sleep could use several times the 0.3 allowed below.
    auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    EXPECT_LT(cpu(after) - cpu(before), 0.3) << "it must pause, not spin";
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_LT(servedAfter, std::chrono::milliseconds(1500));
    const std::vector<std::string> notes = server->TakeNotes();
    // One note for the start of the trouble and one for its end: the retries in between add none.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0],
              "tessaly: HTTP status: cannot accept connections: Too many open files (retrying)");
    EXPECT_TRUE(notes[1].starts_with("tessaly: HTTP status: accepting connections again"))
        << notes[1];
}

TEST(HttpServer, ABusyPortIsReported) {
    FixedMeter meter;
    HttpStatusServer first(meter), second(meter);
    std::string error;
    ASSERT_TRUE(first.Listen(HttpListen{true, "127.0.0.1", 0}, &error)) << error;
    // The first server still holds the port the system chose for it, so this Listen has to fail.
    EXPECT_FALSE(second.Listen(HttpListen{true, "127.0.0.1", first.Port()}, &error));
    EXPECT_FALSE(error.empty());
}
