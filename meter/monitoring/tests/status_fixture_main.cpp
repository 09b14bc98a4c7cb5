// SPDX-License-Identifier: Apache-2.0
// A stand-in meter for tests of the HTTP status from outside: serves a fixed meter on
// 127.0.0.1, prints "port N" once listening, and takes alert codes ("code 2") one per
// line on standard input, as the level tick would set them. Ends when input ends.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fixed_meter.h"
#include "meter/monitoring/event_recorder.h"
#include "meter/monitoring/http_status_server.h"

using namespace tessaly::meter::net;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int meterNumber = argc > 1 ? std::atoi(argv[1]) : 1;
    uint16_t port = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 0;

    test::FixedMeter meter;
    meter.snapshot.meter = meterNumber;
    // A hostile name, as a sender may choose: it must stay one label value of one series.
    meter.snapshot.source.name =
        "FIXTURE (Meter " + std::to_string(meterNumber) + ") \"} 1\nfake_series 1\r\x1b[2J\\";
    HttpStatusServer server(meter);
    std::string error;
    if (!server.Listen(HttpListen{true, "127.0.0.1", port}, &error)) {
        std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
        return 1;
    }
    std::printf("port %u\n", server.Port());
    std::fflush(stdout);

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            std::string line = pending.substr(0, nl);
            if (line.starts_with("code ")) {
                int64_t now = tessaly::meter::events::NowUtcMs();
                {
                    std::lock_guard lock(meter.mutex);
                    meter.snapshot.nowMs = now;
                }
                meter.SetAlertCode(std::atoi(line.c_str() + 5), now);
            }
        }
    });
    return app.exec();
}
