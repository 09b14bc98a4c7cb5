// SPDX-License-Identifier: Apache-2.0
// The status server over real loopback sockets, driven by a small poll loop that plays
// the window thread.

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "meter/outputs/status_server.h"

using namespace tessaly::meter;
using namespace std::chrono_literals;

namespace {

// Plays the window's side of the status server: it supplies the alert state and instance number
// and records what the server asks for. Fixture polls the watched sockets and hands readable ones
// back through AcceptClient or OnClientReadable, while Client is the peer at the other end of a
// real connection. The tests drive both ends from one thread, so Serve has to run between sending
// a query and taking its reply.
class Host : public StatusServerHost {
public:
    int CurrentAlertState() override { return state; }
    int InstanceIndex() override { return instance; }
    void SetClientIndicator(int index) override { indicator.push_back(index); }
    // The slot comes back when the socket is readable: a negative one marks the listening socket,
    // others name the client slot to read.
    void WatchSocket(int fd, int slot, bool watch) override {
        if (watch)
            watched[fd] = slot;
        else
            watched.erase(fd);
    }
    // Only notes the request. Serve turns it into a deadline and puts retryMs back to -1, which
    // means that no pause is waiting to be armed.
    void RetryAcceptIn(int ms) override {
        retryMs = ms;
        ++retries;
    }
    void StatusServerNote(const std::string& line) override { notes.push_back(line); }
    int state = 4, instance = 0;
    int retryMs = -1;
    int retries = 0;
    std::vector<std::string> notes;
    std::vector<int> indicator;
    std::map<int, int> watched;
};

struct Fixture {
    // The host is declared before the server, so it is complete when StartStatusServer calls back
    // into it, and it outlives the server.
    Fixture() : server(host) { server.StartStatusServer(); }
    // Serves readable sockets for a while, as the window's notifiers would.
    void Serve(std::chrono::milliseconds span = 150ms) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (host.retryMs >= 0) { // the pause the server asked for, as a timer would
                retryAt =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(host.retryMs);
                host.retryMs = -1;
            }
            if (retryAt && std::chrono::steady_clock::now() >= *retryAt) {
                retryAt.reset();
                // If accepting fails again, the server asks for another pause through the host,
                // and the next round of this loop arms it.
                server.ResumeAccepting();
            }
            // The sockets are copied out first, because the handlers below can call WatchSocket
            // and change the map, which would upset a loop running over it. Index i means the same
            // socket in both vectors.
            std::vector<pollfd> fds;
            std::vector<int> slots;
            for (auto [fd, slot] : host.watched) {
                fds.push_back({fd, POLLIN, 0});
                slots.push_back(slot);
            }
            // The short timeout brings the loop round often enough to notice the retry deadline
            // and the end of the span even when no socket is readable.
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                if (slots[i] < 0) {
                    ++accepts;
                    server.AcceptClient();
                } else
                    server.OnClientReadable(slots[i]);
            }
        }
    }
    Host host;
    StatusServer server;
    std::optional<std::chrono::steady_clock::time_point> retryAt;
    int accepts = 0;
};

class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a loopback connection from the listen queue, so this returns before
        // the server has accepted, which lets one thread play both ends.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        // Forgetting the descriptor keeps the destructor from closing it again, when the number
        // may already belong to another socket.
        fd_ = -1;
    }
    // Closes with a reset instead of an orderly close.
    void Abort() {
        // Lingering switched on with a time of 0 makes close drop the connection with a reset.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    bool Connected() const { return connected_; }
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the test process.
    void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything received so far (without waiting).
    std::string Take() {
        std::string all;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                // A result of 0 is an orderly close by the peer. A negative one, as when nothing
                // is waiting, ends the loop without setting the flag.
                closedByPeer_ |= n == 0;
                break;
            }
            all.append(buf, size_t(n));
        }
        return all;
    }
    bool ClosedByPeer() {
        // The end of the stream shows only after the remaining bytes are read, and they are thrown
        // away here, so a test that wants them must call Take first.
        Take();
        return closedByPeer_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByPeer_ = false;
};

const std::string kAck = "ACK\r\n\r\n", kNak = "NAK\r\n\r\n";

