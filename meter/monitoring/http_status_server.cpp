// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/http_status_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "meter/monitoring/http_request.h"
#include "meter/monitoring/http_routes.h"

namespace tessaly::meter::net {

namespace {

// A connection that has its answer is given this long to read it and close.
constexpr int64_t kLingerMs = 1000;
// A follower never times out: it stays while it reads.
constexpr int64_t kNever = INT64_MAX / 2;
// A new follower gets this many of the latest events.
constexpr size_t kRecentEvents = 20;

// There is no Content-Length because the body has no known end: closing the connection ends it.
// The blank line at the end must stay, or the client would read the first frames of the greeting
// as headers.
constexpr std::string_view kStreamHead = "HTTP/1.1 200 OK\r\n"
                                         "Content-Type: text/event-stream\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "Connection: close\r\n"
                                         "Access-Control-Allow-Origin: *\r\n"
                                         "X-Content-Type-Options: nosniff\r\n\r\n";

// Monotonic, so a change of the system time neither expires connections early nor keeps them past
// their time. Deadlines and the accept pause are all on this scale and cannot be compared with
// wall time.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The port is left out, so that all connections from one address share one key in perPeer_; the
// allow list is asked about the same text. A family other than IPv4 or IPv6 gives an empty string.
std::string PeerAddress(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text,
                    sizeof text);
    else if (peer.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text,
                    sizeof text);
    return text;
}

// Errors of accept that concern only the connection being accepted.
bool IsTransientAcceptError(int error) {
    // Linux reports network errors already pending on the new connection through accept, so these
    // say nothing about the listening socket. AcceptSome goes straight on to the next connection
    // instead of pausing.
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    }
    return false;
}

} // namespace

// A connection goes from Reading to Writing to Draining, or from Reading to Streaming, and never
// back. An fd of -1 marks it closed; the entry stays in connections_ until a sweep removes it, so
// that indices and references held during a pass stay valid.
struct HttpStatusServer::Connection {
    enum class Phase { Reading, Writing, Draining, Streaming };
    int fd = -1;
    std::string peer;
    // Set once when accepted and not extended by progress, so a client that sends a byte at a time
    // gains nothing. Draining can only shorten it; streaming lifts it.
    int64_t deadlineMs = 0;
    Phase phase = Phase::Reading;
    std::string received;
    std::string answer; // a follower's: what it has not read yet, from `sent`
    size_t sent = 0;
    // Cleared by the first ReleasePeer, so that a connection that becomes a follower and closes
    // later is taken off its peer's count only once.
    bool countsForPeer = true;
    // Rises with each new follower, so the smallest value among the open ones is the oldest.
    uint64_t streamOrder = 0;
};

HttpStatusServer::HttpStatusServer(const MeterStatusSource& meter, HttpServerLimits limits,
                                   WebSite web)
    : meter_(meter), limits_(limits), web_(std::move(web)) {}

HttpStatusServer::~HttpStatusServer() {
    Close();
}

