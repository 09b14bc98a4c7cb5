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

class BufferPool {
public:
    explicit BufferPool(size_t keep = 8) : keep_(keep) {}

    // Uninitialised bytes, at least size + 1 of them (room for a terminating zero).
    Buffer Acquire(size_t size);
    void Release(Buffer buffer);

private:
    std::mutex mutex_;
    std::vector<Buffer> free_;
    size_t keep_;
};

} // namespace tessaly::ndi
