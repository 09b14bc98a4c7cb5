// SPDX-License-Identifier: Apache-2.0
// What a listening server does when accepting fails for lack of resources (no file
// descriptor or memory left): the pending connection stays queued and the socket stays
// readable, so retrying at once would spin. It pauses instead, 100 ms at first and twice
// as long after each further failure up to a second, says so once, and once more when
// accepting works again.
#pragma once

#include <cstdint>
#include <string>

namespace tessaly::meter::net {

class AcceptBackoff {
public:
    static constexpr int kFirstPauseMs = 100;
    static constexpr int kLongestPauseMs = 1000;

    // `what` names the server in its lines ("HTTP status").
    explicit AcceptBackoff(std::string what) : what_(std::move(what)) {}

    // Errors that leave the connection queued and the socket readable.
    static bool IsResourceError(int error);

    // Accepting failed with `error`: how long to pause, in milliseconds. `line` gets the
    // line to tell the operator on the first failure of a run of failures, else stays empty.
    int Failed(int error, int64_t nowMs, std::string* line);
    // A connection was accepted: `line` gets the recovery line after a run of failures.
    void Succeeded(int64_t nowMs, std::string* line);
    bool Failing() const { return failing_; }

private:
    std::string what_;
    bool failing_ = false;
    int pauseMs_ = 0;
    int64_t sinceMs_ = 0;
    uint64_t failures_ = 0;
};

} // namespace tessaly::meter::net
