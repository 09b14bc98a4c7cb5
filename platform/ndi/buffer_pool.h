// SPDX-License-Identifier: Apache-2.0
// Frame buffers that are reused instead of freshly allocated for every frame: a new
// multi-megabyte allocation per picture would cost page faults on every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaly::ndi {

struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t size = 0;

    uint8_t* Data() const { return bytes.get(); }
    explicit operator bool() const { return bool(bytes); }
};

// Keeps at most `keep` released buffers and, in bytes, the larger of `keepBytes` and a
// few of the largest recent frames. A buffer far larger than any recent frame is freed:
// after a run of huge pictures only small frames may follow for hours.
class BufferPool {
public:
    static constexpr size_t kDefaultKeepBytes = 32u << 20;
    // Acquisitions per window of the recent-frame size; the last two windows count.
    static constexpr unsigned kWindow = 64;

    explicit BufferPool(size_t keep = 8, size_t keepBytes = kDefaultKeepBytes)
        : keep_(keep), keepBytes_(keepBytes) {}

    // Uninitialised bytes, at least size + 1 of them (room for a terminating zero).
    Buffer Acquire(size_t size);
    void Release(Buffer buffer);

    // Bytes of the released buffers kept for reuse.
    size_t KeptBytes();

private:
    size_t RecentLargest() const {
        return lastWindowLargest_ > windowLargest_ ? lastWindowLargest_ : windowLargest_;
    }
    // Before the first frame there is nothing to compare with.
    bool TooLarge(size_t capacity) const {
        return RecentLargest() > 0 && capacity > RecentLargest() * 2 + 4096;
    }
    void Trim();

    std::mutex mutex_;
    std::vector<Buffer> free_;
    size_t keep_;
    size_t keepBytes_;
    size_t keptBytes_ = 0;
    size_t windowLargest_ = 0, lastWindowLargest_ = 0;
    unsigned windowCount_ = 0;
};

} // namespace tessaly::ndi