TEST(StatusServer, GreetsAndAnswersQueries) {
    Fixture f;
    ASSERT_TRUE(f.server.Listening());
    ASSERT_EQ(f.server.m_listenPort, 9769);
    Client c(9769);
    f.Serve();
    EXPECT_EQ(c.Take(), kAck + "AM 04x00\r\n\r\n"); // 19 bytes, nothing more
    // A query is two letters in either case and six digits, ended by CR, LF or both; one that is
    // too short or too long gets a NAK. The 11-byte case also sends a control byte and the
    // literal's closing zero, and neither spoils its own query or the next.
    struct Case {
        std::string sent, reply;
    } cases[] = {
        {"am000000\n", kAck + "AM 04x00\r\n\r\n"},
        {"AM\r\n", kNak},
        {"AM0000000\r\n", kNak},
        {"ID000000\r\n", kAck}, // instance 0: no ID line
        {std::string("A\x01M000000\r", 11), kAck + "AM 04x00\r\n\r\n"},
        {"AM000000\r\nID000000\r\n", kAck + "AM 04x00\r\n\r\n" + kAck},
        {"XY000000\r\n", kNak},
        {std::string(249, 'x') + "AM000000\r\n", kAck + "AM 04x00\r\n\r\n"},
    };
    // One client sends every case in turn, so anything left over from one line would show in the
    // reply to the next.
    for (const auto& k : cases) {
        c.Send(k.sent);
        f.Serve();
        EXPECT_EQ(c.Take(), k.reply) << k.sent;
    }
    // A query in two pieces is answered once.
    c.Send("AM00");
    f.Serve();
    // An unfinished line gets no reply at all, not even a NAK, until its end arrives.
    EXPECT_EQ(c.Take(), "");
    c.Send("0000\r\n");
    f.Serve();
    EXPECT_EQ(c.Take(), kAck + "AM 04x00\r\n\r\n");
    // The third meter answers its identity.
    f.host.instance = 2;
    c.Send("id000000\r\n");
    f.Serve();
    EXPECT_EQ(c.Take(), kAck + "ID 02 01\r\n\r\n");
}

TEST(StatusServer, FifthClientIsTurnedAwayAndSlotsAreReused) {
    Fixture f;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(f.server.m_listenPort));
        f.Serve(60ms);
    }
    EXPECT_EQ(f.host.indicator, (std::vector<int>{1, 2, 3, 4}));
    Client fifth(f.server.m_listenPort);
    f.Serve();
    EXPECT_EQ(fifth.Take(), "\r\nMax connections exceeded to KORVEX Tessaly\r\n");
    EXPECT_TRUE(fifth.ClosedByPeer());
    // The refused connection took no slot, so the count stays at four.
    EXPECT_EQ(f.server.ClientCount(), 4);

    // A state change reaches the four.
    for (auto& c : clients)
        c->Take();
    f.host.state = 2;
    // The new state is sent during this call, so no Serve is needed before reading it, and it
    // comes without an ACK because nobody asked.
    f.server.SendAlertStateToAll();
    for (auto& c : clients)
        EXPECT_EQ(c->Take(), "AM 02x00\r\n\r\n");

    clients[1]->Close();
    f.Serve();
    EXPECT_EQ(f.host.indicator.back(), 3);
    Client next(f.server.m_listenPort);
    f.Serve();
    // The second client's place, slot 1, is the only free one, so the newcomer must land there.
    EXPECT_TRUE(f.server.SlotInUse(1));
    EXPECT_EQ(next.Take(), kAck + "AM 02x00\r\n\r\n");
}

TEST(StatusServer, IndicatorAndAbortedConnections) {
    Fixture f;
    {
        Client a(f.server.m_listenPort);
        f.Serve(60ms);
        Client b(f.server.m_listenPort);
        f.Serve(60ms);
        b.Close();
        f.Serve(60ms);
        a.Close();
        f.Serve(60ms);
    }
    // The indicator follows the number of clients while there are any; when the last one leaves it
    // becomes 5, not 0.
    EXPECT_EQ(f.host.indicator, (std::vector<int>{1, 2, 1, 5}));
    // Four clients that reset their connections free their slots; four new ones are served.
    for (int i = 0; i < 4; ++i) {
        Client c(f.server.m_listenPort);
        f.Serve(40ms);
        c.Abort();
    }
    f.Serve();
    EXPECT_EQ(f.server.ClientCount(), 0);
    std::vector<std::unique_ptr<Client>> fresh;
    for (int i = 0; i < 4; ++i) {
        fresh.push_back(std::make_unique<Client>(f.server.m_listenPort));
        f.Serve(40ms);
        EXPECT_EQ(fresh.back()->Take(), kAck + "AM 04x00\r\n\r\n") << i;
    }
}

