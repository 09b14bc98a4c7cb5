// SPDX-License-Identifier: Apache-2.0
// The latest meter snapshot, handed from the meter's thread to the HTTP server's thread:
// the lock is held only to swap or copy a pointer.
#pragma once

#include <memory>
#include <mutex>

#include "meter/monitoring/meter_snapshot.h"

namespace tessaly::meter::net {

class SnapshotBox {
public:
    void Publish(MeterSnapshot snapshot) {
        auto next = std::make_shared<const MeterSnapshot>(std::move(snapshot));
        std::lock_guard lock(mutex_);
        latest_.swap(next); // the old one is freed after the lock is let go
    }
    std::shared_ptr<const MeterSnapshot> Latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const MeterSnapshot> latest_ = std::make_shared<const MeterSnapshot>();
};

} // namespace tessaly::meter::net
