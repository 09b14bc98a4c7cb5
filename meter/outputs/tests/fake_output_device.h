// SPDX-License-Identifier: Apache-2.0
// A sound device for tests: keeps every written buffer's bytes, and hands buffers back
// only when told to (or at once, in auto mode). Closing hands back what it still holds,
// as the real devices do.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "meter/outputs/output_queue.h"

namespace tessaly::meter::testing {

struct FakeDeviceLog {
    std::mutex lock;
    std::vector<int> opened;  // device numbers asked for, failed ones included
    std::vector<int> failing; // device numbers whose open fails
    std::map<const void*, std::vector<uint8_t>> played; // written bytes by queue, in order
    std::atomic<int> writes{0};
    bool autoReturn = true;
    bool keepBytes = true;                           // off for benchmarks
    std::deque<std::pair<DoneCallback, void*>> held; // written, not yet handed back
    int openDevices = 0;

    // Hands back the oldest held buffer; false when none is held.
    bool ReturnOne() {
        std::pair<DoneCallback, void*> next;
        {
            std::lock_guard guard(lock);
            if (held.empty()) return false;
            next = held.front();
            held.pop_front();
        }
        next.first(next.second);
        return true;
    }
    // The 16-bit samples written for one queue.
    std::vector<int16_t> Samples(const void* queue) {
        std::lock_guard guard(lock);
        const std::vector<uint8_t>& bytes = played[queue];
        std::vector<int16_t> s(bytes.size() / 2);
        if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }
};

class FakeDevice final : public OutputDevice {
public:
    FakeDevice(FakeDeviceLog& log, DoneCallback done, void* instance)
        : log_(log), done_(done), instance_(instance) {}
    ~FakeDevice() override {
        while (log_.ReturnOne()) {
        }
        std::lock_guard guard(log_.lock);
        --log_.openDevices;
    }
    int Prepare(wave::WaveHeader*) override { return 0; }
    int Unprepare(wave::WaveHeader*) override { return 0; }
    int Write(wave::WaveHeader* h) override {
        bool now;
        {
            std::lock_guard guard(log_.lock);
            if (log_.keepBytes) {
                std::vector<uint8_t>& bytes = log_.played[instance_];
                bytes.insert(bytes.end(), h->data, h->data + h->length);
            }
            now = log_.autoReturn;
            if (!now) log_.held.emplace_back(done_, instance_);
        }
        ++log_.writes;
        if (now) done_(instance_);
        return 0;
    }

private:
    FakeDeviceLog& log_;
    DoneCallback done_;
    void* instance_;
};

inline OutputDeviceOpener FakeOpener(FakeDeviceLog& log) {
    return
        [&log](int device, DoneCallback done, void* instance, std::unique_ptr<OutputDevice>* out) {
            std::lock_guard guard(log.lock);
            log.opened.push_back(device);
            for (int f : log.failing)
                if (f == device) return 2;
            ++log.openDevices;
            *out = std::make_unique<FakeDevice>(log, done, instance);
            return 0;
        };
}

} // namespace tessaly::meter::testing
