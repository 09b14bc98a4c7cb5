// SPDX-License-Identifier: Apache-2.0
// A status server whose alert state changes every 200 ms, for tests that run it where
// they can take a client's network away (a network namespace of their own). Prints
// "listening PORT" once, then "clients N" on every change of the client count; ends
// after the given number of seconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <vector>

#include "meter/outputs/status_server.h"

using namespace tessaly::meter;

namespace {

class Host : public StatusServerHost {
public:
    int CurrentAlertState() override { return state; }
    int InstanceIndex() override { return 0; }
    void SetClientIndicator(int) override {}
    void WatchSocket(int fd, int slot, bool watch) override {
        if (watch)
            watched[fd] = slot;
        else
            watched.erase(fd);
    }
    int state = 4;
    std::map<int, int> watched;
};

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    Host host;
    StatusServer server(host);
    server.StartStatusServer();
    if (!server.Listening()) return 1;
    std::printf("listening %d\n", server.m_listenPort);
    std::fflush(stdout);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto nextFlash = Clock::now();
    int shown = 0;
    while (Clock::now() < end) {
        std::vector<pollfd> fds;
        std::vector<int> slots;
        for (auto [fd, slot] : host.watched) {
            fds.push_back({fd, POLLIN, 0});
            slots.push_back(slot);
        }
        if (::poll(fds.data(), fds.size(), 20) > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                if (slots[i] < 0)
                    server.AcceptClient();
                else
                    server.OnClientReadable(slots[i]);
            }
        }
        if (Clock::now() >= nextFlash) {
            host.state = host.state == 4 ? 1 : 4; // as an alarm flashes
            server.SendAlertStateToAll();
            nextFlash += std::chrono::milliseconds(200);
        }
        if (server.ClientCount() != shown) {
            shown = server.ClientCount();
            std::printf("clients %d\n", shown);
            std::fflush(stdout);
        }
    }
    return 0;
}
