// SPDX-License-Identifier: Apache-2.0
// The runtime's configuration file. Without one, the runtime works on this machine only:
// senders listen on loopback and nothing is sent to the network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::ndi {

// Which runtime serves the NDIlib_* calls: the vendor's when it loads (auto), ours, or
// the vendor's or nothing.
enum class RuntimeChoice { Auto, Own, Vendor };

// "auto", "own" or "vendor"; nothing for anything else.
std::optional<RuntimeChoice> ParseRuntimeChoice(std::string_view text);

struct RuntimeConfig {
    bool lanDiscovery = false;
    std::string multicastGroup = "239.255.73.69";
    int discoveryPort = 5962;
    int announceIntervalMs = 1000;
    // Where senders accept receivers; loopback unless LAN discovery is on.
    std::string listenAddress = "127.0.0.1";
    // Interfaces that announcements go out on; empty: every multicast-capable interface.
    std::vector<std::string> interfaces;
    // Machine part of full source names; empty: the host name in capitals.
    std::string machineName;
    RuntimeChoice runtime = RuntimeChoice::Auto;
    // Given to every finder whose caller names none, whichever runtime serves it.
    std::string groups;
    std::string extraIps;
};

// Parses "key = value" lines; '#' starts a comment. Unknown keys and bad values are
// reported in errors ("line N: what") and otherwise ignored; a bad runtime value means
// auto.
RuntimeConfig ParseRuntimeConfig(const std::string& text, std::vector<std::string>* errors);

// $TESSALY_NDI_CONFIG, else $XDG_CONFIG_HOME/tessaly/ndi.conf, else ~/.config/tessaly/ndi.conf.
std::string RuntimeConfigPath();

// ndi.conf is a few lines; a larger file is refused unread.
inline constexpr size_t kRuntimeConfigMaxBytes = 1024 * 1024;

struct LoadedRuntimeConfig {
    RuntimeConfig config;
    // One line each: "PATH:LINE: what", or "PATH: what" about the whole file; at most 11.
    std::vector<std::string> problems;
};
// Reads the file at path: missing, empty or "/dev/null" means the defaults without a
// word; anything but a regular file, or one over kRuntimeConfigMaxBytes, the defaults
// with one problem.
LoadedRuntimeConfig LoadRuntimeConfig(const std::string& path);

// Read once per process, the first time it is asked for: only a regular file, opened
// without blocking, of at most kRuntimeConfigMaxBytes; otherwise the defaults.
const RuntimeConfig& CurrentConfig();
// What was wrong with it, for the programs to show at start; unknown keys and bad
// values are otherwise ignored.
const std::vector<std::string>& CurrentConfigProblems();

// The machine part of full source names.
std::string MachineName();
std::string FullSourceName(const std::string& name);

} // namespace tessaly::ndi
