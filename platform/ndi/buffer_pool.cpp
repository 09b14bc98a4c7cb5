// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/buffer_pool.h"

#include <algorithm>

namespace tessaly::ndi {

Buffer BufferPool::Acquire(size_t size) {
    size_t need = size + 1;
    {
        std::lock_guard lock(mutex_);
        windowLargest_ = std::max(windowLargest_, need);
        if (++windowCount_ >= kWindow) {
            lastWindowLargest_ = windowLargest_;
            windowLargest_ = windowCount_ = 0;
            Trim();
        }
        // Best fit among the kept buffers, but never one far larger than needed, so
        // that a small frame does not pin a picture-sized block. Among equals the one
        // released last: it is the likeliest still to be in the processor's cache.
        size_t best = free_.size();
        for (size_t i = free_.size(); i-- > 0;) {
            size_t cap = free_[i].capacity;
            if (cap >= need && cap <= need * 2 + 4096 &&
                (best == free_.size() || cap < free_[best].capacity))
                best = i;
        }
        if (best != free_.size()) {
            Buffer b = std::move(free_[best]);
            free_.erase(free_.begin() + long(best));
            keptBytes_ -= b.capacity;
            b.size = size;
            return b;
        }
    }
    Buffer b;
    b.bytes = std::make_unique_for_overwrite<uint8_t[]>(need);
    b.capacity = need;
    b.size = size;
    return b;
}

void BufferPool::Release(Buffer buffer) {
    if (!buffer) return;
    std::lock_guard lock(mutex_);
    if (TooLarge(buffer.capacity)) return; // freed here, outside the pool
    keptBytes_ += buffer.capacity;
    free_.push_back(std::move(buffer));
    Trim();
}

void BufferPool::Trim() {
    std::erase_if(free_, [this](const Buffer& b) {
        if (!TooLarge(b.capacity)) return false;
        keptBytes_ -= b.capacity;
        return true;
    });
    // Room for a few of the current frames, so that large pictures are still reused.
    const size_t limit = std::max(keepBytes_, RecentLargest() * 3);
    while (!free_.empty() && (free_.size() > keep_ || keptBytes_ > limit)) {
        keptBytes_ -= free_.front().capacity;
        free_.erase(free_.begin());
    }
}

size_t BufferPool::KeptBytes() {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

} // namespace tessaly::ndi
