// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/relay/relay_library.h"
#include "platform/relay/relay_reports.h"
#include "platform/relay/tests/sim_board_support.h"
#include "platform/relay/usb_relay.h"

namespace tessaly::relay {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// A board on the fake bus; it obeys switch reports so status answers follow them.
struct FakeBoard {
    std::string path;
    std::string product;
    std::string serial;
    std::uint8_t bits = 0;
    // When false, the bus still lists the board but opening it gives null.
    bool openable = true;
    // When false, ports fail both sending and reading, even ports that were opened earlier.
    bool answers = true;
    // Counts successful opens, including the short one Enumerate makes to read the serial.
    int opens = 0;
    // Whole switch reports in order of arrival; status reads leave no trace here.
    std::vector<Bytes> sent;
};

// Shares its board with the test, so a change the test makes to the board shows in the next call
// on an open port.
class FakePort final : public HidPort {
public:
    explicit FakePort(std::shared_ptr<FakeBoard> board) : board_(std::move(board)) {}

    int SendFeatureReport(std::span<const std::uint8_t> report) override {
        if (!board_->answers) return -1;
        board_->sent.emplace_back(report.begin(), report.end());
        // Channel 2 maps to bit 0b10. A report with a channel outside 1 to 8 is still recorded in
        // sent but changes no relay.
        if (report.size() >= 3 && report[2] >= 1 && report[2] <= 8) {
            const auto bit = static_cast<std::uint8_t>(1u << (report[2] - 1));
            if (report[1] == 0xFF) board_->bits |= bit;
            if (report[1] == 0xFD) board_->bits &= static_cast<std::uint8_t>(~bit);
        }
        return static_cast<int>(report.size());
    }

    int GetFeatureReport(std::span<std::uint8_t> report) override {
        // Fails on a buffer too small for a full report, so the writes below stay in range.
        if (!board_->answers || report.size() < kReportSize) return -1;
        // Clearing first leaves zeros after a serial shorter than five characters, which is where
        // decoding stops.
        std::fill(report.begin(), report.end(), 0);
        for (std::size_t i = 0; i < board_->serial.size() && i < 5; ++i) {
            report[1 + i] = static_cast<std::uint8_t>(board_->serial[i]);
        }
        report[8] = board_->bits;
        return static_cast<int>(kReportSize);
    }

private:
    std::shared_ptr<FakeBoard> board_;
};

// Held by both the fixture and the FakeBus, so a test can add boards or change results after the
// library has taken over the bus.
struct FakeBusState {
    std::vector<std::shared_ptr<FakeBoard>> boards;
    int initResult = 0;
    int inits = 0;
    int exits = 0;
};

class FakeBus final : public HidBus {
public:
    explicit FakeBus(std::shared_ptr<FakeBusState> state) : state_(std::move(state)) {}

    int Init() override {
        // Counted even when initResult makes the call fail.
        ++state_->inits;
        return state_->initResult;
    }
    void Exit() override { ++state_->exits; }
    std::vector<HidCandidate> Enumerate(std::uint16_t vendorId, std::uint16_t productId) override {
        std::vector<HidCandidate> found;
        // Boards appear only for the relay ids, so a library asking for other ids would find
        // nothing.
        if (vendorId != kRelayVendorId || productId != kRelayProductId) return found;
        // Keeps the order in which boards were added, which leaves sorting to the library.
        for (const auto& board : state_->boards)
            found.push_back({board->path, board->product});
        return found;
    }
    std::unique_ptr<HidPort> Open(const std::string& path) override {
        for (const auto& board : state_->boards) {
            if (board->path != path) continue;
            // Returns before the count goes up, so opens covers successes only.
            if (!board->openable) return nullptr;
            ++board->opens;
            return std::make_unique<FakePort>(board);
        }
        return nullptr;
    }

private:
    std::shared_ptr<FakeBusState> state_;
};

// Gives each test its own library over a fake bus that starts without boards. Tests call Init
// themselves, so they can also cover what happens before it.
class RelayLibraryTest : public ::testing::Test {
protected:
    // The returned pointer is the same board the bus holds, so a test can break it or read what it
    // was sent later on.
    std::shared_ptr<FakeBoard> AddBoard(const std::string& path, const std::string& product,
                                        const std::string& serial) {
        auto board = std::make_shared<FakeBoard>();
        board->path = path;
        board->product = product;
        board->serial = serial;
        bus_->boards.push_back(board);
        return board;
    }

