// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/frame_queue.h"

namespace tessaly::ndi {

// Takes one message out of the running totals; the caller holds mutex_. It reads body.size, so it
// has to run before the body is handed to the pool, as both DropFirst and Pop do.
void FrameQueue::Forget(const InMessage& m) {
    bytes_ -= m.body.size;
    switch (m.type) {
    case wire::MsgType::Video:
        --video_;
        break;
    case wire::MsgType::Audio:
        --audio_;
        break;
    default:
        --metadata_;
        break;
    }
}

void FrameQueue::DropFirst(wire::MsgType type) {
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        // Metadata here means whatever is neither video nor audio, matching the default branches
        // that count it in Push and Forget. A narrower test could leave metadata_ over its limit
        // with nothing found to drop.
        bool match = type == wire::MsgType::Metadata
                         ? (it->type != wire::MsgType::Video && it->type != wire::MsgType::Audio)
                         : it->type == type;
        if (!match) continue;
        Forget(*it);
        pool_->Release(std::move(it->body));
        frames_.erase(it);
        ++dropped_;
        // Erasing invalidates the iterator, so the loop must end here. When nothing matches, the
        // queue is left unchanged, and Push relies on that to detect it.
        return;
    }
}

void FrameQueue::Push(InMessage message) {
    {
        std::lock_guard lock(mutex_);
        switch (message.type) {
        case wire::MsgType::Video:
            ++video_;
            break;
        case wire::MsgType::Audio:
            ++audio_;
            break;
        default:
            ++metadata_;
            break;
        }
        // Type and size are counted before the move below, which may leave the message without
        // them.
        bytes_ += message.body.size;
        frames_.push_back(std::move(message));
        // One push raises one count by one, so a single drop restores each limit: with maxVideo at
        // 8, a ninth picture pushes out the oldest.
        if (video_ > limits_.maxVideo) DropFirst(wire::MsgType::Video);
        if (audio_ > limits_.maxAudio) DropFirst(wire::MsgType::Audio);
        if (metadata_ > limits_.maxMetadata) DropFirst(wire::MsgType::Metadata);
        // Over the byte budget: pictures first; the newest frame always stays.
        while (bytes_ > limits_.maxBytes && frames_.size() > 1) {
            size_t before = frames_.size();
            if (video_ > 1 || (video_ == 1 && frames_.back().type != wire::MsgType::Video))
                DropFirst(wire::MsgType::Video);
            else
                DropFirst(wire::MsgType::Audio);
            // Metadata is not dropped to save bytes. If no picture or sound could be removed, the
            // size is unchanged and the loop would otherwise spin forever with the lock held.
            if (frames_.size() == before) break;
        }
    }
    ready_.notify_one();
}

std::optional<InMessage> FrameQueue::Pop(std::chrono::milliseconds wait, bool video, bool audio,
                                         bool metadata) {
    // Fixed once, so wakeups for unwanted frames don't extend the caller's total wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!frames_.empty()) {
            InMessage m = std::move(frames_.front());
            frames_.pop_front();
            Forget(m);
            bool wanted = m.type == wire::MsgType::Video   ? video
                          : m.type == wire::MsgType::Audio ? audio
                                                           : metadata;
            if (wanted) return m;
            pool_->Release(std::move(m.body));
        }
        // A frame may arrive just as the wait times out, so the queue is checked once more before
        // giving up. Queued frames are also examined before the first wait, so a zero wait can
        // still return one.
        if (ready_.wait_until(lock, deadline) == std::cv_status::timeout && frames_.empty())
            return std::nullopt;
    }
}

void FrameQueue::Clear() {
    std::lock_guard lock(mutex_);
    for (auto& m : frames_)
        pool_->Release(std::move(m.body));
    frames_.clear();
    // The totals are zeroed together instead of calling Forget for each frame; dropped_ keeps its
    // count, as clearing is not counted as falling behind.
    video_ = audio_ = metadata_ = bytes_ = 0;
}

size_t FrameQueue::Size() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

} // namespace tessaly::ndi
