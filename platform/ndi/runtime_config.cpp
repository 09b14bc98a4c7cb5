// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/runtime_config.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "common/small_file.h"

namespace tessaly::ndi {
namespace {

// Turns the text of a configuration file into settings, starting from defaults and collecting a
// message for each line it cannot use. Loading finds the path from the environment, reads a
// size-limited file, parses it and caps the number of messages. The process-wide settings and
// their problems come from one load, done at first use and kept until exit, so later edits to the
// file or the environment have no effect. Source names are built on top of that cached result.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Matches exact lower-case words only. On failure out is left alone, so the default or an earlier
// valid line stays in force.
bool ParseBool(const std::string& v, bool* out) {
    if (v == "on" || v == "true" || v == "yes" || v == "1") return *out = true, true;
    if (v == "off" || v == "false" || v == "no" || v == "0") return *out = false, true;
    return false;
}

// Takes plain digits without a sign and writes out only on success. The nine-digit limit caps n at
// 999999999, which fits an int, so the range check always sees the true value.
bool ParseInt(const std::string& v, int lo, int hi, int* out) {
    if (v.empty() || v.size() > 9) return false;
    int n = 0;
    for (char c : v) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = n * 10 + (c - '0');
    }
    if (n < lo || n > hi) return false;
    *out = n;
    return true;
}

} // namespace

std::optional<RuntimeChoice> ParseRuntimeChoice(std::string_view text) {
    if (text == "auto") return RuntimeChoice::Auto;
    if (text == "own") return RuntimeChoice::Own;
    if (text == "vendor") return RuntimeChoice::Vendor;
    return std::nullopt;
}

// Lines are applied in order and a later valid line replaces an earlier one. The errors pointer
// may be null, in which case messages are dropped.
RuntimeConfig ParseRuntimeConfig(const std::string& text, std::vector<std::string>* errors) {
    RuntimeConfig config;
    bool listenSet = false;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto bad = [&](const std::string& what) {
        if (errors) errors->push_back("line " + std::to_string(number) + ": " + what);
    };
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so reported numbers match what an
        // editor shows.
        ++number;
        // A '#' cuts the line wherever it stands, so no value can contain one: "groups = a#b" sets
        // "a".
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        // Only the first '=' separates, so a value may contain further ones.
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            bad("expected key = value");
            continue;
        }
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        in_addr addr{};
        if (key == "lan_discovery") {
            if (!ParseBool(value, &config.lanDiscovery)) bad("lan_discovery takes on or off");
        } else if (key == "multicast_group") {
            // The top four bits of an IPv4 multicast address are 1110, which means a first number
            // from 224 to 239. For 239 (0xEF) the shift leaves 0xE; for 192 (0xC0) it leaves 0xC
            // and the value is refused.
            if (inet_pton(AF_INET, value.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 28) == 0xE)
                config.multicastGroup = value;
            else
                bad("multicast_group must be an IPv4 multicast address");
        } else if (key == "discovery_port") {
            if (!ParseInt(value, 1, 65535, &config.discoveryPort)) bad("bad discovery_port");
        } else if (key == "announce_interval_ms") {
            if (!ParseInt(value, 100, 60000, &config.announceIntervalMs))
                bad("announce_interval_ms takes 100 to 60000");
        } else if (key == "listen_address") {
            if (inet_pton(AF_INET, value.c_str(), &addr) == 1) {
                config.listenAddress = value;
                // Remembers an explicit choice, so that the adjustment after the loop does not
                // overwrite it.
                listenSet = true;
            } else {
                bad("listen_address must be an IPv4 address");
            }
        } else if (key == "interfaces") {
            // A repeated key replaces the list instead of adding to it. Empty parts are dropped,
            // so "eth0, ,eth1" gives two names and an empty value gives an empty list.
            config.interfaces.clear();
            std::istringstream list(value);
            std::string name;
            while (std::getline(list, name, ','))
                if (!Trim(name).empty()) config.interfaces.push_back(Trim(name));
        } else if (key == "machine_name") {
            config.machineName = value;
        } else if (key == "runtime") {
            if (auto choice = ParseRuntimeChoice(value)) {
                config.runtime = *choice;
            } else {
                // A misspelt choice must not keep an earlier one silently: auto still
                // reaches NDI equipment when the vendor's runtime is there.
                config.runtime = RuntimeChoice::Auto;
                bad("runtime = " + value + " is not auto, own or vendor; using auto");
            }
        } else if (key == "groups") {
            config.groups = value;
        } else if (key == "extra_ips") {
            config.extraIps = value;
        } else {
            bad("unknown key " + key);
        }
    }
    // Done after the last line so that the order of the two keys does not matter. With discovery
    // on, senders must be reachable from other machines, so loopback gives way to all interfaces
    // unless an address was set.
    if (config.lanDiscovery && !listenSet) config.listenAddress = "0.0.0.0";
    return config;
}

std::string RuntimeConfigPath() {
    // In each of these steps a variable that is set but empty counts as unset. With none usable
    // the path is empty, which loading takes as "no configuration".
    if (const char* p = std::getenv("TESSALY_NDI_CONFIG"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/tessaly/ndi.conf";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/tessaly/ndi.conf";
    return {};
}

LoadedRuntimeConfig LoadRuntimeConfig(const std::string& path) {
    LoadedRuntimeConfig result;
    // The usual way to say "no configuration".
    if (path.empty() || path == "/dev/null") return result;
    const SmallFile file = ReadSmallFile(path, kRuntimeConfigMaxBytes);
    if (!file.error.empty()) {
        // An unreadable file leaves result.config at its defaults and yields this single message.
        result.problems.push_back(path + ": " + file.error + "; using the defaults");
        return result;
    }
    std::vector<std::string> errors;
    result.config = ParseRuntimeConfig(file.text, &errors);
    // A file of junk must not bury the start-up under thousands of lines.
    constexpr size_t kShown = 10;
    // With 25 errors, ten are listed and one closing line says that 15 more are not shown, so the
    // list never exceeds eleven.
    for (size_t i = 0; i < errors.size() && i < kShown; ++i) {
        // "line 3: what" becomes "PATH:3: what".
        std::string e = errors[i];
        if (e.rfind("line ", 0) == 0) e.replace(0, 5, ":");
        result.problems.push_back(path + e);
    }
    if (errors.size() > kShown)
        result.problems.push_back(path + ": " + std::to_string(errors.size() - kShown) +
                                  " more problems not shown");
    return result;
}

namespace {

const LoadedRuntimeConfig& Loaded() {
    // A local static is initialised once even when several threads arrive together, and the
    // references handed out by the two accessors stay valid while the program runs.
    static const LoadedRuntimeConfig loaded = LoadRuntimeConfig(RuntimeConfigPath());
    return loaded;
}

} // namespace

const RuntimeConfig& CurrentConfig() {
    return Loaded().config;
}

const std::vector<std::string>& CurrentConfigProblems() {
    return Loaded().problems;
}

std::string MachineName() {
    const std::string& configured = CurrentConfig().machineName;
    // A configured name is used exactly as written; only the host name is shortened and put in
    // capitals.
    if (!configured.empty()) return configured;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "LOCALHOST";
    std::string name = host;
    // Keeps the part before the first dot: "studio.example" becomes "STUDIO".
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string FullSourceName(const std::string& name) {
    // For machine "STUDIO" and name "Camera 1" the result is "STUDIO (Camera 1)".
    return MachineName() + " (" + name + ")";
}

} // namespace tessaly::ndi
