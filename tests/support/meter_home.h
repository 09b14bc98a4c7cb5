// SPDX-License-Identifier: Apache-2.0
// What end-to-end tests share when they start meters as child processes: a private home
// (configuration and state folders, silent sound, no display), loopback HTTP requests,
// and reading a file whole.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/loopback.h"

namespace tessaly::test {

// The folders a meter started after it uses: XDG_CONFIG_HOME and XDG_STATE_HOME under
// a fresh root in the temporary folder, sound silent, no display (headless meters),
// no relay log unless asked for. Everything goes with it.
class MeterHome {
public:
    struct Options {
        bool window = false;   // QT_QPA_PLATFORM=offscreen (a meter with its window)
        bool relayLog = false; // TESSALY_RELAY_SIM=<root>/relay.log
    };
    explicit MeterHome(const std::string& name, Options options);
    explicit MeterHome(const std::string& name) : MeterHome(name, Options{}) {}
    ~MeterHome();
    MeterHome(const MeterHome&) = delete;
    MeterHome& operator=(const MeterHome&) = delete;

    std::filesystem::path root;
    // Writes tessaly.conf.
    void Conf(const std::string& text) const;
    // The meters' folder of settings files and tessaly.conf.
    std::filesystem::path Config() const { return root / "config" / "tessaly"; }
    // The meters' folder of event and compliance logs.
    std::filesystem::path State() const { return root / "state" / "tessaly"; }
    // The event log of meter 1.
    std::filesystem::path EventLog() const;
    // Every event log in root/<state>/tessaly, one after another: the log of the one meter
    // that wrote there, whatever number it took.
    std::string EventLogs(const std::string& state = "state") const;
    std::filesystem::path RelayLog() const { return root / "relay.log"; }
};

// A file's whole text; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

} // namespace tessaly::test
