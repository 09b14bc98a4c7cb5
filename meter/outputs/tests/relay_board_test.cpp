// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meter/outputs/relay_board.h"
#include "platform/relay/relay_library.h"
#include "platform/relay/tests/sim_board_support.h"

namespace tessaly::meter {
namespace {

using Calls = std::vector<std::string>;

// Records every library call in order; answers as configured.
class FakeRelayApi final : public RelayApi {
public:
    int initResult = 0;
    bool boardAttached = true;
    // RelayBoard takes 0 from Open as a failure, so a test sets 0 here to make the open fail.
    int openHandle = 42;
    int statusResult = 0;
    unsigned statusBits = 0b10;
    Calls calls;

    int Init() override {
        calls.push_back("init");
        return initResult;
    }
    void Exit() override { calls.push_back("exit"); }
    UsbRelayDeviceInfo* Enumerate() override {
        calls.push_back("enumerate");
        // The list is a member and not allocated. Its address lets FreeEnumerate and Open check
        // that they are given the very list handed out here; another pointer is logged with a
        // question mark and fails the comparison of calls.
        return boardAttached ? &list_ : nullptr;
    }
    void FreeEnumerate(UsbRelayDeviceInfo* list) override {
        calls.push_back(list == &list_ ? "free" : "free ?");
    }
    int Open(UsbRelayDeviceInfo* list) override {
        calls.push_back(list == &list_ ? "open" : "open ?");
        return openHandle;
    }
    void Close(int handle) override { calls.push_back("close " + std::to_string(handle)); }
    int OpenChannel(int handle, int channel) override {
        calls.push_back("on " + std::to_string(handle) + " " + std::to_string(channel));
        return 0;
    }
    int CloseChannel(int handle, int channel) override {
        calls.push_back("off " + std::to_string(handle) + " " + std::to_string(channel));
        return 0;
    }
    int GetStatus(int handle, unsigned* status) override {
        calls.push_back("status " + std::to_string(handle));
        // A failing query leaves the caller's variable untouched, so a board that used it anyway
        // would not get the configured bits.
        if (statusResult == 0) *status = statusBits;
        return statusResult;
    }

private:
    UsbRelayDeviceInfo list_{"FAKE1", "/dev/fake", 2, nullptr};
};

class RelayBoardTest : public ::testing::Test {
protected:
    // Runs FindRelay and returns only the calls it made.
    Calls Find(RelayBoard& board, int expected) {
        api.calls.clear();
        // The expected value is FindRelay's own result: 1 when a board was opened and 0 when not.
        EXPECT_EQ(board.FindRelay(), expected);
        return api.calls;
    }

