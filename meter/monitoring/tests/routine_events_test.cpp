// SPDX-License-Identifier: Apache-2.0
// Relay switches and status clients: a flashing alarm and a connect flood each make a
// few events, not thousands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meter/monitoring/client_events.h"
#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/event_text.h"
#include "meter/monitoring/relay_events.h"

using namespace tessaly::meter::events;

namespace {

std::vector<std::string> Texts(const std::vector<EventDraft>& drafts) {
    std::vector<std::string> out;
    for (const EventDraft& d : drafts) {
        EventRecord r{0, 0, d.kind, d.fields};
        out.push_back(std::string(EventKindName(d.kind)) + " " + EventDetailsText(r));
    }
    return out;
}

} // namespace

TEST(RelayEvents, AFlashingAlarmIsOneEventWhileItFlashes) {
    RelayEvents relays;
    std::vector<EventDraft> all;
    auto add = [&](std::vector<EventDraft> drafts) {
        for (EventDraft& d : drafts)
            all.push_back(std::move(d));
    };
    // OK: B on; five seconds later NO AUDIO.
    add(relays.Switched(2, true, 0));
    int64_t t = 5000;
    // NO AUDIO for a minute: each tick B is told off again and A changes.
    for (int tick = 0; tick < 215; ++tick, t += 280) {
        add(relays.Switched(2, false, t));
        add(relays.Switched(1, tick % 2 == 0, t));
        add(relays.Tick(t));
    }
    // Back to OK: A off, B on; a second later A counts as steady.
    add(relays.Switched(1, false, t));
    add(relays.Switched(2, true, t));
    for (int tick = 0; tick < 5; ++tick, t += 280)
        add(relays.Tick(t));
    EXPECT_EQ(Texts(all), (std::vector<std::string>{
                              "relay_switched channel=2 on=on",
                              "relay_switched channel=2 on=off",
                              "relay_switched channel=1 on=on",
                              "relay_flashing channel=1 flashing=on",
                              "relay_switched channel=2 on=on",
                              "relay_flashing channel=1 flashing=off on=off switches=216",
                          }));
}

TEST(RelayEvents, SwitchesASecondApartAreEachRecorded) {
    RelayEvents relays;
    EXPECT_EQ(Texts(relays.Switched(1, true, 0)),
              std::vector<std::string>{"relay_switched channel=1 on=on"});
    EXPECT_TRUE(relays.Switched(1, true, 100).empty()); // no change
    EXPECT_EQ(Texts(relays.Switched(1, false, 1000)),
              std::vector<std::string>{"relay_switched channel=1 on=off"});
    EXPECT_TRUE(relays.Tick(5000).empty());
}

TEST(ClientEvents, AConnectFloodIsCountedAndSummarisedOncePerMinute) {
    ClientEvents clients;
    std::vector<EventDraft> all;
    // 40,000 connects and leaves in 4 s, then quiet.
    for (int i = 0; i < 40000; ++i) {
        for (EventDraft& d : clients.Changed(StatusClientConnectedEvent("127.0.0.1:1", 1),
                                             ClientEvents::Change::Connected, 1, i / 10))
            all.push_back(std::move(d));
        for (EventDraft& d : clients.Changed(StatusClientLeftEvent("127.0.0.1:1", 0),
                                             ClientEvents::Change::Left, 0, i / 10))
            all.push_back(std::move(d));
    }
    EXPECT_FALSE(clients.Tick(59000));
    auto summary = clients.Tick(60000);
    ASSERT_TRUE(summary);
    all.push_back(std::move(*summary));
    EXPECT_FALSE(clients.Tick(200000));
    const std::vector<std::string> texts = Texts(all);
    ASSERT_EQ(texts.size(), size_t(ClientEvents::kRecordedPerWindow) + 1);
    EXPECT_EQ(texts.front(), "status_client_connected peer=127.0.0.1:1 clients=1");
    EXPECT_EQ(texts.back(), "status_clients_summary connected=39997 left=39997 rejected=0 "
                            "clients=0 seconds=60");
    // A display that comes later is recorded again, one by one.
    EXPECT_EQ(Texts(clients.Changed(StatusClientConnectedEvent("10.0.0.7:5", 1),
                                    ClientEvents::Change::Connected, 1, 300000)),
              std::vector<std::string>{"status_client_connected peer=10.0.0.7:5 clients=1"});
}
