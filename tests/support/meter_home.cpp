// SPDX-License-Identifier: Apache-2.0
#include "tests/support/meter_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessaly::test {

// Prepares a private folder tree and points this process's environment at it, so that children
// started afterwards inherit it. The object must therefore exist before the meter is started, and
// it must outlive the meter, since the destructor deletes the tree with its logs. Conf writes the
// configuration, while EventLog and EventLogs find what the meters wrote.
MeterHome::MeterHome(const std::string& name, Options options) {
    root = fs::temp_directory_path() / ("tessaly-" + name + "-" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // Conf relies on this folder, because an ofstream does not create missing folders.
    fs::create_directories(root / "config" / "tessaly");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM"})
        ::unsetenv(var);
    // Both cases are written out, as a value inherited from the caller or an earlier home would
    // otherwise reach the child.
    if (options.window)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
        ::unsetenv("QT_QPA_PLATFORM");
    if (options.relayLog)
        ::setenv("TESSALY_RELAY_SIM", RelayLog().c_str(), 1);
    else
        ::unsetenv("TESSALY_RELAY_SIM");
}

MeterHome::~MeterHome() {
    ::unsetenv("TESSALY_RELAY_SIM");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

void MeterHome::Conf(const std::string& text) const {
    std::ofstream(Config() / "tessaly.conf") << text;
}

fs::path MeterHome::EventLog() const {
    return State() / "events-1.jsonl";
}

std::string MeterHome::EventLogs(const std::string& state) const {
    std::string all;
    std::error_code ignored;
    // With an error code, a missing folder yields no entries, so the result is empty.
    for (const auto& entry : fs::directory_iterator(root / state / "tessaly", ignored))
        if (entry.path().filename().string().rfind("events-", 0) == 0)
            all += ReadText(entry.path());
    return all;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tessaly::test