    // GoogleTest builds a new fixture for each test, so settings and calls do not carry over.
    // Boards are locals of the test body and are destroyed before this member, which their
    // destructors still call.
    FakeRelayApi api;
};

TEST_F(RelayBoardTest, ConstructionInitialisesTheLibrary) {
    {
        RelayBoard board(api);
        EXPECT_TRUE(board.LibraryReady());
        // 0 means that no find has run yet; a find leaves the step it reached.
        EXPECT_EQ(board.FindStep(), 0);
    }
    api.initResult = -1;
    RelayBoard failed(api);
    EXPECT_FALSE(failed.LibraryReady());
}

TEST_F(RelayBoardTest, FindStopsAtStepOneWithoutTheLibrary) {
    // A positive result counts as failure just like the -1 in the test before, so success is 0 and
    // not merely a result that is not negative.
    api.initResult = 1;
    RelayBoard board(api);
    EXPECT_EQ(Find(board, 0), Calls{});
    EXPECT_EQ(board.FindStep(), 1);
    EXPECT_FALSE(board.IsOpen());
}

TEST_F(RelayBoardTest, FindOpensTheFirstBoard) {
    RelayBoard board(api);
    EXPECT_EQ(Find(board, 1), (Calls{"enumerate", "open"}));
    // The step tells how far the last find got: 1 without the library, 4 without a board, 5 when
    // the open failed and 6 with a board open.
    EXPECT_EQ(board.FindStep(), 6);
    EXPECT_TRUE(board.IsOpen());
    EXPECT_EQ(board.Handle(), 42);
    EXPECT_NE(board.DeviceList(), nullptr);
}

TEST_F(RelayBoardTest, FindAgainClosesTheBoardAndFreesTheListFirst) {
    RelayBoard board(api);
    ASSERT_EQ(board.FindRelay(), 1);
    api.openHandle = 7;
    // The old handle is closed and the old list freed before new ones are asked for. In the other
    // order their values would be overwritten and could no longer be given back.
    EXPECT_EQ(Find(board, 1), (Calls{"close 42", "free", "enumerate", "open"}));
    EXPECT_EQ(board.Handle(), 7);
}

TEST_F(RelayBoardTest, FindFailures) {
    const struct {
        const char* name;
        bool attached;
        int handle;
        Calls calls;
        int step;
    } cases[] = {
        {"no board", false, 42, {"close 42", "free", "enumerate"}, 4},
        {"open fails", true, 0, {"close 42", "free", "enumerate", "open"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRelayApi fresh;
        RelayBoard board(fresh);
        // The first find must succeed, so that the failing one has a handle and an open flag to
        // reset; otherwise the checks for 0 and false would pass without proving anything.
        ASSERT_EQ(board.FindRelay(), 1);
        fresh.boardAttached = c.attached;
        fresh.openHandle = c.handle;
        fresh.calls.clear();
        EXPECT_EQ(board.FindRelay(), 0);
        EXPECT_EQ(fresh.calls, c.calls);
        EXPECT_EQ(board.FindStep(), c.step);
        EXPECT_FALSE(board.IsOpen());
        EXPECT_EQ(board.Handle(), 0);
    }
}

TEST_F(RelayBoardTest, FailedFindLeavesNothingToCloseAtShutdown) {
    api.openHandle = 0;
    {
        RelayBoard board(api);
        ASSERT_EQ(board.FindRelay(), 0);
        api.calls.clear();
    }
    // The failed open left no handle, so no channel is switched and nothing is closed. The library
    // did start, so it still has to be shut down.
    EXPECT_EQ(api.calls, Calls{"exit"});
}

TEST_F(RelayBoardTest, StatusOfAnAnsweringBoard) {
    RelayBoard board(api);
    ASSERT_EQ(board.FindRelay(), 1);
    api.calls.clear();
    EXPECT_EQ(board.QueryStatus(), 1);
    EXPECT_EQ(api.calls, Calls{"status 42"});
    EXPECT_EQ(board.StatusBits(), 0b10u);
    EXPECT_TRUE(board.IsOpen());
}

TEST_F(RelayBoardTest, StatusOfASilentBoardClearsOpenButKeepsTheHandle) {
    RelayBoard board(api);
    ASSERT_EQ(board.FindRelay(), 1);
    api.statusResult = -1;
    api.calls.clear();
    EXPECT_EQ(board.QueryStatus(), 0);
    EXPECT_EQ(api.calls, Calls{"status 42"}) << "the handle is not closed";
    EXPECT_FALSE(board.IsOpen());
    // Handle and IsOpen part ways here: a handle that is not 0 does not prove that the board is
    // open.
    EXPECT_EQ(board.Handle(), 42);

    // No longer open: the board is not asked again, even once it would answer.
    api.statusResult = 0;
    api.calls.clear();
    EXPECT_EQ(board.QueryStatus(), 0);
    EXPECT_EQ(api.calls, Calls{});
}

TEST_F(RelayBoardTest, StatusWithoutAFoundBoardAsksNothing) {
    RelayBoard board(api);
    api.calls.clear();
    // The result is 0 for a board never found as well as for a silent one, so it does not tell the
    // two apart.
    EXPECT_EQ(board.QueryStatus(), 0);
    EXPECT_EQ(api.calls, Calls{});
}

TEST_F(RelayBoardTest, SwitchingUsesTheOpenHandle) {
    RelayBoard board(api);
    ASSERT_EQ(board.FindRelay(), 1);
    api.calls.clear();
    board.SwitchChannel(2, true);
    board.SwitchChannel(1, true);
    board.SwitchChannel(2, false);
    // Each entry reads action, handle, channel; the channel numbers 1 and 2 reach the library
    // unchanged.
    EXPECT_EQ(api.calls, (Calls{"on 42 2", "on 42 1", "off 42 2"}));
}

TEST_F(RelayBoardTest, CloseSwitchesBothChannelsOffClosesThenExits) {
    RelayBoard board(api);
    ASSERT_EQ(board.FindRelay(), 1);
    board.SwitchChannel(2, true);
    api.calls.clear();
    board.CloseRelay();
    // The order matters: switching needs the open handle and closing needs the running library, so
    // exit comes last. Channel 1 is switched off too although only channel 2 was ever on.
    EXPECT_EQ(api.calls, (Calls{"off 42 1", "off 42 2", "close 42", "exit"}));
    EXPECT_FALSE(board.IsOpen());
    EXPECT_EQ(board.Handle(), 0);
    EXPECT_FALSE(board.LibraryReady());

    api.calls.clear();
    // Closing twice makes no further calls, and a closed board cannot find again, because
    // FindRelay needs the library that CloseRelay has shut down.
    board.CloseRelay();
    EXPECT_EQ(board.FindRelay(), 0);
    EXPECT_EQ(api.calls, Calls{}) << "nothing after the library is gone";
}

TEST_F(RelayBoardTest, DestructionClosesWhatIsStillOpen) {
    {
        RelayBoard board(api);
        ASSERT_EQ(board.FindRelay(), 1);
        api.calls.clear();
    }
    // The destructor takes the same steps in the same order as CloseRelay, so a board that goes
    // out of scope leaves no relay on.
    EXPECT_EQ(api.calls, (Calls{"off 42 1", "off 42 2", "close 42", "exit"}));

    api.initResult = 1;
    api.calls.clear();
    { RelayBoard unready(api); }
    EXPECT_EQ(api.calls, Calls{"init"}) << "no exit for a library that never started";
}

// The real library with its simulated board, as the meter uses it.
TEST(RelayBoardSim, SwitchesLandInTheSimulationFile) {
    // Locals are destroyed in reverse order: the board goes first, then the scope of the variable,
    // and the folder with the log last.
    relay::testing::TempFolder folder;
    const std::string log = folder.File("relay.log");
    relay::testing::ScopedEnv sim(relay::kSimEnvVar, log);

    RelayBoard board;
    ASSERT_TRUE(board.LibraryReady());
    ASSERT_EQ(board.FindRelay(), 1);
    ASSERT_EQ(board.QueryStatus(), 1);
    EXPECT_EQ(board.StatusBits(), 0u);

    board.SwitchChannel(2, true);
    board.SwitchChannel(1, true);
    EXPECT_EQ(relay::testing::ReadFile(log), "2 on\n1 on\n");
    ASSERT_EQ(board.QueryStatus(), 1);
    EXPECT_EQ(board.StatusBits(), 0b11u);

    // Finding again reopens the same board, relays as they were.
    ASSERT_EQ(board.FindRelay(), 1);
    ASSERT_EQ(board.QueryStatus(), 1);
    EXPECT_EQ(board.StatusBits(), 0b11u);

    board.CloseRelay();
    // The second find added no line, so reopening switches nothing; both off lines come from
    // CloseRelay, channel 1 first.
    EXPECT_EQ(relay::testing::ReadFile(log), "2 on\n1 on\n1 off\n2 off\n")
        << "the OK contact opens too";
}

} // namespace
} // namespace tessaly::meter
