#pragma once

#include <QString>

#include <vector>

namespace Quarvex {

class DataDescriptor;
class Progress;
class SharedImageSet;

namespace IO {

struct OutputFormat;

/// Writes the image set with the row's writer; false when there is no such writer or it fails.
bool exportSharedImageSet(const SharedImageSet &imageSet, const OutputFormat &format,
                          const QString &path, Progress *progress);

/// Writes the label maps, in order, into one file. The image (may be null) is not written; it
/// only serves writers that reference the image the labels belong to.
bool exportLabelmapLayers(const std::vector<SharedImageSet *> &labelMaps,
                          const SharedImageSet *image, const OutputFormat &format,
                          const QString &path, Progress *progress);

/// Loads the dataset's image and its stored label maps (every layer, or the active one) and
/// writes the label maps with their label names and colours. Layers without a stored label map
/// are left out; false, with an error in the log, when the image or every label map is missing.
bool exportLabelmapLayers(const DataDescriptor &descriptor, bool allLayers,
                          const OutputFormat &format, const QString &path, Progress *progress);

/// Writes one surface mesh per label and frame of the label map, in the format of the path's
/// extension. Several meshes of a frame get "_<label name>" and several frames "_<frame>" after
/// the path's base name. Returns the number of files written.
int exportToMeshes(const SharedImageSet &labelMap, const QString &path, Progress *progress);

}  // namespace IO
}  // namespace Quarvex
