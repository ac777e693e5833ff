#pragma once

namespace Quarvex {

/// Longer side of a dataset's thumbnail, in pixels.
constexpr int kDatasetThumbnailSize = 400;
/// Longer side of a label layer's thumbnail, in pixels.
constexpr int kLabelThumbnailSize = 200;

}  // namespace Quarvex
