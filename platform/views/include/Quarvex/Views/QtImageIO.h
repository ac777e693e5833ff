#pragma once

#include <QImage>

namespace Quarvex {

class MemImage;

namespace QtImageIO {

/// A copy of a 2D unsigned 8-bit image with 1 (grey), 3 (RGB) or 4 (RGBA) channels as a QImage;
/// a null image for anything else.
QImage convertMemToQt(const MemImage &image);

}  // namespace QtImageIO
}  // namespace Quarvex