TEST(StatusServer, PortsCountDownAndRunWithoutServerWhenAllAreTaken) {
    std::vector<std::unique_ptr<Fixture>> meters;
    for (int i = 0; i < 5; ++i) {
        // Each fixture stays alive in the vector and keeps its port, so the next server has to go
        // one lower: 9769, 9768 and so on.
        meters.push_back(std::make_unique<Fixture>());
        EXPECT_EQ(meters.back()->server.m_listenPort, 9769 - i);
    }
    for (int i = 0; i < 3; ++i)
        meters.push_back(std::make_unique<Fixture>());
    // Eight servers now hold every port that is tried, so this one runs without listening.
    Fixture ninth;
    EXPECT_FALSE(ninth.server.Listening());
    // The port number is 9769 even without a server, so only Listening tells whether there is one.
    EXPECT_EQ(ninth.server.m_listenPort, 9769);
    ninth.server.SendAlertStateToAll(); // no clients, nothing to do
}

TEST(StatusServer, ANumberedMeterTakesItsOwnPortFirstOrOnlyThatOne) {
    Host host;
    StatusServer third(host);
    third.StartStatusServer(2); // meter 3
    // The preferred port is 9769 less the index given, so 2 leads to 9767.
    EXPECT_EQ(third.m_listenPort, 9767);
    StatusServer alsoThird(host);
    alsoThird.StartStatusServer(2); // taken: counts down from 9769
    EXPECT_EQ(alsoThird.m_listenPort, 9769);
    StatusServer fixedThird(host);
    fixedThird.StartStatusServer(2, true); // --meter 3: that port or none
    EXPECT_FALSE(fixedThird.Listening());
    EXPECT_EQ(fixedThird.m_listenPort, 9767);
}

TEST(StatusServer, ChurnLeavesEverySlotFree) {
    // 1000 connections, 10,000 random lines (queries, noise, long runs, control bytes).
    Fixture f;
    // The fixed seed gives the same lines in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        Client c(f.server.m_listenPort);
        std::string lines;
        for (int k = 0; k < 10; ++k) {
            // About a quarter of the lines are alert queries, a quarter identity queries, and half
            // are up to 299 random bytes, which may contain line ends of their own.
            switch (random() % 4) {
            case 0:
                lines += "AM000000\r\n";
                break;
            case 1:
                lines += "ID000000\n";
                break;
            default:
                for (int n = int(random() % 300); n > 0; --n)
                    lines += char(random() % 256);
                lines += "\r";
            }
        }
        c.Send(lines);
        // Such a short turn lets clients go at different stages of being served. Every third one
        // resets its connection; the others close in order at the end of the scope.
        f.Serve(2ms);
        if (i % 3 == 0) c.Abort();
    }
    // A longer turn lets the server work through the connections still waiting before the slots
    // are counted.
    f.Serve(300ms);
    EXPECT_EQ(f.server.ClientCount(), 0);
    for (int s = 0; s < StatusServer::kSlots; ++s)
        EXPECT_FALSE(f.server.SlotInUse(s));
    Client last(f.server.m_listenPort);
    f.Serve();
    EXPECT_EQ(last.Take(), kAck + "AM 04x00\r\n\r\n");
}

} // namespace

TEST(StatusServer, PausesWhileNoDescriptorIsLeftAndServesWhenTheyReturn) {
    Fixture f;
    ASSERT_TRUE(f.server.Listening());
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // while there are some
    // dup returns the lowest unused number. As the limit, that number leaves no room for a new
    // descriptor, while those already open go on working.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(f.server.m_listenPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    f.Serve(1500ms);
    // Results are stored and judged only after the old limit is back, because a failing ASSERT
    // returns at once and would leave the following tests without descriptors.
    const int accepts = f.accepts;
    const int retries = f.host.retries;
    const int clientsWhileOut = f.server.ClientCount();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    // Long enough for a pause of 800 ms that is still running to end and for the waiting client to
    // be accepted.
    f.Serve(1500ms);
    char greeting[64] = {};
    const ssize_t n = ::recv(client, greeting, sizeof greeting - 1, MSG_DONTWAIT);
    ::close(client);

    ASSERT_TRUE(connected);
    EXPECT_EQ(clientsWhileOut, 0);
    // 100, 200, 400, 800 ms pauses: a handful of tries, where the readable socket would
    // have been tried thousands of times.
    EXPECT_LE(accepts, 8);
    EXPECT_GE(retries, 2);
    EXPECT_LE(retries, 8);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(std::string(greeting).starts_with("ACK")) << greeting;
    EXPECT_EQ(f.server.ClientCount(), 1);
    // One note marks the start of the shortage and one its end; the retries in between add none.
    ASSERT_EQ(f.host.notes.size(), 2u);
    EXPECT_EQ(f.host.notes[0],
              "tessaly: status server: cannot accept connections: Too many open files (retrying)");
    EXPECT_TRUE(f.host.notes[1].starts_with("tessaly: status server: accepting connections again"))
        << f.host.notes[1];
}
