#include "platform/ndi/buffer_pool.h"

namespace tessaly::ndi {

Buffer BufferPool::Acquire(size_t size) {
    size_t need = size + 1;
    {
        std::lock_guard lock(mutex_);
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
    if (free_.size() >= keep_) free_.erase(free_.begin());
    free_.push_back(std::move(buffer));
}

} // namespace tessaly::ndi
