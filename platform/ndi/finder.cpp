// SPDX-License-Identifier: Apache-2.0
// A finder: a thread that keeps the list of sources current (the machine's registry,
// LAN announcements, and answers from the extra hosts), and a poll that only copies it.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

#include "platform/ndi/lan_discovery.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/registry.h"
#include "platform/ndi/unique_fd.h"

using namespace tessaly::ndi;

namespace {
constexpr int kScanIntervalMs = 200;
}

struct NdiFinder {
    bool showLocal = true;
    std::shared_ptr<LanDiscovery> lan;
    std::unique_ptr<UnicastQuery> unicast;
    Waker waker;
    std::thread thread;
    std::atomic<bool> stop{false};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RegistryEntry> current; // the thread's latest view
    uint64_t generation = 0;
    uint64_t seenGeneration = 0; // what the caller's last poll or wait saw

    // What the caller's last poll returned; valid until its next poll.
    std::vector<RegistryEntry> handedOut;
    std::vector<NdiSource> handedOutSources;

    std::vector<RegistryEntry> Collect();
    void Update();
    void Run();
};

std::vector<RegistryEntry> NdiFinder::Collect() {
    std::vector<RegistryEntry> all;
    if (showLocal) all = ScanRegistry();
    // The same source heard several ways is listed once, at its first address
    // (the machine's own registry comes first).
    auto add = [&](const std::vector<RegistryEntry>& more) {
        for (const auto& e : more)
            if (std::none_of(all.begin(), all.end(),
                             [&](const RegistryEntry& a) { return a.fullName == e.fullName; }))
                all.push_back(e);
    };
    if (lan) add(lan->Sources());
    if (unicast && unicast->Active()) add(unicast->Sources());
    return all;
}

void NdiFinder::Update() {
    auto found = Collect();
    std::lock_guard lock(mutex);
    auto same = [](const RegistryEntry& a, const RegistryEntry& b) {
        return a.fullName == b.fullName && a.address == b.address;
    };
    if (found.size() == current.size() &&
        std::equal(found.begin(), found.end(), current.begin(), same))
        return;
    current = std::move(found);
    ++generation;
    changed.notify_all();
}

void NdiFinder::Run() {
    while (!stop) {
        if (unicast) unicast->Tick();
        pollfd fds[2] = {{waker.Fd(), POLLIN, 0}, {unicast ? unicast->Fd() : -1, POLLIN, 0}};
        ::poll(fds, 2, kScanIntervalMs);
        if (fds[0].revents) waker.Drain();
        if (stop) break;
        if (fds[1].revents & POLLIN) unicast->Receive();
        Update();
    }
}

extern "C" {

NdiFinder* NDIlib_find_create_v2(const NdiFindSettings* settings) {
    try {
        auto f = std::make_unique<NdiFinder>();
        if (!f->waker.Valid()) return nullptr;
        if (settings) f->showLocal = settings->show_local_sources;
        f->lan = LanDiscovery::Acquire();
        if (settings && settings->extra_ips && *settings->extra_ips)
            f->unicast = std::make_unique<UnicastQuery>(settings->extra_ips);
        // The first poll right after creation already sees this machine's sources.
        f->Update();
        NdiFinder* raw = f.get();
        f->thread = std::thread([raw] { raw->Run(); });
        return f.release();
    } catch (...) {
        return nullptr;
    }
}

void NDIlib_find_destroy(NdiFinder* finder) {
    if (!finder) return;
    std::unique_ptr<NdiFinder> owned(finder);
    owned->stop = true;
    owned->waker.Wake();
    if (owned->thread.joinable()) owned->thread.join();
}

const NdiSource* NDIlib_find_get_current_sources(NdiFinder* finder, uint32_t* count) {
    if (count) *count = 0;
    if (!finder) return nullptr;
    try {
        {
            std::lock_guard lock(finder->mutex);
            finder->handedOut = finder->current;
            finder->seenGeneration = finder->generation;
        }
        finder->handedOutSources.clear();
        for (const auto& e : finder->handedOut)
            finder->handedOutSources.push_back({e.fullName.c_str(), e.address.c_str()});
        if (count) *count = uint32_t(finder->handedOutSources.size());
        return finder->handedOutSources.empty() ? nullptr : finder->handedOutSources.data();
    } catch (...) {
        return nullptr;
    }
}

bool NDIlib_find_wait_for_sources(NdiFinder* finder, uint32_t timeout_ms) {
    if (!finder) return false;
    try {
        std::unique_lock lock(finder->mutex);
        bool changed = finder->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            return finder->generation != finder->seenGeneration;
        });
        finder->seenGeneration = finder->generation;
        return changed;
    } catch (...) {
        return false;
    }
}

} // extern "C"
