// SPDX-License-Identifier: Apache-2.0
// Meters' identities and signals through the real programs: eight meters released in the
// same instant take eight numbers, a ninth and a taken --meter end with status 4 and say
// why, fixed numbers keep their ports, files and sources whichever meter starts first, and
// SIGHUP ends a windowed meter in order but makes a headless one read tessaly.conf again.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/ndi/tests/test_environment.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/meter_home.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::ndi::test::WaitFor;
using tessaly::test::ChildProcess;
using tessaly::test::ConnectLoopback;
using tessaly::test::Count;
using tessaly::test::ReadText;
using tessaly::test::TestSource;
namespace fs = std::filesystem;

namespace {

bool PortOpen(int port) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The body of GET target on the HTTP port; empty when nobody answers.
std::string Get(int port, const std::string& target) {
    return tessaly::test::Request(port, "GET", target, 3).body;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The meters' folders of this test, no display.
struct MeterHome : tessaly::test::MeterHome {
    MeterHome() : tessaly::test::MeterHome("instances") {}
};

// The settings file's OK/High threshold (byte 28), or -1 without a file.
int SavedOkHigh(const fs::path& file) {
    const std::string bytes = ReadText(file);
    return bytes.size() == 136 ? static_cast<unsigned char>(bytes[28]) : -1;
}

TEST(InstancesEndToEnd, EightMetersStartedInTheSameInstantTakeEightNumbers) {
    MeterHome home;
    // Every meter waits at the gate (a FIFO opened for reading blocks until a writer
    // comes); opening it for writing releases all eight at once.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string gate = runtime + "/start-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string script = ": > \"$0.ready.$$\"; : < \"$0\"; exec \"$1\" --headless --no-save";
    std::vector<std::unique_ptr<ChildProcess>> meters;
    for (int i = 0; i < 8; ++i)
        meters.push_back(std::make_unique<ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", script, gate, TESSALY_METER}));
    ASSERT_TRUE(WaitFor(
        [&] {
            int ready = 0;
            for (const auto& entry : fs::directory_iterator(runtime))
                ready += entry.path().filename().string().starts_with("start-gate.ready.");
            return ready == 8;
        },
        10s));
    // From the ready mark to the blocking open is a few instructions of the shell.
    WaitFor([] { return false; }, 300ms);
    const int writer = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    std::set<int> httpPorts;
    for (auto& m : meters) {
        ASSERT_TRUE(m->WaitForOutput("tessaly: HTTP status on 127.0.0.1:", 60s)) << m->Output();
        const std::string out = m->Output();
        const size_t at = out.find("tessaly: HTTP status on 127.0.0.1:");
        httpPorts.insert(std::atoi(out.c_str() + at + 34));
    }
    ::close(writer);
    EXPECT_EQ(httpPorts, (std::set<int>{9770, 9771, 9772, 9773, 9774, 9775, 9776, 9777}));
    // Each HTTP port is its own meter's, each has a status port and an event log.
    std::set<std::string> statusPorts;
    for (int n = 1; n <= 8; ++n) {
        const std::string status = Get(9769 + n, "/status");
        EXPECT_TRUE(Has(status, "\"meter\":" + std::to_string(n) + ",")) << n << ": " << status;
        // Numbered first, each took its own number's port.
        EXPECT_TRUE(Has(status, "\"status_port\":" + std::to_string(9770 - n))) << status;
        const size_t at = status.find("\"status_port\":");
        if (at != std::string::npos) statusPorts.insert(status.substr(at + 14, 4));
        EXPECT_TRUE(fs::exists(home.State() / ("events-" + std::to_string(n) + ".jsonl"))) << n;
    }
    EXPECT_EQ(statusPorts.size(), 8u);
    for (int port = 9762; port <= 9769; ++port)
        EXPECT_TRUE(PortOpen(port)) << port;
    std::cout << "numbers taken by the eight meters: HTTP ports";
    for (int port : httpPorts)
        std::cout << " " << port;
    std::cout << "\n";

    // A ninth meter, and one asking for a number in use, end at once and say why.
    struct Refused {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{"--headless", "--no-save"}, "tessaly: all 8 meter numbers are in use"},
        {{"--no-save"}, "tessaly: all 8 meter numbers are in use"}, // windowed
        {{"--headless", "--no-save", "--meter", "3"}, "tessaly: meter 3 is in use"},
        {{"--no-save", "--meter", "5"}, "tessaly: meter 5 is in use"},
    };
    for (const Refused& r : refused) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ChildProcess extra(TESSALY_METER, r.args);
        ::unsetenv("QT_QPA_PLATFORM");
        EXPECT_EQ(extra.Wait(30s), 4) << extra.Output();
        EXPECT_TRUE(Has(extra.Output(), r.says)) << extra.Output();
    }

    for (auto& m : meters)
        m->Signal(SIGTERM);
    for (auto& m : meters)
        EXPECT_EQ(m->Wait(15s), 0) << m->Output();
    ::unlink(gate.c_str());
}

TEST(InstancesEndToEnd, FixedNumbersKeepPortsFilesAndSourcesWhicheverStartsFirst) {
    MeterHome home;
    home.Conf("[meter 1]\nsource = alpha cam\n[meter 2]\nsource = beta cam\n");
    TestSource alpha("Alpha Cam", {"--script", "tone:-10:120"});
    TestSource beta("Beta Cam", {"--script", "tone:-10:120"});
    const std::string okHigh[] = {"", "11", "9"};

    for (const auto& order : {std::vector<int>{2, 1}, std::vector<int>{1, 2}}) {
        const bool first = order[0] == 2;
        std::vector<std::unique_ptr<ChildProcess>> meters;
        for (int n : order) {
            std::vector<std::string> args = {"--headless", "--meter", std::to_string(n)};
            // The first run leaves a threshold in each meter's own settings file.
            if (first) args.insert(args.end(), {"--ok-high", okHigh[n]});
            meters.push_back(std::make_unique<ChildProcess>(TESSALY_METER, args));
            ASSERT_TRUE(meters.back()->WaitForOutput("tessaly: HTTP status on", 30s))
                << meters.back()->Output();
        }
        for (int n : {1, 2}) {
            std::string status;
            ASSERT_TRUE(WaitFor(
                [&] {
                    status = Get(9769 + n, "/status");
                    return Has(status, "\"connected\":true");
                },
                30s))
                << n << ": " << status;
            EXPECT_TRUE(Has(status, "\"meter\":" + std::to_string(n) + ",")) << status;
            EXPECT_TRUE(Has(status, "\"status_port\":" + std::to_string(9770 - n))) << status;
            EXPECT_TRUE(Has(status, n == 1 ? "(Alpha Cam)\"" : "(Beta Cam)\"")) << status;
            EXPECT_TRUE(Has(status, "\"ok_high_db\":" + okHigh[n])) << status;
        }
        for (auto& m : meters) {
            m->Signal(SIGTERM);
            EXPECT_EQ(m->Wait(15s), 0) << m->Output();
            EXPECT_FALSE(Has(m->Output(), "tessaly.conf:")) << "no warning\n" << m->Output();
        }
        EXPECT_EQ(SavedOkHigh(home.Config() / "last.kvx"), 11);
        EXPECT_EQ(SavedOkHigh(home.Config() / "last2.kvx"), 9);
    }
}

TEST(InstancesEndToEnd, SighupEndsAWindowedMeterInOrder) {
    MeterHome home;
    const std::string relayLog = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/relay-hup.log";
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TestSource source("Hup Cam", {"--script", "tone:-10:60"});
    ChildProcess meter(TESSALY_METER, {"--source", "hup cam", "--ok-high", "20"});
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("TESSALY_RELAY_SIM");
    // OK: relay channel B closed.
    ASSERT_TRUE(WaitFor([&] { return Has(ReadText(relayLog), "2 on\n"); }, 30s)) << meter.Output();

    meter.Signal(SIGHUP);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
    EXPECT_TRUE(ReadText(relayLog).ends_with("1 off\n2 off\n")) << ReadText(relayLog);
    EXPECT_EQ(SavedOkHigh(home.Config() / "last.kvx"), 20);
}

TEST(InstancesEndToEnd, SighupMakesAHeadlessMeterReadItsConfigurationAgain) {
    MeterHome home;
    home.Conf("http_port = 9781\n[meter 1]\nrestore_delay = 0\n");
    TestSource source("Reload Cam", {"--script", "tone:-10:120"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--no-save", "--source", "reload cam"});
    std::string status;
    ASSERT_TRUE(WaitFor(
        [&] {
            status = Get(9781, "/status");
            return Has(status, "\"state\":\"ok\"");
        },
        30s))
        << status << meter.Output();

    home.Conf("http_port = 9782\nwebhook = http://127.0.0.1:9/hook\n"
              "[meter 1]\nrestore_delay = 2.5\nchannels = 1-4\n");
    meter.Signal(SIGHUP);
    ASSERT_TRUE(meter.WaitForOutput("tessaly: reloaded tessaly.conf", 10s)) << meter.Output();
    EXPECT_TRUE(Has(meter.Output(),
                    "tessaly: reloaded tessaly.conf: alarm rules changed (channels 1-2 -> 1-4, "
                    "restore_delay 0 -> 2.5), hooks changed (1 webhooks, 0 programs), HTTP now "
                    "on 127.0.0.1:9782\n"))
        << meter.Output();
    // The source stayed connected throughout; the status moved to the new port.
    status = Get(9782, "/status");
    EXPECT_TRUE(Has(status, "\"connected\":true")) << status;
    EXPECT_TRUE(Has(status, "\"state\":\"ok\"")) << status;
    EXPECT_FALSE(PortOpen(9781));
    const std::string events = Get(9782, "/events?since=0&limit=100");
    EXPECT_EQ(Count(events, "\"kind\":\"source_connected\""), 1u) << events;
    EXPECT_EQ(Count(events, "\"kind\":\"source_lost\""), 0u) << events;

    // Read again unchanged: nothing is rebuilt, and it says so.
    meter.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return Count(meter.Output(), "reloaded tessaly.conf") == 2; }, 10s));
    EXPECT_TRUE(Has(meter.Output(),
                    "tessaly: reloaded tessaly.conf: alarm rules unchanged, hooks unchanged (1 "
                    "webhooks, 0 programs), HTTP unchanged (127.0.0.1:9782)\n"))
        << meter.Output();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(10s), 0) << meter.Output();
}

} // namespace