    // Enumerates and opens the first board.
    int OpenFirst() {
        UsbRelayDeviceInfo* list = library_.Enumerate();
        // 0 stands for both nothing found and a failed open. The list is not freed here; the
        // library holds it until it is destroyed or Exit runs.
        return list == nullptr ? 0 : library_.Open(list);
    }

    // Enumerate reaches the fake bus only while this variable is unset or empty.
    ScopedEnv noSim_{kSimEnvVar, std::nullopt};
    std::shared_ptr<FakeBusState> bus_ = std::make_shared<FakeBusState>();
    // Declared after bus_, because the FakeBus is built from that pointer.
    RelayLibrary library_{std::make_unique<FakeBus>(bus_)};
};

// Five boards go in out of order and two come out. hidraw2 drops out for its product name, hidraw0
// because it cannot be opened and hidraw5 because it gives no status, which leaves hidraw1 before
// hidraw3.
TEST_F(RelayLibraryTest, EnumerateListsOnlyUsableRelayBoardsInPathOrder) {
    AddBoard("/dev/hidraw3", "USBRelay2", "BBBBB");
    AddBoard("/dev/hidraw1", "USBRelay4", "AAAAA");
    AddBoard("/dev/hidraw2", "USBRelayX", "CCCCC");
    // Has the lowest path, so it would head the list if it were not dropped.
    AddBoard("/dev/hidraw0", "USBRelay1", "DDDDD")->openable = false;
    AddBoard("/dev/hidraw5", "USBRelay2", "EEEEE")->answers = false;
    ASSERT_EQ(library_.Init(), 0);

    UsbRelayDeviceInfo* list = library_.Enumerate();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->path, "/dev/hidraw1");
    EXPECT_STREQ(list->serial, "AAAAA");
    EXPECT_EQ(list->channels, 4);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->path, "/dev/hidraw3");
    EXPECT_STREQ(list->next->serial, "BBBBB");
    EXPECT_EQ(list->next->channels, 2);
    EXPECT_EQ(list->next->next, nullptr);
    library_.FreeEnumerate(list);
}

// A usable board is attached from the start, so the first two null results can only come from the
// missing init.
TEST_F(RelayLibraryTest, NothingIsFoundWithoutInitOrBoards) {
    AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    EXPECT_EQ(library_.Enumerate(), nullptr) << "before init";

    bus_->initResult = -1;
    EXPECT_NE(library_.Init(), 0);
    EXPECT_EQ(library_.Enumerate(), nullptr) << "after a failed init";

    // A failed Init must not stick: the same library becomes ready on the next try.
    bus_->initResult = 0;
    ASSERT_EQ(library_.Init(), 0);
    // Now only the lack of boards is left to explain the null.
    bus_->boards.clear();
    EXPECT_EQ(library_.Enumerate(), nullptr) << "no board attached";
}

// Compares whole nine-byte reports, so a wrong id, command, channel or padding byte fails.
TEST_F(RelayLibraryTest, SwitchingSendsOneFeatureReportPerCommand) {
    auto board = AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    ASSERT_EQ(library_.Init(), 0);
    const int handle = OpenFirst();
    ASSERT_NE(handle, 0);

    EXPECT_EQ(library_.SwitchChannel(handle, 2, true), 0);
    EXPECT_EQ(library_.SwitchChannel(handle, 1, false), 0);
    // Opening reads status but sends nothing, so the two switches are the only reports recorded.
    EXPECT_EQ(board->sent, (std::vector<Bytes>{{0x00, 0xFF, 2, 0, 0, 0, 0, 0, 0},
                                               {0x00, 0xFD, 1, 0, 0, 0, 0, 0, 0}}));

    // Channels the board does not have never reach it.
    board->sent.clear();
    // Covers both sides of the range 1 to 2. As a byte, 256 would become 0, so the check has to
    // see the full int.
    for (int channel : {0, -1, 3, 256}) {
        EXPECT_NE(library_.SwitchChannel(handle, channel, true), 0) << channel;
    }
    EXPECT_TRUE(board->sent.empty());
}

