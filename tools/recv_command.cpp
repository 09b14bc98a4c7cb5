// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "platform/ndi/ndi_runtime.h"
#include "tools/arg_reader.h"
#include "tools/commands.h"
#include "tools/crc32.h"
#include "tools/picture_rgba.h"
#include "tools/png_writer.h"
#include "tools/send_script.h"
#include "tools/source_match.h"

namespace tessaly::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Finds a source by part of its name, connects to it and prints one line for each frame it
// captures. RunRecv parses the options, lets FindSource search until a deadline, and then captures
// until the time is up or a stop is requested. Each captured frame is handed back to the runtime
// once it has been printed. For --png the bytes of the latest picture are kept, and just that one
// is converted after the receiver is gone.
size_t PictureBytes(const NdiVideoFrame& v) {
    size_t size = size_t(v.line_stride) * size_t(v.height);
    // UYVA carries an alpha plane behind its rows: 1920x1080 with a stride of 3840 makes 4147200 +
    // 2073600 = 6220800 bytes.
    if (v.fourcc == kNdiFourCC_UYVA) size += size_t(v.width) * size_t(v.height);
    return size;
}

// The largest absolute sample over all channels, as a linear value and not in dB; 0 for a frame
// without samples. The channel stride counts bytes, hence the step on a byte pointer.
float Peak(const NdiAudioFrame& a) {
    float peak = 0.0f;
    for (int c = 0; c < a.channels; ++c) {
        const float* s = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(a.data) +
                                                        size_t(c) * size_t(a.channel_stride));
        for (int i = 0; i < a.samples; ++i)
            peak = std::max(peak, std::fabs(s[i]));
    }
    return peak;
}

// Waits until a source whose name contains text is listed; false at the deadline.
bool FindSource(const std::string& text, const std::string& extraIps, Clock::time_point deadline,
                std::string* name, std::string* address) {
    NdiFindSettings settings;
    // The settings only point into extraIps, which belongs to the caller and outlives the finder.
    settings.extra_ips = extraIps.empty() ? nullptr : extraIps.c_str();
    NdiFinder* finder = NDIlib_find_create_v2(&settings);
    if (!finder) return false;
    bool found = false;
    // The list is read before the deadline is tested, so even a very short span gets one look.
    // Waiting in slices of 100 ms lets a stop request end the search soon.
    while (!found && !StopRequested()) {
        uint32_t count = 0;
        const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
        for (uint32_t i = 0; i < count && !found; ++i) {
            if (NameContains(sources[i].name, text)) {
                *name = sources[i].name;
                *address = sources[i].address;
                found = true;
            }
        }
        if (found || Clock::now() >= deadline) break;
        NDIlib_find_wait_for_sources(finder, 100);
    }
    NDIlib_find_destroy(finder);
    return found;
}

} // namespace