bool HttpStatusServer::Listen(const HttpListen& where, std::string* error) {
    // Ends an earlier run first, so that no server thread is running while the members below are
    // written.
    Close();
    sockaddr_storage address{};
    socklen_t size = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET, where.address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(where.port);
        size = sizeof v4;
    } else if (::inet_pton(AF_INET6, where.address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(where.port);
        size = sizeof v6;
    } else {
        if (error) *error = "not an address: " + where.address;
        return false;
    }
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // A restarted meter takes its port back while old connections linger; two servers
    // never share a port on Linux this way.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // An IPv6 socket then takes no IPv4 clients, which would otherwise appear as mapped addresses
    // (::ffff:a.b.c.d) in the allow list check and the per-peer count.
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 128) != 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // With port 0 the kernel chooses, so the port really bound is read back for Port().
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    const uint16_t port = bound.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Stored only once both descriptors exist, so a failure above leaves the server as Close left
    // it. All of this must come before the thread starts: Serve uses it at once, and a stopping_
    // still true from an earlier Close would end the loop immediately.
    listenFd_ = fd;
    port_ = port;
    stopping_ = false;
    acceptPausedUntilMs_ = 0;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void HttpStatusServer::Close() {
    if (thread_.joinable()) {
        // The flag goes first, then the wake-up. The other way round, the loop could consume the
        // wake-up, still see false and sleep out its full wait before join returns.
        stopping_ = true;
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    // Only after the join: connections_ and perPeer_ have no lock and belong to the server's
    // thread while it runs.
    for (Connection& c : connections_)
        if (c.fd >= 0) ::close(c.fd);
    connections_.clear();
    perPeer_.clear();
    open_ = 0;
    streams_ = 0;
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    port_ = 0;
}

std::vector<std::string> HttpStatusServer::TakeNotes() {
    std::lock_guard lock(notesMutex_);
    // The list is swapped out under the lock, so the caller can write the lines without holding up
    // Note.
    return std::exchange(notes_, {});
}

void HttpStatusServer::Wake() {
    // Without followers the wake-up can be skipped, since a later follower gets the latest
    // snapshot in its greeting.
    if (wakeFd_ < 0 || streams_.load(std::memory_order_relaxed) == 0) return;
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void HttpStatusServer::Note(std::string line) {
    std::lock_guard lock(notesMutex_);
    // At most 16 lines wait; further ones are dropped until TakeNotes empties the list, so memory
    // stays bounded if nobody collects them.
    if (notes_.size() < 16) notes_.push_back(std::move(line));
}

void HttpStatusServer::Serve() {
    // Named, so that top -H and the figures of its cost can tell it from the meter's.
    ::pthread_setname_np(::pthread_self(), "tessaly-http");
    std::vector<pollfd> fds;
    while (!stopping_) {
        int64_t now = SteadyMs();
        const bool accepting = now >= acceptPausedUntilMs_;
        // Sleeps at most a second, less if a deadline or the end of the accept pause is nearer: at
        // 10000 with a deadline at 10300, poll waits 300 ms. The cap also lets followers get new
        // events when no Wake comes.
        int64_t wake = now + 1000;
        if (!accepting) wake = std::min(wake, acceptPausedUntilMs_);
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        // poll ignores a negative descriptor, so the slot stays in place during a pause and
        // connection i is found at fds[i + 2] either way.
        fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
        for (const Connection& c : connections_) {
            short events = c.phase == Connection::Phase::Writing ? POLLOUT : POLLIN;
            // Writability is asked for only while bytes wait. An idle socket is nearly always
            // writable, and poll would return at once, over and over.
            if (c.phase == Connection::Phase::Streaming && c.sent < c.answer.size())
                events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
            wake = std::min(wake, c.deadlineMs);
        }
        const int ready = ::poll(fds.data(), fds.size(), int(std::max<int64_t>(0, wake - now)));
        if (stopping_) break;
        if (ready < 0) {
            // EINTR, or EINVAL when the descriptor limit was lowered below the count:
            // never end serving for it, and never spin.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Read again, because poll may have slept for up to a second and the deadlines below need
        // the present time.
        now = SteadyMs();
        bool published = false;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            // Reading an eventfd sets it back to zero, so several Wakes since the last turn count
            // as one publish and followers get only the latest snapshot.
            published = ::read(wakeFd_, &count, sizeof count) == ssize_t(sizeof count);
        }
        // Clients first, then new ones: the ones being served are never starved by a
        // stream of connects.
        for (size_t i = 0; i < connections_.size(); ++i) {
            // Nothing may be erased from connections_ in this loop. Turn can close other
            // connections too, when a new follower pushes out an old one, but that only sets their
            // fd to -1, so the indices still match fds.
            Connection& c = connections_[i];
            if (fds[i + 2].revents) Turn(c, fds[i + 2].revents, now);
            if (c.fd >= 0 && now >= c.deadlineMs) {
                // A draining connection has already been sent its whole answer, so running out of
                // time there is no timeout to count.
                if (c.phase != Connection::Phase::Draining) counters_.CountTimedOut();
                CloseConnection(c);
            }
        }
        // Sweeping before AcceptSome matters, as it measures connections_.size() against
        // maxConnections and closed entries would take up places. The second sweep removes what
        // pushing and accepting closed.
        std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
        if (streams_ > 0) PushStreams(published, now);
        if (fds[1].revents) AcceptSome(now);
        std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
        open_ = int(connections_.size());
    }
}

void HttpStatusServer::AcceptSome(int64_t now) {
    // Bounds the work of one turn; connections beyond it stay in the kernel's queue, and poll
    // reports them again next time.
    for (int n = 0; n < limits_.acceptsPerTurn; ++n) {
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (IsTransientAcceptError(error)) continue;
            // Out of descriptors or memory (or worse): the connection stays queued and
            // the socket readable, so pause instead of spinning.
            std::string line;
            acceptPausedUntilMs_ = now + backoff_.Failed(error, now, &line);
            if (!line.empty()) Note(std::move(line));
            return;
        }
        std::string line;
        backoff_.Succeeded(now, &line);
        if (!line.empty()) Note(std::move(line));
        std::string address = PeerAddress(peer);
        // Asked before the limits, so a barred address takes no place, is not counted as refused,
        // and cannot cause a reap.
        if (!web_.allow.Permits(address)) {
            disallowed_.fetch_add(1, std::memory_order_relaxed);
            ::close(fd);
            continue;
        }
        if (int(connections_.size()) >= limits_.maxConnections) {
            counters_.CountRefusedFull();
            ::close(fd);
            continue;
        }
        // Looks the count up afresh on each call, because ReapFinished may lower it or erase the
        // entry in between.
        auto held = [&] {
            const auto it = perPeer_.find(address);
            return it == perPeer_.end() ? 0 : it->second;
        };
        if (held() >= limits_.maxPerPeer) ReapFinished(address);
        if (held() >= limits_.maxPerPeer) {
            counters_.CountRefusedPerPeer();
            ::close(fd);
            continue;
        }
        // Must come before Turn below, which may close the connection at once and take it off this
        // count again.
        ++perPeer_[address];
        Connection c;
        c.fd = fd;
        c.peer = std::move(address);
        c.deadlineMs = now + limits_.deadlineMs;
        connections_.push_back(std::move(c));
        // Bytes may have come with the connection already; if not, the next poll says so.
        Turn(connections_.back(), POLLIN, now);
    }
}

void HttpStatusServer::Turn(Connection& c, short revents, int64_t now) {
    switch (c.phase) {
    case Connection::Phase::Reading: {
        // Never hold more than the head limit and one byte: enough to tell "too large".
        char buffer[4096];
        // With a limit of 8192 and 8190 bytes held, room is 8192 + 1 - 8190 = 3, so received can
        // reach 8193 bytes and no more.
        const size_t room = std::min(sizeof buffer, limits_.maxHead + 1 - c.received.size());
        const ssize_t n = ::recv(c.fd, buffer, room, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) { // gone before asking anything whole
            CloseConnection(c);
            return;
        }
        c.received.append(buffer, size_t(n));
        Answer(c, now);
        return;
    }
    case Connection::Phase::Writing:
        WriteSome(c, now);
        return;
    case Connection::Phase::Streaming: {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            // A follower has nothing to say: what it sends is dropped, its close ends it.
            char buffer[1024];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                CloseConnection(c);
                return;
            }
        }
        // Adds nothing: an empty Queue just sends on what is already waiting.
        if (revents & POLLOUT) Queue(c, {});
        return;
    }
    case Connection::Phase::Draining: {
        // Whatever follows the one request is read and dropped, so that closing does not
        // reset the connection before the client has read its answer.
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
            (revents & (POLLHUP | POLLERR)))
            CloseConnection(c);
        return;
    }
    }
}

