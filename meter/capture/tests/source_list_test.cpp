// SPDX-License-Identifier: Apache-2.0
// The source list's logic against real senders on this machine.

#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "meter/capture/source_list.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"

using namespace tessaly::meter;
using namespace std::chrono_literals;
using tessaly::ndi::test::WaitFor;

namespace {

struct Sender {
    explicit Sender(const char* name) {
        NdiSendSettings s;
        s.name = name;
        sender = NDIlib_send_create(&s);
        full = NDIlib_send_get_source_name(sender)->name;
    }
    ~Sender() { NDIlib_send_destroy(sender); }
    NdiSender* sender;
    std::string full;
};

// Polls until the finder's view has `count` sources, so each tick sees a settled list.
void AwaitCount(uint32_t count) {
    NdiFindSettings fs;
    NdiFinder* f = NDIlib_find_create_v2(&fs);
    WaitFor(
        [&] {
            uint32_t n = 0;
            NDIlib_find_get_current_sources(f, &n);
            return n == count;
        },
        5s);
    NDIlib_find_destroy(f);
    std::this_thread::sleep_for(250ms); // one finder rescan for every finder
}

TEST(SourceList, WithoutSourcesKeepsSearching) {
    SourceList list;
    EXPECT_EQ(list.Start(), 250);
    EXPECT_EQ(list.Items(), std::vector<std::string>{"No NDI sources detected"});
    EXPECT_EQ(list.Selected(), 0);
    // With our own runtime (as in every test), the empty list says what it cannot show.
    EXPECT_NE(list.EmptyHint().find("install the vendor's NDI runtime"), std::string::npos);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.Poll(), 250);
    EXPECT_TRUE(list.Searching());
}

TEST(SourceList, SettlesAfterTwoEqualCountsAndKeepsTheChoiceByName) {
    SourceList list;
    list.Start();
    Sender a("alpha"), b("bravo"), c("charlie");
    AwaitCount(3);
    EXPECT_EQ(list.Poll(), 250); // first sight: rebuilt
    ASSERT_EQ(list.Items().size(), 4u);
    EXPECT_EQ(list.Items()[0], "NDI sources available");
    EXPECT_EQ(list.EmptyHint(), "");
    EXPECT_EQ(list.Poll(), 250);  // the count is remembered
    EXPECT_EQ(list.Poll(), 4000); // and the same again: settled
    EXPECT_FALSE(list.Searching());

    // The operator picks bravo.
    int bravo = 0;
    for (int i = 1; i < 4; ++i)
        if (list.Items()[size_t(i)] == b.full) bravo = i;
    ASSERT_GT(bravo, 0);
    EXPECT_EQ(list.OnSelectionChanged(bravo), b.full);
    EXPECT_EQ(list.m_selName, b.full);

    {
        Sender d("delta");
        AwaitCount(4);
        EXPECT_EQ(list.Poll(), 4000);
        ASSERT_EQ(list.Items().size(), 5u);
        EXPECT_EQ(list.Items()[0], "Available NDI sources changed");
        EXPECT_EQ(list.Items()[size_t(list.Selected())], b.full);
    }
}

TEST(SourceList, SettledListFollowsAReplacedSource) {
    // The shown names must match what a selection connects to, even when a source is
    // replaced by another and the count stays the same.
    SourceList list;
    list.Start();
    auto first = std::make_unique<Sender>("first");
    AwaitCount(1);
    list.Poll();
    list.Poll();
    list.Poll();
    ASSERT_FALSE(list.Searching());
    first.reset();
    Sender second("second");
    AwaitCount(1);
    list.Poll();
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items()[1], second.full);
}

TEST(SourceList, ResetAndFirstItem) {
    SourceList list;
    list.Start();
    Sender a("alpha");
    AwaitCount(1);
    list.Poll();
    EXPECT_EQ(list.ResetSourceSelection(), 1);
    EXPECT_EQ(list.Items()[0], "No source selected");
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.m_resetShown, 1);
    // Choosing the status item connects nothing and keeps the name.
    EXPECT_EQ(list.OnSelectionChanged(0), "No source selected");
    EXPECT_EQ(list.m_selIndex, 0);
    EXPECT_EQ(list.m_selName, "No source selected");
}

TEST(SourceList, NameHelpers) {
    EXPECT_EQ(Utf8Prefix("abcdef", 3), "abc");
    EXPECT_EQ(Utf8Prefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(Utf8Prefix(std::string(300, 'x'), 255).size(), 255u);
    EXPECT_TRUE(StartsWithNoCase("VM (Cam 1)", "vm (cAM"));
    EXPECT_FALSE(StartsWithNoCase("VM", "VM (Cam"));
}

} // namespace
