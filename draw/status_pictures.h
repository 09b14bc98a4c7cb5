// SPDX-License-Identifier: Apache-2.0
// The six status pictures, one per alert state: shown in the main window and copied into
// the alert sender's frames. Built once at start-up.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "common/alert_state.h"
#include "draw/image_buffer.h"

namespace tessaly::meter {

inline constexpr int kStatusPictureWidth = 360;
inline constexpr int kStatusPictureHeight = 120;

struct StatusPictureLook {
    std::string_view text;
    Bgra textColour;
    Bgra background;
};

// Text and colours of the picture for a state; states out of range look like NoSource.
StatusPictureLook StatusLook(AlertState state);

// The picture "resource" of a state: 360 x 120, solid background, centred bold text. None when
// text cannot be rendered (no QGuiApplication).
std::optional<ResourceBitmap> BuildStatusPicture(AlertState state);

class StatusPictures {
public:
    // Loads all six with LoadFromResource; true when every one loaded. A picture that failed
    // stays empty (byte size 0) and is never drawn.
    bool LoadAll();

    // Throws std::out_of_range for a code outside 0 to 5.
    ImageBuffer& operator[](AlertState state);
    const ImageBuffer& operator[](AlertState state) const;

private:
    std::array<ImageBuffer, 6> pictures_;
};

} // namespace tessaly::meter
