// SPDX-License-Identifier: Apache-2.0
// The status server: remote displays connect over TCP, are greeted with the current
// alert state, get one "AM" line on every change, and may ask two queries. At most
// four clients; a fifth is told so and closed. Runs entirely on the window thread with
// non-blocking sockets; the window only watches the descriptors and calls in.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "common/line_assembler.h"
#include "meter/outputs/accept_backoff.h"

namespace tessaly::meter {

enum class StatusClientChange { Connected, Left, Rejected };

class StatusServerHost {
public:
    virtual ~StatusServerHost() = default;
    virtual int CurrentAlertState() = 0;
    virtual int InstanceIndex() = 0;
    // The client indicator's colour index: 1 to 4 clients, 5 once all have gone.
    virtual void SetClientIndicator(int colourIndex) = 0;
    // Start or stop watching a descriptor for reading; slot -1 is the listening socket.
    virtual void WatchSocket(int fd, int slot, bool watch) = 0;
    // A client came, left or was turned away; peer is "ADDRESS:PORT", clients the count after.
    virtual void StatusClientChanged(StatusClientChange, const std::string& /*peer*/,
                                     int /*clients*/) {}
    // Accepting failed for lack of descriptors or memory and the listening socket is no
    // longer watched: call StatusServer::ResumeAccepting after `ms` milliseconds.
    virtual void RetryAcceptIn(int /*ms*/) {}
    // A line for the operator (accepting failed, works again).
    virtual void StatusServerNote(const std::string& /*line*/) {}
};

class StatusServer {
public:
    static constexpr int kSlots = 4;
    static constexpr int kRejectSlot = 8;
    static constexpr size_t kReadSize = 1024;

    explicit StatusServer(StatusServerHost& host) : host_(host) {}
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Binds the first free port of 9769 down to 9762; m_listenPort stays 9769 when all
    // fail (the meter then runs without a server). preferIndex 0..7: that meter's port
    // (9769 - preferIndex) first; with only, that port alone, which m_listenPort then
    // names even when it is taken.
    void StartStatusServer(int preferIndex = -1, bool only = false);
    // The listening socket is readable.
    void AcceptClient();
    // Watches the listening socket again after a pause (RetryAcceptIn) and accepts.
    void ResumeAccepting();
    // A client socket is readable (data, an orderly close or an abort).
    void OnClientReadable(int slot);
    // Sends the "AM" line of the current state to every client in use.
    void SendAlertStateToAll();

    void ProcessClientLine(int slot, std::span<char> line);
    void SendReply(int slot, bool ok);
    void SendAlertStateTo(int slot);

    bool Listening() const { return listenFd_ >= 0; }
    int ClientCount() const { return m_clientCount; }
    bool SlotInUse(int slot) const { return m_clientInUse[size_t(slot)] != 0; }

    int m_listenPort = 9769;

private:
    void CloseSlot(int slot);
    void Send(int slot, std::string_view bytes);

    StatusServerHost& host_;
    int listenFd_ = -1;
    int m_clientCount = 0;
    std::array<int, kSlots> m_clientInUse{};
    std::array<int, kSlots> clientFds_{-1, -1, -1, -1};
    std::array<LineAssembler, kSlots> m_lineBuffers{};
    std::array<std::string, kSlots> peers_{};
    net::AcceptBackoff backoff_{"status server"};
    bool acceptPaused_ = false;
};

} // namespace tessaly::meter
