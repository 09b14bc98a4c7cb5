// SPDX-License-Identifier: Apache-2.0
#include "tests/support/meter_home.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessaly::test {

MeterHome::MeterHome(const std::string& name, Options options) {
    root = fs::temp_directory_path() / ("tessaly-" + name + "-" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(root / "config" / "tessaly");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM"})
        ::unsetenv(var);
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
    std::ofstream(root / "config" / "tessaly" / "tessaly.conf") << text;
}

fs::path MeterHome::EventLog() const {
    return root / "state" / "tessaly" / "events-1.jsonl";
}

HttpReply Request(int port, const std::string& method, const std::string& target,
                  int limitSeconds) {
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{limitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string head = method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, size_t(n));
    }
    ::close(fd);
    if (got.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(got.c_str() + 9);
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = got.substr(end + 4);
    return reply;
}

std::string Get(int port, const std::string& target) {
    return Request(port, "GET", target).body;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tessaly::test