int RunRecv(const std::vector<std::string>& args) {
    std::string text, pngPath, extraIps;
    double seconds = 5.0;
    NdiBandwidth bandwidth = kNdiBandwidthHighest;
    ArgReader in(args);
    while (!in.Done() && !in.Failed()) {
        const std::string& arg = in.Next();
        if (arg == "--seconds") {
            if (auto v = in.Value(arg)) {
                if (auto s = ParseSeconds(*v))
                    seconds = *s;
                else
                    in.Fail("bad --seconds: " + *v);
            }
        } else if (arg == "--bandwidth") {
            if (auto v = in.Value(arg)) {
                if (*v == "lowest")
                    bandwidth = kNdiBandwidthLowest;
                else if (*v == "highest")
                    bandwidth = kNdiBandwidthHighest;
                else
                    in.Fail("--bandwidth takes lowest or highest");
            }
        } else if (arg == "--png") {
            if (auto v = in.Value(arg)) pngPath = *v;
        } else if (arg == "--extra-ips") {
            if (auto v = in.Value(arg)) extraIps = *v;
        } else if (arg.starts_with("--")) {
            in.Fail("unknown option " + arg);
        } else if (text.empty()) {
            text = arg;
        } else {
            in.Fail("only one TEXT may be given");
        }
    }
    // Asked only when nothing has failed so far, so an earlier message is not replaced.
    if (!in.Failed() && text.empty()) in.Fail("which source? give part of its name");
    if (in.Failed()) {
        std::fprintf(stderr, "tessaly-ndi recv: %s\n", in.Error().c_str());
        return 2;
    }

    // The span is used twice: as the limit for the search, and counted afresh for receiving once
    // the source is found. With the default a run can therefore take about 10 s.
    const auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string name, address;
    if (!FindSource(text, extraIps, Clock::now() + span, &name, &address)) {
        std::fprintf(stderr, "tessaly-ndi recv: no source matching '%s'\n", text.c_str());
        return 1;
    }
    NdiRecvSettings settings;
    // The settings hold bare pointers, so name and address have to stay alive and unchanged while
    // the receiver is created.
    settings.source.name = name.c_str();
    settings.source.address = address.c_str();
    settings.bandwidth = bandwidth;
    NdiReceiver* receiver = NDIlib_recv_create_v3(&settings);
    if (!receiver) {
        std::fprintf(stderr, "tessaly-ndi recv: cannot create a receiver\n");
        return 1;
    }

    std::vector<uint8_t> lastPicture;
    // Describes the picture in lastPicture: its size, stride and FourCC. The pixels are in the
    // vector alone.
    NdiVideoFrame last;
    const auto end = Clock::now() + span;
    while (!StopRequested() && Clock::now() < end) {
        NdiVideoFrame video;
        NdiAudioFrame audio;
        NdiMetadataFrame meta;
        // The clock has moved on since the loop's test, so this can be negative and is clamped to
        // 0. The upper limit of 100 ms keeps stop requests noticed: with 2.5 s left it waits 100
        // ms, with 40 ms left it waits 40.
        auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        switch (NDIlib_recv_capture_v2(receiver, &video, &audio, &meta,
                                       uint32_t(std::clamp<long long>(wait, 0, 100)))) {
        case kNdiFrameVideo: {
            // The checksum covers the buffer as received, line padding and alpha plane included,
            // so a repeated picture repeats its value.
            uint32_t crc = Crc32({video.data, PictureBytes(video)});
            // The FourCC is printed as its four bytes in memory order; %.4s is needed because no
            // terminator follows them.
            std::printf("video %d %d %.4s %d/%d %g %s\n", video.width, video.height,
                        reinterpret_cast<const char*>(&video.fourcc), video.frame_rate_n,
                        video.frame_rate_d, double(video.aspect_ratio),
                        FormatCrc32Hex(crc).c_str());
            if (!pngPath.empty()) {
                // Kept as received; converted once at the end.
                lastPicture.assign(video.data, video.data + PictureBytes(video));
                last = video;
                // The buffer goes back to the runtime just below, so the kept copy of the header
                // must not point at it.
                last.data = nullptr;
            }
            NDIlib_recv_free_video_v2(receiver, &video);
            break;
        }
        case kNdiFrameAudio:
            std::printf("audio %d %d %d %.6f\n", audio.sample_rate, audio.channels, audio.samples,
                        double(Peak(audio)));
            NDIlib_recv_free_audio_v2(receiver, &audio);
            break;
        case kNdiFrameMetadata:
            // Line feeds inside the text are escaped, so that each metadata frame takes one line
            // of output.
            std::printf("metadata %s\n",
                        EscapeLineFeeds(std::string_view(meta.data, size_t(meta.length))).c_str());
            NDIlib_recv_free_metadata(receiver, &meta);
            break;
        // Nothing to print or free, as when the wait ran out; the loop tests the time again.
        default:
            break;
        }
    }
    NDIlib_recv_destroy(receiver);
    // A missing or unwritten picture is reported on stderr and leaves the status at 0. For a
    // FourCC that ToRgba does not know it returns an empty vector, which fails WritePng's size
    // check and ends in the "cannot write" message.
    if (!pngPath.empty()) {
        if (lastPicture.empty()) {
            std::fprintf(stderr, "tessaly-ndi recv: no picture arrived, %s not written\n",
                         pngPath.c_str());
        } else if (!WritePng(pngPath, last.width, last.height,
                             ToRgba(last.fourcc, last.width, last.height, last.line_stride,
                                    lastPicture.data()))) {
            std::fprintf(stderr, "tessaly-ndi recv: cannot write %s\n", pngPath.c_str());
        }
    }
    return 0;
}

} // namespace tessaly::tools