// Follows the bits from the board through masking to the caller: all off gives 0, channel 2 on
// gives 0b10.
TEST_F(RelayLibraryTest, StatusGivesTheBoardsChannelBits) {
    auto board = AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    ASSERT_EQ(library_.Init(), 0);
    const int handle = OpenFirst();
    ASSERT_NE(handle, 0);

    // A value no two-channel board can report, so the zero below proves that status was written.
    unsigned status = 0xDEAD;
    ASSERT_EQ(library_.GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 0u);
    library_.SwitchChannel(handle, 2, true);
    ASSERT_EQ(library_.GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 0b10u);

    // Bits beyond the board's channels are noise.
    board->bits = 0xFF;
    ASSERT_EQ(library_.GetStatus(handle, &status), 0);
    // 0xFF masked with 0b11 for two channels leaves 3.
    EXPECT_EQ(status, 0b11u);

    EXPECT_NE(library_.GetStatus(handle, nullptr), 0);
}

// The handle stays valid here; it is the port that fails, and both calls must pass that on.
TEST_F(RelayLibraryTest, ABoardThatStopsAnsweringFailsStatusAndSwitching) {
    auto board = AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    ASSERT_EQ(library_.Init(), 0);
    const int handle = OpenFirst();
    ASSERT_NE(handle, 0);

    board->answers = false;
    unsigned status = 7;
    EXPECT_NE(library_.GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 7u) << "left alone on failure";
    EXPECT_NE(library_.SwitchChannel(handle, 1, true), 0);
}

TEST_F(RelayLibraryTest, OpenFailsForABoardGoneSinceEnumerateAndForForeignNodes) {
    auto board = AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    ASSERT_EQ(library_.Init(), 0);
    UsbRelayDeviceInfo* list = library_.Enumerate();
    ASSERT_NE(list, nullptr);

    // Same strings and channel count but another address, and the address is what Open looks for.
    UsbRelayDeviceInfo copy = *list;
    EXPECT_EQ(library_.Open(&copy), 0);
    EXPECT_EQ(library_.Open(nullptr), 0);

    // The node is still known to the library, so this failure comes from opening the path again.
    board->openable = false;
    EXPECT_EQ(library_.Open(list), 0);
}

// Both boards have the same product name, so only the node passed to Open tells them apart.
TEST_F(RelayLibraryTest, OpenTakesTheBoardOfTheGivenNode) {
    auto first = AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    auto second = AddBoard("/dev/hidraw1", "USBRelay2", "BBBBB");
    ASSERT_EQ(library_.Init(), 0);
    UsbRelayDeviceInfo* list = library_.Enumerate();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);

    const int handle = library_.Open(list->next);
    ASSERT_NE(handle, 0);
    library_.SwitchChannel(handle, 1, true);
    // Enumerate opened this board too, but reading its serial sends no switch report.
    EXPECT_TRUE(first->sent.empty());
    EXPECT_EQ(second->sent.size(), 1u);
}

// Opens one board twice and ends the handles in different ways: a by Close, b by Exit.
TEST_F(RelayLibraryTest, HandlesOutliveTheListAndDieOnCloseAndExit) {
    AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    ASSERT_EQ(library_.Init(), 0);
    UsbRelayDeviceInfo* list = library_.Enumerate();
    ASSERT_NE(list, nullptr);
    const int a = library_.Open(list);
    // A second open gets its own port and handle, which is why closing a leaves b working below.
    const int b = library_.Open(list);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    // An open device keeps its own port and channel count, so it no longer needs the list.
    library_.FreeEnumerate(list);

    unsigned status = 0;
    EXPECT_EQ(library_.GetStatus(a, &status), 0) << "freeing the list keeps boards open";
    library_.Close(a);
    EXPECT_NE(library_.GetStatus(a, &status), 0);
    EXPECT_NE(library_.SwitchChannel(a, 1, true), 0);
    EXPECT_EQ(library_.GetStatus(b, &status), 0);
    // 0 is what Open returns on failure and never names a device.
    EXPECT_NE(library_.GetStatus(0, &status), 0);

    library_.Exit();
    // Counted once, because the library was ready when Exit ran.
    EXPECT_EQ(bus_->exits, 1);
    EXPECT_NE(library_.GetStatus(b, &status), 0);
    EXPECT_EQ(library_.Enumerate(), nullptr) << "exit needs a new init";
}

// The base fixture is built first, so sim_ is set after noSim_ and undone before it. log_ needs
// folder_, and sim_ needs log_, so the members must keep this order.
class RelaySimTest : public RelayLibraryTest {
protected:
    TempFolder folder_;
    std::string log_ = folder_.File("relay.log");
    ScopedEnv sim_{kSimEnvVar, log_};
};

