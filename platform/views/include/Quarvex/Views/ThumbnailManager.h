#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

namespace Quarvex {

class SharedImageSet;

/// CPU renderer of preview images; needs no OpenGL and keeps no state, so any thread may call it.
class ThumbnailManager
{
public:
    static ThumbnailManager &instance();

    ThumbnailManager(const ThumbnailManager &) = delete;
    ThumbnailManager &operator=(const ThumbnailManager &) = delete;

    /// The focus frame (its middle slice for volumes) scaled to `size` by nearest sampling and
    /// drawn over `background`, as ARGB32. Intensities go through the DisplayOptions2d window and
    /// level when a window is set, else through the frame's value range; label maps (label
    /// modality) through their LabelDataComponent colours; DisplayOptions2d alpha applies to both.
    /// A null image for an empty set or an empty size.
    QImage renderThumbnail(const SharedImageSet &set, const QSize &size,
                           const QColor &background) const;

private:
    ThumbnailManager() = default;
};

}  // namespace Quarvex
