// SPDX-License-Identifier: Apache-2.0
// The web pages' files, built into the program (generated from meter/monitoring/web).
#pragma once

#include <span>
#include <string_view>

namespace tessaly::meter::net {

struct WebAsset {
    std::string_view path; // "/", "/wall", "/web/meter.js"
    std::string_view contentType;
    std::string_view body;
};

std::span<const WebAsset> WebAssets();

} // namespace tessaly::meter::net