void HttpStatusServer::Answer(Connection& c, int64_t now) {
    HeadParse parse = ParseRequestHead(c.received, limits_.maxHead);
    // The bytes stay in received, and the next Turn parses the head again from its start. A head
    // that never becomes whole is ended by the deadline.
    if (parse.result == HeadParse::Result::NeedMore) return;
    HttpResponse response;
    // Requests whose head cannot be parsed are counted under this label, as they have no path.
    std::string_view path = "other";
    // Only GET becomes a follower; any other method on this path goes on to the ordinary routes
    // below.
    if (parse.result == HeadParse::Result::Done && parse.request.path == "/stream" &&
        parse.request.method == "GET") {
        counters_.CountRequest(parse.request.path, 200);
        StartStream(c, now);
        return;
    }
    if (parse.result == HeadParse::Result::Done) {
        // The web pages are asked first; Route answers whatever WebRoute returns nothing for,
        // including unknown paths.
        if (std::optional<HttpResponse> page =
                WebRoute(parse.request, web_, meter_.LatestSnapshot().meter))
            response = std::move(*page);
        else
            response = Route(parse.request, meter_, &counters_, limits_.maxAnswer);
        path = parse.request.path;
    } else {
        response = ErrorResponse(parse.status, parse.message);
    }
    counters_.CountRequest(path, response.status);
    c.received.clear();
    c.received.shrink_to_fit();
    c.answer = SerializeResponse(response);
    c.phase = Connection::Phase::Writing;
    WriteSome(c, now);
}

