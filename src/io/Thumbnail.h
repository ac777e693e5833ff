#pragma once

#include "dataset/ThumbnailSizes.h"

#include <QImage>
#include <QString>

#include <memory>

namespace Quarvex {

class SharedImageSet;

namespace IO {

using ::Quarvex::kDatasetThumbnailSize;
using ::Quarvex::kLabelThumbnailSize;

/// Preview of an image set whose longer side is `size` pixels, in the proportions of its
/// physical extent: the focus frame for images (greyscale for one channel), the middle frame
/// for label maps with each label's grey level equal to its value. Null for an empty set or a
/// size below 1. Needs no OpenGL; safe on any thread.
std::unique_ptr<QImage> generateThumbnail(const SharedImageSet &imageSet, int size);

enum class ThumbnailWrite {
    Written,
    NothingToDraw,  ///< the set has no frame; no file was touched
    Failed,         ///< the PNG could not be written; an earlier file is untouched
};

/// Renders the thumbnail of `size` pixels and writes it as PNG to path through a temporary file.
/// Creates missing folders when `createFolder` is set.
ThumbnailWrite writeThumbnail(const SharedImageSet &imageSet, int size, const QString &path,
                              bool createFolder);

}  // namespace IO
}  // namespace Quarvex
