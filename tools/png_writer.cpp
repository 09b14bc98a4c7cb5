// SPDX-License-Identifier: Apache-2.0
#include "tools/png_writer.h"

#include <QImage>
#include <QString>

namespace tessaly::tools {

// Wraps the pixels in a QImage without copying them; the size is checked first because QImage
// takes the buffer's length on faith.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    if (rgba.size() != size_t(width) * size_t(height) * 4) return false;
    QImage image(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888);
    return image.save(QString::fromStdString(path), "PNG");
}

} // namespace tessaly::tools