void HttpStatusServer::WriteSome(Connection& c, int64_t now) {
    // A 200000-byte answer with the default chunk of 65536 takes at least four calls: three full
    // ones and 3392 bytes. Other clients get their turn in between.
    const size_t count = std::min(limits_.writeChunk, c.answer.size() - c.sent);
    const ssize_t n = ::send(c.fd, c.answer.data() + c.sent, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) CloseConnection(c);
        return;
    }
    c.sent += size_t(n);
    if (c.sent < c.answer.size()) return;
    // Everything is handed to the kernel, so the memory can go. Shutting down only the sending
    // side tells the client the answer is complete while Draining still reads what it sends.
    c.answer = {};
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::Draining;
    // The linger never extends the exchange. Accepted at 0 with 5000 ms allowed, an answer
    // finished at 200 must be drained by 1200, one finished at 4500 still by 5000.
    c.deadlineMs = std::min(c.deadlineMs, now + kLingerMs);
}

void HttpStatusServer::CloseConnection(Connection& c) {
    // Makes a second call harmless. Without it the same number could be closed twice, by then
    // perhaps belonging to another connection, and streams_ would drop twice.
    if (c.fd < 0) return;
    ::close(c.fd);
    c.fd = -1;
    if (c.phase == Connection::Phase::Streaming) --streams_;
    ReleasePeer(c);
}

void HttpStatusServer::ReapFinished(const std::string& peer) {
    for (Connection& c : connections_) {
        if (c.fd < 0 || c.phase != Connection::Phase::Draining || c.peer != peer) continue;
        char buffer[4096];
        // A result of 0 means that the client has closed its side. One that is merely silent, or
        // still has bytes to read, keeps its place.
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            CloseConnection(c);
    }
    // This moves entries, so no caller may hold a Connection reference across it. AcceptSome calls
    // it before it creates the new connection.
    std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
}

void HttpStatusServer::ReleasePeer(Connection& c) {
    if (!c.countsForPeer) return;
    c.countsForPeer = false;
    auto it = perPeer_.find(c.peer);
    if (it != perPeer_.end() && --it->second <= 0) perPeer_.erase(it);
}

