// SPDX-License-Identifier: Apache-2.0
// Talking to a program under test over loopback only: TCP connections to 127.0.0.1 and
// one HTTP request at a time, each bounded in time.
#pragma once

#include <chrono>
#include <string>

namespace tessaly::test {

// A TCP connection to 127.0.0.1:port (close it with ::close); -1 when refused.
int ConnectLoopback(int port);
// Tries every 50 ms until connected or `limit` has passed; -1 then.
int ConnectLoopbackWithin(int port, std::chrono::milliseconds limit);

struct HttpReply {
    int status = 0; // 0: no answer
    std::string body;
};

// One request to 127.0.0.1:port, answered within `limitSeconds` (the server closes the
// connection after its answer); reading stops after five times that in all.
HttpReply Request(int port, const std::string& method, const std::string& target,
                  int limitSeconds = 2);
// The body of a GET, whatever its status; empty without an answer.
std::string Get(int port, const std::string& target);

} // namespace tessaly::test
