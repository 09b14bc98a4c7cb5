// SPDX-License-Identifier: Apache-2.0
// The HTTP status server. It serves on a thread of its own, so that no client, however
// many or however slow, can hold up the meter's thread and with it the alarm: it reads
// only what the meter hands over (MeterStatusSource) and writes nothing the meter's
// thread reads except its counters and its lines for the operator.
//
// Each client costs a bounded amount: at most `maxConnections` at once and
// `maxPerPeer` from one address (more are closed at once), a request head of at most
// 8 KiB, the whole exchange within `deadlineMs`, one request per connection, answers
// of at most about `maxAnswer` bytes, and at most `writeChunk` bytes written to one
// client per turn of the loop. When accepting fails for lack of descriptors it pauses
// and retries (AcceptBackoff) instead of spinning or giving up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meter/monitoring/http_counters.h"
#include "meter/monitoring/http_listen.h"
#include "meter/monitoring/meter_snapshot.h"
#include "meter/monitoring/meter_stream.h"
#include "meter/monitoring/web_site.h"
#include "meter/outputs/accept_backoff.h"

namespace tessaly::meter::net {

struct HttpServerLimits {
    int maxConnections = 128;
    int maxPerPeer = 8;
    int deadlineMs = 5000;
    size_t maxHead = 8192;
    size_t maxAnswer = size_t(1) << 20;
    size_t writeChunk = size_t(64) << 10;
    int acceptsPerTurn = 32;
};

class HttpStatusServer {
public:
    HttpStatusServer(const MeterStatusSource& meter, HttpServerLimits limits = {},
                     WebSite web = {});
    ~HttpStatusServer();
    HttpStatusServer(const HttpStatusServer&) = delete;
    HttpStatusServer& operator=(const HttpStatusServer&) = delete;

    // Binds on the caller's thread, then serves on a thread of its own. False with
    // `error` set when the address cannot be bound. Port 0 takes a free one.
    bool Listen(const HttpListen& where, std::string* error);
    // Stops serving and closes every connection; waits at most one turn of the server's
    // loop. Listen may be called again afterwards.
    void Close();
    uint16_t Port() const { return port_.load(); }

    int OpenConnections() const { return open_.load(); }
    uint64_t Refused() const { return counters_.RefusedPerPeer() + counters_.RefusedFull(); }
    uint64_t TimedOut() const { return counters_.TimedOut(); }
    const HttpCounters& Counters() const { return counters_; }
    int StreamClients() const { return streams_.load(); }
    uint64_t StreamsDropped() const { return streamsDropped_.load(); }
    uint64_t Disallowed() const { return disallowed_.load(); }
    const WebSite& Web() const { return web_; }

    // The meter's thread, after it published a snapshot: followers get it now. Never
    // waits; costs nothing while nobody follows.
    void Wake();

    // Lines for the operator (accepting failed, works again), oldest first; the caller
    // writes them on its own thread.
    std::vector<std::string> TakeNotes();

private:
    struct Connection;
    void Serve();
    void AcceptSome(int64_t nowMs);
    void Turn(Connection& c, short revents, int64_t nowMs);
    void Answer(Connection& c, int64_t nowMs);
    void WriteSome(Connection& c, int64_t nowMs);
    void CloseConnection(Connection& c);
    void StartStream(Connection& c, int64_t nowMs);
    // New events and, after a publish, the level and state, to every follower.
    void PushStreams(bool published, int64_t nowMs);
    void Queue(Connection& c, std::string_view bytes);
    void ReleasePeer(Connection& c);
    // Closes the peer's answered connections whose client has already hung up: within
    // one accept turn a client that asks again at once would otherwise still hold them.
    void ReapFinished(const std::string& peer);
    void Note(std::string line);

    const MeterStatusSource& meter_;
    const HttpServerLimits limits_;
    const WebSite web_;
    HttpCounters counters_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::atomic<int> streams_{0};
    std::atomic<uint64_t> streamsDropped_{0};
    std::atomic<uint64_t> disallowed_{0};
    std::thread thread_;

    // The server's thread only.
    std::vector<Connection> connections_;
    std::map<std::string, int> perPeer_;
    AcceptBackoff backoff_{"HTTP status"};
    int64_t acceptPausedUntilMs_ = 0;
    MeterStream stream_;
    uint64_t streamOrder_ = 0;
    uint64_t lastEventSent_ = 0; // while followers are there

    std::mutex notesMutex_;
    std::vector<std::string> notes_;
};

} // namespace tessaly::meter::net
