// SPDX-License-Identifier: Apache-2.0
#include "draw/status_pictures.h"

#include <QString>

#include "draw/picture_text.h"

namespace tessaly::meter {

namespace {

// Large enough to read across a room, small enough that "No NDI Source" keeps a margin.
constexpr int kStatusTextPixels = 44;

constexpr Bgra kBlack = RgbOpaque(0, 0, 0);
constexpr Bgra kWhite = RgbOpaque(255, 255, 255);

// Indexed by the numeric value of AlertState, so the rows must keep the order of the states. Row 0
// also serves codes that IsValidAlertState refuses.
constexpr std::array<StatusPictureLook, 6> kLooks = {{
    {"No NDI Source", kBlack, RgbOpaque(0xBB, 0xE4, 0xEB)},
    {"NO AUDIO", kWhite, RgbOpaque(0x6D, 0x03, 0x09)},
    {"NO AUDIO", kBlack, RgbOpaque(0xE3, 0x06, 0x13)},
    {"LOW AUDIO", kBlack, RgbOpaque(0xFE, 0xC2, 0x3A)},
    {"OK AUDIO", kBlack, RgbOpaque(0x5A, 0xBA, 0x47)},
    {"HIGH AUDIO", kBlack, RgbOpaque(0xE3, 0x06, 0x8C)},
}};

} // namespace

StatusPictureLook StatusLook(AlertState state) {
    const int code = static_cast<int>(state);
    return kLooks[IsValidAlertState(code) ? static_cast<std::size_t>(code) : 0];
}

std::optional<ResourceBitmap> BuildStatusPicture(AlertState state) {
    const StatusPictureLook look = StatusLook(state);
    ImageBuffer picture;
    // Without a blank 32-bit picture there is nothing to render into; the empty result then makes
    // LoadFromResource fail for this state only.
    if (!picture.CreateBlank(kStatusPictureWidth, kStatusPictureHeight, 255)) return std::nullopt;
    picture.SetFont(TextFont{"Arial", kStatusTextPixels, 700, true});
    // A string_view carries its length and need not end in a null, so the size is passed along.
    const auto text = QString::fromUtf8(look.text.data(), static_cast<qsizetype>(look.text.size()));
    if (!RenderText(picture, text, look.textColour, look.background)) return std::nullopt;
    const auto bits = picture.Bytes();
    return ResourceBitmap{picture.Width(), picture.Height(), 32, {bits.begin(), bits.end()}};
}

bool StatusPictures::LoadAll() {
    bool all = true;
    // The load stands to the left of && so that it runs for each code even after an earlier
    // failure.
    for (std::size_t code = 0; code < pictures_.size(); ++code)
        all = pictures_[code].LoadFromResource(BuildStatusPicture(static_cast<AlertState>(code))) &&
              all;
    return all;
}

ImageBuffer& StatusPictures::operator[](AlertState state) {
    // A negative code becomes a huge index in the cast to size_t, so at() throws for -1 just as it
    // does for 6.
    return pictures_.at(static_cast<std::size_t>(static_cast<int>(state)));
}

const ImageBuffer& StatusPictures::operator[](AlertState state) const {
    return pictures_.at(static_cast<std::size_t>(static_cast<int>(state)));
}

} // namespace tessaly::meter
