// SPDX-License-Identifier: Apache-2.0
// Frames a receiver has read and its caller has not yet captured. Bounded: when the
// caller falls behind, the oldest picture goes first, then the oldest sound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/ndi/message_io.h"

namespace tessaly::ndi {

struct FrameQueueLimits {
    size_t maxVideo = 8;
    size_t maxAudio = 256;
    size_t maxMetadata = 256;
    size_t maxBytes = 256u << 20;
};

class FrameQueue {
public:
    FrameQueue(BufferPool* pool, FrameQueueLimits limits = {}) : pool_(pool), limits_(limits) {}

    void Push(InMessage message);
    // The oldest frame of a wanted kind; frames of unwanted kinds ahead of it are dropped.
    std::optional<InMessage> Pop(std::chrono::milliseconds wait, bool video, bool audio,
                                 bool metadata);
    void Clear();
    size_t Size();
    size_t Dropped() const { return dropped_; }

private:
    void DropFirst(wire::MsgType type);
    void Forget(const InMessage& m);

    BufferPool* pool_;
    FrameQueueLimits limits_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<InMessage> frames_;
    size_t video_ = 0, audio_ = 0, metadata_ = 0, bytes_ = 0;
    std::atomic<size_t> dropped_{0};
};

} // namespace tessaly::ndi
