// SPDX-License-Identifier: Apache-2.0
#include <hidapi.h>

#include "platform/relay/hid_transport.h"

namespace tessaly::relay {
namespace {

// Puts hidapi behind the HidBus and HidPort interfaces. The bus lists devices as a path and an
// ASCII product name, opens one by path and hands it out as a port that owns the device handle.
// Handles and enumeration lists sit in unique_ptrs, so they are released on every way out; ports
// must be gone before Exit shuts hidapi down.
struct HidDeviceCloser {
    void operator()(hid_device* device) const { hid_close(device); }
};
struct HidInfoFreer {
    // Frees the whole chain, so only the head of a list may be owned this way.
    void operator()(hid_device_info* info) const { hid_free_enumeration(info); }
};

// Keeps characters 1 to 0x7F and drops the rest; a null text gives an empty string. The lower
// bound matters where wchar_t is signed.
std::string Ascii(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text != L'\0'; ++text) {
        if (*text > 0 && *text < 0x80) out.push_back(static_cast<char>(*text));
    }
    return out;
}

class HidapiPort final : public HidPort {
public:
    explicit HidapiPort(std::unique_ptr<hid_device, HidDeviceCloser> device)
        : device_(std::move(device)) {}

    int SendFeatureReport(std::span<const std::uint8_t> report) override {
        return hid_send_feature_report(device_.get(), report.data(), report.size());
    }
    int GetFeatureReport(std::span<std::uint8_t> report) override {
        return hid_get_feature_report(device_.get(), report.data(), report.size());
    }

private:
    std::unique_ptr<hid_device, HidDeviceCloser> device_;
};

class HidapiBus final : public HidBus {
public:
    int Init() override { return hid_init(); }
    void Exit() override { hid_exit(); }

    std::vector<HidCandidate> Enumerate(std::uint16_t vendorId, std::uint16_t productId) override {
        std::vector<HidCandidate> found;
        std::unique_ptr<hid_device_info, HidInfoFreer> list(hid_enumerate(vendorId, productId));
        for (const hid_device_info* info = list.get(); info != nullptr; info = info->next) {
            if (info->path == nullptr) continue;
            found.push_back({info->path, Ascii(info->product_string)});
        }
        return found;
    }

    std::unique_ptr<HidPort> Open(const std::string& path) override {
        std::unique_ptr<hid_device, HidDeviceCloser> device(hid_open_path(path.c_str()));
        // Null tells the caller that the device could not be opened.
        if (!device) return nullptr;
        return std::make_unique<HidapiPort>(std::move(device));
    }
};

} // namespace

std::unique_ptr<HidBus> MakeHidapiBus() {
    return std::make_unique<HidapiBus>();
}

} // namespace tessaly::relay
