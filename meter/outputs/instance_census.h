// SPDX-License-Identifier: Apache-2.0
// Instance numbering: a starting meter asks the running ones for their numbers over
// the local bus and takes the lowest free one. Window thread, no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace tessaly::meter {

class InstanceCensus {
public:
    // Posts an instance message (w, l) to every program on the bus.
    using Post = std::function<void(int64_t w, int64_t l)>;
    static constexpr int kTableSize = 32;
    static constexpr int kMaxInstances = 8;

    explicit InstanceCensus(Post post) : post_(std::move(post)) {}

    void StartInstanceCensus(uint32_t processId);
    void OnInstanceMessage(int64_t w, int64_t l);
    // Timer 2: the chosen number, or -1 when no census was pending. kMaxInstances means
    // eight meters already run: the caller ends the program.
    int FinishInstanceCensus();

    int m_instanceIndex = 0;
    int m_numberingPending = 0;
    std::array<int, kTableSize> m_instanceTable{};
    uint32_t m_processId = 0;

private:
    Post post_;
};

} // namespace tessaly::meter
