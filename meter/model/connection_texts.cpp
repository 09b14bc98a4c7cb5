// SPDX-License-Identifier: Apache-2.0
#include "meter/model/connection_texts.h"

#include <cstdio>

namespace tessaly::meter {

// Builds the metadata and display texts for a connection and interprets what the source sends
// back. The two connection texts are assembled on first use and kept in function statics, so the
// returned references stay valid and later calls do no building. The other functions keep no state
// and work from their arguments alone.
const std::string& FormatConnectionText() {
    static const std::string text = [] {
        auto video = [](const char* x, const char* y, const char* aspect) {
            return std::string("   <video_format xres=\"") + x + "\" yres=\"" + y +
                   "\" frame_rate_n=\"30000\" frame_rate_d=\"1200\" aspect_ratio=\"" + aspect +
                   "\" progressive=\"true\"/>";
        };
        return std::string("<ndi_format>\n") + video("1920", "1080", "1.77778") + "\n" +
               video("1280", "720", "1.77778") + "\n" + video("720", "576", "1.77778") + "\n" +
               video("720", "576", "1.33333") + "\n" +
               "   <audio_format no_channels=\"4\" sample_rate=\"48000\"/>\n" +
               "   <audio_format no_channels=\"2\" sample_rate=\"48000\"/>\n" + "</ndi_format>";
    }();
    return text;
}

const std::string& ProductConnectionText() {
    static const std::string text = [] {
        const std::string gap(14, ' ');
        return "<ndi_product long_name=\"NDI Receiver-Transmitter.\"" + gap +
               "short_name=\"NDI VelmoraMeter\"" + gap +
               "manufacturer=\"KORVEX Computer Services\"" + gap + "version=\"1.203.000\"" + gap +
               "session=\"default\"" + gap + "model_name=\"S1\"" + gap + "serial=\"ABCDEFG\"/>";
    }();
    return text;
}

std::string AudioFormatText(int channels, int sampleRate) {
    char text[64];
    float khz = float(sampleRate) / 1000.0f;
    // Gives "2 Ch - 44.1 KHz" for 2 and 44100; snprintf cuts off anything beyond the buffer.
    std::snprintf(text, sizeof text, "%d Ch - %2.1f KHz", channels, double(khz));
    return text;
}

std::optional<int> ParseTallyEcho(std::string_view text) {
    // The trailing space is part of the match, so a longer tag name that merely starts the same
    // way is not taken for an echo.
    if (!text.starts_with("<ndi_tally_echo ")) return std::nullopt;
    // on_program counts only as the first attribute; on_preview anywhere.
    if (text.starts_with("<ndi_tally_echo on_program=\"true")) return 1;
    // Reached only after the program test, so a source that is on both counts as on program.
    if (text.find("on_preview=\"true") != std::string_view::npos) return 2;
    return 0;
}

bool IsEbuFrameRate(int numerator, int denominator) {
    // The division is done in float, so 30000/1200 gives exactly 25 and counts, while 30000/1001
    // does not.
    float rate = float(numerator) / float(denominator);
    return rate == 25.0f || rate == 50.0f;
}

} // namespace tessaly::meter