void HttpStatusServer::StartStream(Connection& c, int64_t now) {
    // The others first catch up with the events, so the new one's recent ones end
    // where theirs go on.
    if (streams_ > 0)
        PushStreams(false, now);
    else
        lastEventSent_ = meter_.Events(UINT64_MAX, 1, 1).last;
    // With lastEventSent_ at 50, since is 30 and the greeting asks for 31 to 50; with 7 it is 0
    // and asks from the start.
    const uint64_t since = lastEventSent_ > kRecentEvents ? lastEventSent_ - kRecentEvents : 0;
    EventPage recent = meter_.Events(since, kRecentEvents, limits_.maxAnswer);
    const uint64_t first = std::max<uint64_t>(since + 1, recent.first);
    // Events that arrived after lastEventSent_ was fixed are cut, since PushStreams will send them
    // to everyone and the new follower would get them twice. With lastEventSent_ 50 and a page of
    // 8 starting at 45, the first 50 - 45 + 1 = 6 are kept.
    if (first > lastEventSent_)
        recent.events.clear();
    else if (recent.events.size() > lastEventSent_ - first + 1)
        recent.events.resize(size_t(lastEventSent_ - first + 1));

    c.received.clear();
    c.received.shrink_to_fit();
    c.phase = Connection::Phase::Streaming;
    c.deadlineMs = kNever;
    c.streamOrder = ++streamOrder_;
    c.answer.clear();
    c.sent = 0;
    // A follower no longer uses up its peer's places, so a page that stays open does not block
    // that address's requests. It still counts towards maxConnections.
    ReleasePeer(c);
    ++streams_;
    // The oldest follower gives way to the newest.
    while (streams_ > web_.maxStreams) {
        Connection* oldest = nullptr;
        for (Connection& other : connections_)
            if (other.fd >= 0 && other.phase == Connection::Phase::Streaming &&
                (!oldest || other.streamOrder < oldest->streamOrder))
                oldest = &other;
        if (!oldest || oldest == &c) break;
        streamsDropped_.fetch_add(1, std::memory_order_relaxed);
        CloseConnection(*oldest);
    }
    Queue(c, std::string(kStreamHead) + stream_.Greeting(meter_.LatestSnapshot(), recent));
}

void HttpStatusServer::PushStreams(bool published, int64_t now) {
    std::string news;
    // At most 64 events per call; the rest follow on later turns, from lastEventSent_ on.
    const EventPage page = meter_.Events(lastEventSent_, 64, limits_.maxAnswer);
    if (!page.events.empty()) {
        news = MeterStream::EventFrames(page);
        // The number of the last event in the page. After 40, three events with page.first at 1
        // give 41 + 3 - 1 = 43; if page.first is 50, the numbers skipped are passed over and it
        // becomes 52.
        lastEventSent_ =
            std::max<uint64_t>(lastEventSent_ + 1, page.first) + page.events.size() - 1;
    }
    // Called once per publish and not per follower, so stream_ advances once and all followers get
    // the same bytes.
    if (published) news += stream_.Next(meter_.LatestSnapshot(), now);
    if (news.empty()) return;
    for (Connection& c : connections_)
        if (c.fd >= 0 && c.phase == Connection::Phase::Streaming) Queue(c, news);
}

void HttpStatusServer::Queue(Connection& c, std::string_view bytes) {
    // The sent part is cut off only once it is at least half of the buffer, so that the bytes
    // moved never outnumber those already sent. This keeps a slow follower's buffer from growing
    // with all it was ever sent.
    if (c.sent > 0 && c.sent >= c.answer.size() / 2) {
        c.answer.erase(0, c.sent);
        c.sent = 0;
    }
    // The greeting always goes out whole; after it, a follower that has not read
    // maxStreamBacklog bytes is too slow.
    const size_t pending = c.answer.size() - c.sent;
    if (pending > 0 && pending + bytes.size() > web_.maxStreamBacklog) {
        // Too slow to follow: dropped, it comes back by itself and starts afresh.
        streamsDropped_.fetch_add(1, std::memory_order_relaxed);
        CloseConnection(c);
        return;
    }
    c.answer.append(bytes);
    // Sends until the socket takes no more; Serve then asks for POLLOUT and the rest goes out from
    // there.
    while (c.sent < c.answer.size()) {
        const ssize_t n = ::send(c.fd, c.answer.data() + c.sent, c.answer.size() - c.sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) CloseConnection(c);
            return;
        }
        c.sent += size_t(n);
    }
}

} // namespace tessaly::meter::net
