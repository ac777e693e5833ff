#pragma once

#include <QImage>

namespace Quarvex {

class DataDescriptor;
class Project;
class ThumbnailLoader;

/// The picture of a dataset the cross-dataset tools show under their lists: the dataset's
/// thumbnail scaled into `width` x 250 pixels with the thumbnail of its active label-map layer
/// over it in the layer's colours at half opacity. While the loader has not cached the dataset's
/// thumbnail, the placeholder picture (the loader is asked to load it next). A null image without
/// a loader.
QImage datasetThumbnail(ThumbnailLoader *loader, const Project &project,
                        const DataDescriptor &record, int width);

}  // namespace Quarvex
