// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/meter_stream.h"

#include "meter/monitoring/json_writer.h"
#include "meter/monitoring/status_answers.h"

namespace tessaly::meter::net {

namespace {

// The /status object without what moves on every tick: a change of this is a new state.
std::string StateKey(const MeterSnapshot& s) {
    MeterSnapshot still = s;
    still.readoutDbu.reset();
    still.peakDbu.reset();
    still.alertLevelDbu.reset();
    still.statusClients = 0;
    return StatusJson(still);
}

} // namespace

std::string SseFrame(std::string_view name, std::string_view data) {
    std::string out;
    out.reserve(name.size() + data.size() + 16);
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
    return out;
}

std::string LevelJson(const MeterSnapshot& s) {
    return JsonWriter()
        .Int("code", s.alertCode)
        .Str("readout", s.readoutText)
        .Num("peak_dbu", s.peakDbu)
        .Str("channels", s.channelReadout)
        .Finish();
}

std::string MeterStream::Greeting(const MeterSnapshot& s, const EventPage& recent) const {
    // A dropped follower comes back after a second, not the browser's default three.
    return "retry: 1000\n\n" + SseFrame("state", StatusJson(s)) + EventFrames(recent);
}

std::string MeterStream::Next(const MeterSnapshot& s, int64_t steadyMs) {
    std::string out;
    std::string key = StateKey(s);
    if (key != lastKey_ || steadyMs - lastStateMs_ >= kStateRefreshMs) {
        out = SseFrame("state", StatusJson(s));
        lastKey_ = std::move(key);
        lastStateMs_ = steadyMs;
    }
    out += SseFrame("level", LevelJson(s));
    return out;
}

std::string MeterStream::EventFrames(const EventPage& page) {
    std::string out;
    for (const auto& e : page.events)
        out += SseFrame("event", *e);
    return out;
}

} // namespace tessaly::meter::net
