#pragma once

#include <QImage>

#include <memory>

namespace Quarvex {

class SharedImageSet;

namespace IO {

/// Preview of an image set whose longer side is `size` pixels, in the proportions of its
/// physical extent: the focus frame for images (greyscale for one channel), the middle frame
/// for label maps with each label's grey level equal to its value. Null for an empty set or a
/// size below 1. Needs no OpenGL; safe on any thread.
std::unique_ptr<QImage> generateThumbnail(const SharedImageSet &imageSet, int size);

}  // namespace IO
}  // namespace Quarvex
