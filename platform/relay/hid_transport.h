// SPDX-License-Identifier: Apache-2.0
// The narrow HID access the relay library needs, so tests can stand in for hidapi.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessaly::relay {

struct HidCandidate {
    std::string path;
    std::string product; // ASCII part of the product string
};

// One open HID device. Both calls mirror hidapi: the buffer starts with the report
// id, and the result is the number of bytes moved (report id included) or -1.
class HidPort {
public:
    virtual ~HidPort() = default;
    virtual int SendFeatureReport(std::span<const std::uint8_t> report) = 0;
    virtual int GetFeatureReport(std::span<std::uint8_t> report) = 0;
};

class HidBus {
public:
    virtual ~HidBus() = default;
    virtual int Init() = 0; // 0 on success
    virtual void Exit() = 0;
    virtual std::vector<HidCandidate> Enumerate(std::uint16_t vendorId,
                                                std::uint16_t productId) = 0;
    virtual std::unique_ptr<HidPort> Open(const std::string& path) = 0; // null on failure
};

// The real bus, over hidapi's hidraw backend.
std::unique_ptr<HidBus> MakeHidapiBus();

} // namespace tessaly::relay
