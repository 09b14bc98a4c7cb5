// SPDX-License-Identifier: Apache-2.0
// Finding sources on this machine, in one process and across processes started from
// the tessaly-ndi tool.

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;
using tessaly::ndi::test::WaitFor;
using tessaly::test::ChildProcess;

namespace {

// Checks that sources become visible to a finder when a sender starts, and vanish when it is
// destroyed or its process is killed. Senders are made either in this process through the NDI
// calls or by child processes running the tool, while the tests read a finder's current list
// through Names and Lists. Some tests count sources exactly, so they need a registry holding no
// sources but their own.
struct FinderDeleter {
    void operator()(NdiFinder* f) const { NDIlib_find_destroy(f); }
};
using FinderPtr = std::unique_ptr<NdiFinder, FinderDeleter>;

FinderPtr MakeFinder() {
    NdiFindSettings settings;
    return FinderPtr(NDIlib_find_create_v2(&settings));
}

// Copies the names into strings, so the result does not depend on the finder's own array
// afterwards. With a count of zero the array is not touched.
std::vector<std::string> Names(NdiFinder* finder) {
    uint32_t count = 0;
    const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(sources[i].name);
    return names;
}

bool Lists(NdiFinder* finder, const std::string& fullName) {
    for (const auto& n : Names(finder))
        if (n == fullName) return true;
    return false;
}

// Polls like the meter's source list: every 250 ms, up to limit.
bool PollUntil(NdiFinder* finder, const std::function<bool()>& cond,
               std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition is tested before the deadline, so it runs at least once and gets one more
        // try after the last sleep. With a limit of 1 s the tries fall at about 0, 250, 500, 750
        // and 1000 ms.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(250ms);
        (void)finder;
    }
}

std::string ToolFullName(const std::string& name) {
    // Full names are "MACHINE (name)"; ask a sender of our own for the machine part.
    NdiSendSettings s;
    s.name = "probe";
    NdiSender* probe = NDIlib_send_create(&s);
    std::string full = NDIlib_send_get_source_name(probe)->name;
    NDIlib_send_destroy(probe);
    // Cuts the known suffix and puts the wanted name in its place: "HOST (probe)" has 12
    // characters, less 7 leaves "HOST ", which becomes "HOST (killed)".
    return full.substr(0, full.size() - std::string("(probe)").size()) + "(" + name + ")";
}

TEST(Discovery, SourceAppearsWithinOneSecondAndGoesWhenDestroyed) {
    auto finder = MakeFinder();
    ASSERT_TRUE(finder);
    EXPECT_EQ(Names(finder.get()).size(), 0u);

    NdiSendSettings s;
    s.name = "appears";
    NdiSender* sender = NDIlib_send_create(&s);
    ASSERT_NE(sender, nullptr);
    // Copied into a string because the name is still needed after the sender is destroyed below.
    std::string full = NDIlib_send_get_source_name(sender)->name;
    EXPECT_TRUE(full.ends_with(" (appears)")) << full;
    EXPECT_TRUE(PollUntil(
        finder.get(), [&] { return Lists(finder.get(), full); }, 1s));

    // The address in the list reaches the source.
    uint32_t count = 0;
    const NdiSource* sources = NDIlib_find_get_current_sources(finder.get(), &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(sources[0].address, NDIlib_send_get_source_name(sender)->address);

    NDIlib_send_destroy(sender);
    EXPECT_TRUE(PollUntil(
        finder.get(), [&] { return !Lists(finder.get(), full); }, 1s));
}

TEST(Discovery, NewFinderSeesExistingSourcesOnItsFirstPoll) {
    NdiSendSettings s;
    s.name = "already there";
    NdiSender* sender = NDIlib_send_create(&s);
    auto finder = MakeFinder();
    EXPECT_TRUE(Lists(finder.get(), NDIlib_send_get_source_name(sender)->name));
    NDIlib_send_destroy(sender);
}

TEST(Discovery, WaitForSourcesReportsAChange) {
    auto finder = MakeFinder();
    Names(finder.get());
    // Nothing is published yet, so this short wait has to run out and report no change; the sender
    // created next must then end the longer wait.
    EXPECT_FALSE(NDIlib_find_wait_for_sources(finder.get(), 50));
    NdiSendSettings s;
    s.name = "change";
    NdiSender* sender = NDIlib_send_create(&s);
    EXPECT_TRUE(NDIlib_find_wait_for_sources(finder.get(), 2000));
    NDIlib_send_destroy(sender);
}

TEST(Discovery, KilledProcessIsDroppedWithinSeconds) {
    ChildProcess tool(TESSALY_NDI_TOOL, {"send", "--name", "killed", "--video", "none"});
    ASSERT_TRUE(tool.Started());
    auto finder = MakeFinder();
    std::string full = ToolFullName("killed");
    ASSERT_TRUE(WaitFor([&] { return Lists(finder.get(), full); }, 5s)) << tool.Output();
    // SIGKILL cannot be caught, so the tool has no chance to withdraw its source itself. The
    // source must still leave the list.
    tool.Signal(SIGKILL);
    EXPECT_EQ(tool.Wait(5s), 128 + SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return !Lists(finder.get(), full); }, 3s));
}

TEST(Discovery, ToolListsSourcesOfOtherProcesses) {
    ChildProcess a(TESSALY_NDI_TOOL,
                   {"send", "--name", "one", "--video", "none", "--audio", "none"});
    ChildProcess b(TESSALY_NDI_TOOL,
                   {"send", "--name", "two", "--video", "none", "--audio", "none"});
    auto finder = MakeFinder();
    ASSERT_TRUE(WaitFor([&] { return Names(finder.get()).size() == 2; }, 5s));
    ChildProcess list(TESSALY_NDI_TOOL, {"list", "--wait", "0.3"});
    ASSERT_EQ(list.Wait(10s), 0);
    // Standard error (here mixed in) starts with the runtime in use.
    const std::string runtime = "NDI runtime: own 0.1.0\n";
    std::string out = list.Output();
    ASSERT_EQ(out.rfind(runtime, 0), 0u) << out;
    out.erase(0, runtime.size());
    // Then, on standard error, the hint that only our runtime's sources are visible.
    const size_t hint = out.find("tessaly-ndi list: only sources of Tessaly programs");
    ASSERT_NE(hint, std::string::npos) << out;
    // Removes the hint line including its newline: the +1 takes in the '\n', and subtracting hint
    // turns the end position into a length.
    out.erase(hint, out.find('\n', hint) + 1 - hint);
    // ToolFullName publishes a short-lived source of its own, so it is called only after the list
    // command has ended; otherwise "probe" could turn up in the output.
    std::string one = ToolFullName("one") + "\n", two = ToolFullName("two") + "\n";
    // The order in which the two sources are listed is not fixed, so both orders pass.
    EXPECT_TRUE(out == one + two || out == two + one) << out;
}

} // namespace
