// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/frame_queue.h"

namespace tessaly::ndi {
namespace {

using namespace std::chrono_literals;
using wire::MsgType;

// Frames are told apart by a label carried in the timecode of their kind.
InMessage Frame(BufferPool& pool, MsgType type, int64_t label, size_t bytes = 16) {
    // The label is written to all three timecodes so that no branch on the type is needed; Name
    // later reads the one that belongs to the type. The body size is what counts towards a queue's
    // byte budget.
    InMessage m;
    m.type = type;
    m.video.timecode = m.audio.timecode = m.meta.timecode = label;
    m.body = pool.Acquire(bytes);
    return m;
}

// "V3" for the video frame labelled 3, "C" for connection metadata, and so on.
std::string Label(MsgType type, int64_t label) {
    const char* kind = type == MsgType::Video      ? "V"
                       : type == MsgType::Audio    ? "A"
                       : type == MsgType::Metadata ? "M"
                                                   : "C";
    std::string text = kind;
    text += std::to_string(label);
    return text;
}

// Connection metadata has no field of its own and shares the metadata timecode, so it falls into
// the last branch.
std::string Name(const InMessage& m) {
    return Label(m.type, m.type == MsgType::Video   ? m.video.timecode
                         : m.type == MsgType::Audio ? m.audio.timecode
                                                    : m.meta.timecode);
}

std::vector<std::string> Drain(FrameQueue& q) {
    std::vector<std::string> out;
    // A zero timeout keeps this from waiting, and wanting all kinds means that nothing is skipped,
    // so the list shows the queue's content in order and leaves it empty.
    while (auto m = q.Pop(0ms, true, true, true))
        out.push_back(Name(*m));
    return out;
}

// The pool belongs to the fixture, so it outlives the queues, which are locals of the tests and
// hold a pointer to it.
struct FrameQueueTest : ::testing::Test {
    BufferPool pool;
    void Push(FrameQueue& q, MsgType type, int64_t label, size_t bytes = 16) {
        q.Push(Frame(pool, type, label, bytes));
    }
};

TEST_F(FrameQueueTest, EachKindOverItsLimitLosesItsOldestOnly) {
    struct Case {
        MsgType kind;
        FrameQueueLimits limits;
    };
    const Case cases[] = {
        {MsgType::Video, {.maxVideo = 3, .maxAudio = 10, .maxMetadata = 10}},
        {MsgType::Audio, {.maxVideo = 10, .maxAudio = 3, .maxMetadata = 10}},
        {MsgType::Metadata, {.maxVideo = 10, .maxAudio = 10, .maxMetadata = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Label(c.kind, 0));
        FrameQueue q(&pool, c.limits);
        std::vector<std::string> expected;
        // One frame of each kind goes in first. The one under test is left out of the expected
        // list, as it is the oldest of its kind and must be lost.
        for (MsgType t : {MsgType::Video, MsgType::Audio, MsgType::Metadata}) {
            Push(q, t, 0);
            if (t != c.kind) expected.push_back(Label(t, 0));
        }
        // Three more make four against a limit of 3. For video the queue sees V0 A0 M0 V1 V2 V3
        // and must keep A0 M0 V1 V2 V3.
        for (int i = 1; i <= 3; ++i) {
            Push(q, c.kind, i);
            expected.push_back(Label(c.kind, i));
        }
        EXPECT_EQ(q.Dropped(), 1u);
        EXPECT_EQ(Drain(q), expected);
    }
}

TEST_F(FrameQueueTest, ConnectionMetadataSharesTheMetadataLimit) {
    // Both kinds count together: C0, M1 and C2 are three against a limit of 2, so the oldest, C0,
    // goes.
    FrameQueue q(&pool, {.maxMetadata = 2});
    Push(q, MsgType::ConnMetadata, 0);
    Push(q, MsgType::Metadata, 1);
    Push(q, MsgType::ConnMetadata, 2);
    EXPECT_EQ(Drain(q), (std::vector<std::string>{"M1", "C2"}));
}

TEST_F(FrameQueueTest, ByteBudgetDropsPicturesFirstAndKeepsTheNewest) {
    FrameQueue q(&pool, {.maxBytes = 1000});
    Push(q, MsgType::Video, 0, 400);
    Push(q, MsgType::Audio, 0, 100);
    // 400 + 100 + 400 = 900 bytes, still within the budget of 1000.
    Push(q, MsgType::Video, 1, 400);
    EXPECT_EQ(q.Dropped(), 0u);
    Push(q, MsgType::Audio, 1, 300); // 1200 bytes: the older picture goes
    EXPECT_EQ(q.Dropped(), 1u);
    // After V0 went, 800 bytes were left. This makes 1200 and costs V1; the next push makes 800 +
    // 250 = 1050 and costs V2, leaving 650 bytes of audio.
    Push(q, MsgType::Video, 2, 400); // again the older picture
    Push(q, MsgType::Audio, 2, 250); // the only picture goes too
    EXPECT_EQ(q.Dropped(), 3u);
    EXPECT_EQ(Drain(q), (std::vector<std::string>{"A0", "A1", "A2"}));

    Push(q, MsgType::Audio, 3, 600);
    Push(q, MsgType::Video, 3, 600); // the newest, though a picture, stays
    EXPECT_EQ(Drain(q), (std::vector<std::string>{"V3"}));

    // The newest frame stays even when it exceeds the budget by itself; the two older ones go,
    // although that cannot bring the total under 1000.
    Push(q, MsgType::Audio, 4, 300);
    Push(q, MsgType::Audio, 5, 300);
    Push(q, MsgType::Audio, 6, 5000); // larger than the budget alone
    EXPECT_EQ(Drain(q), (std::vector<std::string>{"A6"}));
}

TEST_F(FrameQueueTest, PopDropsUnwantedKindsAheadOfTheWantedOne) {
    FrameQueue q(&pool);
    Push(q, MsgType::Metadata, 0);
    Push(q, MsgType::Audio, 0);
    Push(q, MsgType::Video, 0);
    Push(q, MsgType::Audio, 1);
    // M0 and A0 stand before the picture and are dropped on the way. A1 is behind it and stays,
    // which the size of 1 confirms.
    auto v = q.Pop(0ms, true, false, false);
    ASSERT_TRUE(v);
    EXPECT_EQ(Name(*v), "V0");
    EXPECT_EQ(q.Size(), 1u);
    auto a = q.Pop(0ms, false, true, false);
    ASSERT_TRUE(a);
    EXPECT_EQ(Name(*a), "A1");

    // Only unwanted frames: they are dropped and nothing is returned.
    Push(q, MsgType::Audio, 2);
    EXPECT_FALSE(q.Pop(0ms, true, false, true));
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_FALSE(q.Pop(5ms, true, true, true));
}

TEST_F(FrameQueueTest, WaitingPopGetsAFramePushedMeanwhile) {
    FrameQueue q(&pool);
    std::thread pusher([&] {
        std::this_thread::sleep_for(20ms);
        Push(q, MsgType::Audio, 7);
    });
    // The pusher sleeps first so that this call is normally already waiting. The 30 s are only a
    // ceiling for a lost wake-up; a passing run ends soon after the push.
    auto m = q.Pop(30s, false, true, false);
    // Joined before the assertion, because leaving the test with a thread still joinable would
    // terminate the program.
    pusher.join();
    ASSERT_TRUE(m);
    EXPECT_EQ(Name(*m), "A7");
}

TEST_F(FrameQueueTest, ClearEmptiesAndResetsTheCounts) {
    FrameQueue q(&pool, {.maxVideo = 2, .maxBytes = 1000});
    // Fills both video slots and 900 of the 1000 bytes, so that a count which survived Clear would
    // show up below.
    Push(q, MsgType::Video, 0, 400);
    Push(q, MsgType::Video, 1, 400);
    Push(q, MsgType::Audio, 0, 100);
    q.Clear();
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_FALSE(q.Pop(0ms, true, true, true));
    // Counts left over from before Clear would make these drop frames.
    Push(q, MsgType::Video, 2, 400);
    Push(q, MsgType::Video, 3, 400);
    Push(q, MsgType::Audio, 1, 150);
    // The new frames add up to 950 bytes and two pictures, which fits only if counting restarted
    // from zero. Frames removed by Clear are not counted as dropped either.
    EXPECT_EQ(q.Dropped(), 0u);
    EXPECT_EQ(Drain(q), (std::vector<std::string>{"V2", "V3", "A1"}));
}

} // namespace
} // namespace tessaly::ndi