TEST_F(RelaySimTest, FindsOnlyTheSimulatedBoard) {
    // A usable board on the bus, there to show that simulation leaves it out.
    auto real = AddBoard("/dev/hidraw0", "USBRelay2", "AAAAA");
    ASSERT_EQ(library_.Init(), 0);
    UsbRelayDeviceInfo* list = library_.Enumerate();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->serial, kSimSerial);
    EXPECT_EQ(list->path, log_);
    EXPECT_EQ(list->channels, 2);
    EXPECT_EQ(list->next, nullptr);
    // Zero opens means the bus was not even probed for serials.
    EXPECT_EQ(real->opens, 0);
}

// Each step checks the whole log and the status right after the switch, so a delayed write would
// show. The bits go 0b01, 0b11, 0b10 and stay there.
TEST_F(RelaySimTest, EverySwitchIsLoggedAtOnceAndShowsInStatus) {
    ASSERT_EQ(library_.Init(), 0);
    const int handle = OpenFirst();
    ASSERT_NE(handle, 0);

    const struct {
        int channel;
        bool on;
        const char* log;
        unsigned status;
    } steps[] = {
        {1, true, "1 on\n", 0b01},
        {2, true, "1 on\n2 on\n", 0b11},
        {1, false, "1 on\n2 on\n1 off\n", 0b10},
        {1, false, "1 on\n2 on\n1 off\n1 off\n", 0b10},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(library_.SwitchChannel(handle, step.channel, step.on), 0);
        EXPECT_EQ(ReadFile(log_), step.log);
        unsigned status = 0;
        ASSERT_EQ(library_.GetStatus(handle, &status), 0);
        EXPECT_EQ(status, step.status);
    }

    EXPECT_NE(library_.SwitchChannel(handle, 3, true), 0);
    EXPECT_NE(library_.SwitchChannel(handle, 0, true), 0);
    // The range check comes before the log is written, so the text is unchanged.
    EXPECT_EQ(ReadFile(log_), "1 on\n2 on\n1 off\n1 off\n") << "bad channels are not logged";
}

// The state belongs to the library and is keyed by path, so a second device on the same file sees
// channel 2 still on.
TEST_F(RelaySimTest, RelaysKeepTheirStateAcrossReopen) {
    ASSERT_EQ(library_.Init(), 0);
    int handle = OpenFirst();
    ASSERT_NE(handle, 0);
    library_.SwitchChannel(handle, 2, true);
    library_.Close(handle);

    handle = OpenFirst();
    ASSERT_NE(handle, 0);
    unsigned status = 0;
    ASSERT_EQ(library_.GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 0b10u);
}

TEST_F(RelayLibraryTest, AnUnwritableSimulationFileStillSwitches) {
    TempFolder folder;
    // Opening with O_CREAT makes a file but not its folder, so each attempt to log fails.
    const std::string log = folder.File("missing-folder/relay.log");
    ScopedEnv sim(kSimEnvVar, log);
    ASSERT_EQ(library_.Init(), 0);
    const int handle = OpenFirst();
    ASSERT_NE(handle, 0);

    // Success reports the relay state, not the log write.
    EXPECT_EQ(library_.SwitchChannel(handle, 1, true), 0);
    unsigned status = 0;
    ASSERT_EQ(library_.GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 0b01u);
}

// The C functions reach the process-wide library; the simulated board keeps the
// test off any real hardware.
TEST_F(RelaySimTest, CFunctionsDriveTheProcessLibrary) {
    // Uses the process-wide instance, not the fixture's library_, so the fake bus plays no part
    // here.
    ASSERT_EQ(usb_relay_init(), 0);
    UsbRelayDeviceInfo* list = usb_relay_device_enumerate();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->path, log_);
    const int handle = usb_relay_device_open(list);
    ASSERT_NE(handle, 0);
    // Freed before switching, so the calls below also show that the handle does not depend on the
    // list.
    usb_relay_device_free_enumerate(list);

    EXPECT_EQ(usb_relay_device_open_one_relay_channel(handle, 2), 0);
    unsigned status = 0;
    ASSERT_EQ(usb_relay_device_get_status(handle, &status), 0);
    EXPECT_EQ(status, 0b10u);
    EXPECT_EQ(usb_relay_device_close_one_relay_channel(handle, 2), 0);
    // The C names talk of opening and closing a channel; the log shows them as on and off.
    EXPECT_EQ(ReadFile(log_), "2 on\n2 off\n");

    usb_relay_device_close(handle);
    EXPECT_NE(usb_relay_device_get_status(handle, &status), 0);
    // The process library outlives this test, so its lists and handles are dropped here.
    usb_relay_exit();
}

} // namespace
} // namespace tessaly::relay
