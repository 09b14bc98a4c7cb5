// SPDX-License-Identifier: Apache-2.0
// Three meters started one after another: ports 9769, 9768 and 9767, and the third
// answers the identity query as instance 2.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;

namespace {

// Connects, sends `query` after the greeting, and returns everything received.
std::string Ask(int port, const std::string& query, std::chrono::milliseconds limit = 5s) {
    // The limit covers only the wait for a connection. A meter that is still starting refuses it,
    // and the loop tries again every 50 ms until it gets one answer to return.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ConnectLoopback(port);
        if (fd < 0) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        ::send(fd, query.data(), query.size(), MSG_NOSIGNAL);
        std::string got;
        // Reads for a fixed 500 ms instead of stopping at an expected text, so surplus bytes also
        // land in the result and fail the exact comparisons below.
        auto until = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < until) {
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            std::this_thread::sleep_for(10ms);
        }
        ::close(fd);
        return got;
    }
    // Differs from an empty result, which would mean that a server accepted the connection but
    // sent nothing.
    return "(no server)";
}

TEST(MetersEndToEnd, ThreeMetersNumberThemselvesAndTakeTheirPorts) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    std::vector<std::unique_ptr<ChildProcess>> meters;
    const std::string greeting = "ACK\r\n\r\nAM 00x00\r\n\r\n";
    // Ports count down as meters start: i = 0, 1, 2 gives 9769, 9768, 9767. The earlier processes
    // stay in the vector and keep running, so their ports remain taken.
    for (int i = 0; i < 3; ++i) {
        meters.push_back(std::make_unique<ChildProcess>(TESSALY_METER, std::vector<std::string>{}));
        // Each is numbered before the next starts.
        EXPECT_EQ(Ask(9769 - i, ""), greeting) << "meter " << i + 1;
        std::this_thread::sleep_for(300ms);
    }
    // The first meter acknowledges the query without an ID line; the later two add theirs,
    // numbered 01 and 02.
    EXPECT_EQ(Ask(9769, "ID000000\r\n"), greeting + "ACK\r\n\r\n");
    EXPECT_EQ(Ask(9768, "ID000000\r\n"), greeting + "ACK\r\n\r\nID 01 01\r\n\r\n");
    // The lower-case query checks that the command is accepted in either case.
    EXPECT_EQ(Ask(9767, "id000000\r\n"), greeting + "ACK\r\n\r\nID 02 01\r\n\r\n");
    for (auto& m : meters) {
        m->Signal(SIGTERM);
        EXPECT_EQ(m->Wait(5s), 0) << m->Output();
    }
}

} // namespace
