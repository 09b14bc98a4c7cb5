// SPDX-License-Identifier: Apache-2.0
// A planar stereo float frame of a quiet sine for the audio benchmarks.
#pragma once

#include <cmath>
#include <vector>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::bench {

struct StereoFrame {
    explicit StereoFrame(int samples) : data(size_t(samples) * 2) {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = 0.5f * std::sin(float(i) * 0.01f);
        frame.channels = 2;
        frame.samples = samples;
        frame.channel_stride = samples * 4;
        frame.data = data.data();
    }
    std::vector<float> data;
    NdiAudioFrame frame;
};

} // namespace tessaly::bench
