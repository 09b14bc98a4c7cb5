// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <vector>

#include "meter/outputs/instance_census.h"

using namespace tessaly::meter;

namespace {

// Holds the pair of numbers the census passes to its post callback, so that a test can compare the
// whole list of posts by value and in order.
struct Posted {
    int64_t w, l;
    bool operator==(const Posted&) const = default;
};

TEST(InstanceCensus, ChoosesTheLowestFreeNumber) {
    struct Case {
        std::vector<int> answers;
        int chosen;
    } cases[] = {
        {{}, 0}, {{0}, 1}, {{0, 2}, 1}, {{0, 1, 2}, 3}, {{1}, 0}, {{0, 1, 2, 3, 4, 5, 6, 7}, 8},
    };
    for (const auto& c : cases) {
        std::vector<Posted> posted;
        InstanceCensus census([&](int64_t w, int64_t l) { posted.push_back({w, l}); });
        census.StartInstanceCensus(4242);
        EXPECT_EQ(posted, (std::vector<Posted>{{2, 4242}}));
        // Each answer reports a number already in use, and the result is the smallest one nobody
        // reported: 0 and 2 leave 1, while 1 alone leaves 0.
        for (int a : c.answers)
            census.OnInstanceMessage(3, a);
        EXPECT_EQ(census.FinishInstanceCensus(), c.chosen);
        EXPECT_EQ(census.FinishInstanceCensus(), -1); // once per run
    }
}

TEST(InstanceCensus, AnswersOthersButNotItself) {
    std::vector<Posted> posted;
    InstanceCensus census([&](int64_t w, int64_t l) { posted.push_back({w, l}); });
    census.StartInstanceCensus(100);
    census.OnInstanceMessage(2, 100); // its own request
    census.OnInstanceMessage(2, 200); // pending: answers 0
    census.OnInstanceMessage(3, 0);
    census.OnInstanceMessage(3, 32); // out of range: ignored
    census.OnInstanceMessage(3, -1);
    EXPECT_EQ(census.FinishInstanceCensus(), 1);
    census.OnInstanceMessage(2, 300);
    // The request from 200 came before a number was chosen and got 0; the one from 300 came
    // afterwards and gets the chosen 1.
    EXPECT_EQ(posted, (std::vector<Posted>{{2, 100}, {3, 0}, {3, 1}}));
}

} // namespace
