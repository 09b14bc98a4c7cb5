// SPDX-License-Identifier: Apache-2.0
// A real headless meter's HTTP status under pressure: a flood of heavy requests while
// NO AUDIO flashes, its meter thread frozen, and no file descriptor left to accept with.
// The alarm must keep time, /healthz must tell the truth, and both servers must come
// back by themselves.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/meter_home.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::Count;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kStatusPort = 9769;
constexpr int kHttpPort = 9775;
const std::string kHttp = "127.0.0.1:9775";

struct MeterHome : tessaly::test::MeterHome {
    MeterHome() : tessaly::test::MeterHome("http-e2e") {}
};

// A connection to 127.0.0.1 from `from` (any loopback address); -1 when refused.
int Connect(int port, const char* from = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything until the peer closes or `limit` passes without a byte.
std::string ReadAnswer(int fd, std::chrono::milliseconds limit) {
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

struct Reply {
    int status = 0;
    std::string body;
};

Reply Parse(const std::string& got) {
    Reply r;
    if (got.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(got.c_str() + 9);
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) r.body = got.substr(end + 4);
    return r;
}

Reply Get(const std::string& target, const char* from = "127.0.0.1") {
    const int fd = Connect(kHttpPort, from);
    if (fd < 0) return {};
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string got = ReadAnswer(fd, 2s);
    ::close(fd);
    return Parse(got);
}

// Arrival times (seconds from the first read) of the flashing "AM 01"/"AM 02" lines.
class AmLines {
public:
    AmLines() {
        for (const auto until = Clock::now() + 10s; fd_ < 0 && Clock::now() < until;)
            if ((fd_ = Connect(kStatusPort)) < 0) std::this_thread::sleep_for(50ms);
    }
    ~AmLines() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    // Reads for `length`, noting each flashing line's arrival.
    void Collect(std::chrono::milliseconds length) {
        for (const auto until = Clock::now() + length; Clock::now() < until;) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 5);
            const auto now = Clock::now();
            char buf[512];
            for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
                pending_.append(buf, size_t(n));
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;
                 pending_.erase(0, nl + 1))
                if (pending_.rfind("AM 01", 0) == 0 || pending_.rfind("AM 02", 0) == 0)
                    times.push_back(std::chrono::duration<double>(now - start_).count());
        }
    }
    // Gaps between successive lines, largest last.
    std::vector<double> SortedGaps() const {
        std::vector<double> gaps;
        for (size_t i = 1; i < times.size(); ++i)
            gaps.push_back(times[i] - times[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        return gaps;
    }
    std::vector<double> times;

private:
    int fd_ = -1;
    std::string pending_;
    const Clock::time_point start_ = Clock::now();
};

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

int LowestFreeDescriptor(pid_t pid) {
    std::vector<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        open.push_back(std::stoi(entry.path().filename().string()));
    int lowest = 0;
    while (std::find(open.begin(), open.end(), lowest) != open.end())
        ++lowest;
    return lowest;
}

// CPU seconds (user + system) the process has used so far.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

TEST(HttpEndToEnd, AFloodOfHeavyRequestsDoesNotDelayTheFlashingAlarm) {
    MeterHome home;
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "flood cam", "--http", kHttp});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on " + kHttp, 15s)) << meter.Output();
    TestSource source("Flood Cam", {"--script", "tone:-10:1,silence:40"});
    AmLines am;
    ASSERT_TRUE(am.Connected());
    // NO AUDIO flashes: one AM line a tick.
    for (const auto until = Clock::now() + 20s; am.times.size() < 3 && Clock::now() < until;)
        am.Collect(100ms);
    ASSERT_GE(am.times.size(), 3u) << meter.Output();
    am.times.clear();

    // 64 clients, eight from each of eight addresses, asking for the longest answers
    // again and again for five seconds.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i)
        clients.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(1 + i % 8);
            const std::string head = i % 4 == 3 ? "GET /metrics HTTP/1.1\r\n\r\n"
                                                : "GET /events?limit=10000 HTTP/1.1\r\n\r\n";
            while (!stop) {
                const int fd = Connect(kHttpPort, from.c_str());
                if (fd < 0) continue;
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                if (Parse(ReadAnswer(fd, 2s)).status == 200) ++answered;
                ::close(fd);
            }
        });
    am.Collect(5s);
    stop = true;
    for (std::thread& t : clients)
        t.join();

    const Reply health = Get("/healthz");
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();

    EXPECT_GT(answered.load(), 200) << "the flood was served";
    EXPECT_EQ(health.status, 200) << health.body;
    const std::vector<double> gaps = am.SortedGaps();
    const double p99 =
        gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))];
    std::printf("AM line gaps under the flood: %zu, max %.3f s, p99 %.3f s; %d answers\n",
                gaps.size(), gaps.empty() ? 0 : gaps.back(), p99, answered.load());
    ASSERT_GE(gaps.size(), 14u) << "a line a tick for five seconds";
    // A tick held up would show as a gap of two ticks or more.
    EXPECT_LT(gaps.back(), 2 * 0.28);
}

TEST(HttpEndToEnd, HealthzFailsWhileTheMeterThreadIsFrozenAndRecovers) {
    MeterHome home;
    ChildProcess meter(TESSALY_METER, {"--headless", "--http", kHttp});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on " + kHttp, 15s)) << meter.Output();
    EXPECT_EQ(Get("/healthz").status, 200);

    // Stop only the meter's main thread (its thread id is the process id); the HTTP
    // server's thread runs on.
    const pid_t main = meter.Pid();
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, main, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, main, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(main, &status, __WALL), main);
    std::this_thread::sleep_for(1500ms);
    const auto asked = Clock::now();
    const Reply frozen = Get("/healthz");
    const auto answeredIn = Clock::now() - asked;
    ::ptrace(PTRACE_DETACH, main, nullptr, nullptr);

    EXPECT_EQ(frozen.status, 503) << frozen.body;
    EXPECT_NE(frozen.body.find("level tick stalled"), std::string::npos) << frozen.body;
    EXPECT_LT(answeredIn, 1s);
    Reply back;
    for (const auto until = Clock::now() + 5s; back.status != 200 && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        back = Get("/healthz");
    }
    EXPECT_EQ(back.status, 200) << back.body;
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();
}

TEST(HttpEndToEnd, BothServersPauseWithoutDescriptorsAndServeWhenTheyReturn) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers check types and memory through a pipe of their own: without any
    // descriptor left, a meter built with them stops at the first such check. The servers'
    // own classes are tested the same way in their unit tests.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    MeterHome home;
    ChildProcess meter(TESSALY_METER, {"--headless", "--http", kHttp});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on " + kHttp, 15s)) << meter.Output();
    EXPECT_EQ(Get("/healthz").status, 200);

    // A status client that comes and goes first: the sanitizers' own memory checks need
    // descriptors, so the checks on the paths taken below must already be cached.
    ::close(Connect(kStatusPort));
    std::this_thread::sleep_for(500ms);

    // No descriptor can be opened any more (the limit at the lowest free number): the
    // clients are queued but cannot be accepted.
    rlimit old{};
    ASSERT_EQ(::prlimit(meter.Pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit none = old;
    none.rlim_cur = LowestFreeDescriptor(meter.Pid());
    ASSERT_EQ(::prlimit(meter.Pid(), RLIMIT_NOFILE, &none, nullptr), 0);
    const int http = Connect(kHttpPort);
    const int status = Connect(kStatusPort);
    ASSERT_GE(http, 0);
    ASSERT_GE(status, 0);
    const std::string head = "GET /healthz HTTP/1.1\r\n\r\n";
    ::send(http, head.data(), head.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(500ms);
    const double cpuBefore = CpuSeconds(meter.Pid());
    std::this_thread::sleep_for(2s);
    const double cpu = (CpuSeconds(meter.Pid()) - cpuBefore) / 2.0;

    ASSERT_EQ(::prlimit(meter.Pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    const auto restored = Clock::now();
    const Reply answer = Parse(ReadAnswer(http, 5s));
    const double recovery = std::chrono::duration<double>(Clock::now() - restored).count();
    const std::string greeting = ReadAnswer(status, 2s);
    ::close(http);
    ::close(status);
    // The recovery lines come with the next tick.
    ASSERT_TRUE(meter.WaitForOutput("status server: accepting connections again", 3s))
        << meter.Output();
    ASSERT_TRUE(meter.WaitForOutput("HTTP status: accepting connections again", 3s))
        << meter.Output();
    EXPECT_EQ(Get("/healthz").status, 200);
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0) << meter.Output();

    std::printf("without descriptors: meter CPU %.0f %% of a core; served %.2f s after they "
                "returned\n",
                cpu * 100, recovery);
    EXPECT_LT(cpu, 0.25) << "it must not spin while accepting fails";
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_LT(recovery, 2.0);
    EXPECT_NE(greeting.find("AM 00"), std::string::npos) << greeting;
    const std::string out = meter.Output();
    EXPECT_EQ(CountOf(out, "tessaly: HTTP status: cannot accept connections: Too many open files"),
              1u)
        << out;
    EXPECT_EQ(
        CountOf(out, "tessaly: status server: cannot accept connections: Too many open files"), 1u)
        << out;
    EXPECT_EQ(CountOf(out, "accepting connections again"), 2u) << out;
}

TEST(HttpEndToEnd, SetUpFaultsAreSaidOnceAndStatusShowsTheRulesInForce) {
    MeterHome home;
    home.Conf("[meter 1]\nchannel_mode = each\nrestore_delay = 1.5\n");
    // Meter 1 judges channels 2-3 of a two-channel source; meter 2 has no source at all.
    TestSource source("Setup Cam", {"--video", "none", "--script", "tone:-6:60"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--no-save", "--meter", "1", "--source",
                                       "setup cam", "--http", kHttp, "--channels", "2-3", "--ident",
                                       "Camera 12 on the north gallery ceiling"});
    ChildProcess idle(TESSALY_METER, {"--headless", "--no-save", "--meter", "2"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on " + kHttp, 15s)) << meter.Output();
    ASSERT_TRUE(meter.WaitForOutput("which the source does not send", 20s)) << meter.Output();
    // Ten more ticks on the same format and rules: still said once.
    std::this_thread::sleep_for(3s);
    const Reply status = Get("/status");
    for (ChildProcess* p : {&meter, &idle}) {
        p->Signal(SIGTERM);
        EXPECT_EQ(p->Wait(5s), 0) << p->Output();
    }

    const std::string out = meter.Output();
    EXPECT_EQ(Count(out, "tessaly: the alarm rules judge channel 3, which the source does not "
                         "send (it sends 2): those channels read as silence"),
              1u)
        << out;
    EXPECT_EQ(Count(out, "tessaly: --ident has 38 characters; the settings file keeps the first "
                         "31: 'Camera 12 on the north gallery '"),
              1u)
        << out;
    EXPECT_EQ(Count(out, "--headless without --source"), 0u) << out;
    EXPECT_EQ(Count(idle.Output(), "tessaly: --headless without --source, and tessaly.conf names "
                                   "no source for meter 2"),
              1u)
        << idle.Output();
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"rules\":{\"channels\":[2,3],\"channel_mode\":\"each\","
                               "\"restore_delay_s\":1.5,\"high_release_db\":0,"
                               "\"no_audio_after_s\":null,\"audio_hold_s\":0}"),
              std::string::npos)
        << status.body;
}

} // namespace
