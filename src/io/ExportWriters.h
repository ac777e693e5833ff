#pragma once

#include <Quarvex/Core/Error.h>

#include <QString>

#include <memory>
#include <vector>

namespace Quarvex {

class Algorithm;
class DataDescriptor;
class Progress;
class SharedImageSet;

namespace IO {

struct OutputFormat;

/// Runs a writer set up for `path`; false, with the file and the writer's reason logged, when it
/// fails (the writer has removed what it could not finish).
bool computeWriter(Algorithm &writer, const QString &path);

/// Writes the image set with the row's writer; false when there is no such writer or it fails.
bool exportSharedImageSet(const SharedImageSet &imageSet, const OutputFormat &format,
                          const QString &path, Progress *progress);

/// Writes the label maps, in order, into one file. The image (may be null) is not written; it
/// only serves writers that reference the image the labels belong to.
bool exportLabelmapLayers(const std::vector<SharedImageSet *> &labelMaps,
                          const SharedImageSet *image, const OutputFormat &format,
                          const QString &path, Progress *progress);

/// A dataset's image and label maps as a label-map export writes them.
struct LabelMapLayers
{
    std::unique_ptr<SharedImageSet> image;
    /// With their label names and colours, in layer order.
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
};

/// Loads the dataset's image and its stored label maps (every layer, or the active one).
/// Layers without a stored label map are left out; NotFound, logged, when the image or every
/// label map is missing.
Utils::Expected<LabelMapLayers, Error> loadLabelMapLayers(const DataDescriptor &descriptor,
                                                          bool allLayers);
/// Writes loaded label maps into one file.
bool exportLabelmapLayers(const LabelMapLayers &layers, const OutputFormat &format,
                          const QString &path, Progress *progress);
/// Loads and writes in one go (loadLabelMapLayers, then the writer); false when either fails.
bool exportLabelmapLayers(const DataDescriptor &descriptor, bool allLayers,
                          const OutputFormat &format, const QString &path, Progress *progress);

/// Writes one surface mesh per label and frame of the label map, in the format of the path's
/// extension. Several meshes of a frame get "_<label name>" and several frames "_<frame>" after
/// the path's base name. Returns the number of files written.
int exportToMeshes(const SharedImageSet &labelMap, const QString &path, Progress *progress);
/// The surface-mesh file extensions, in the order file dialogs list them: the mesh export writes
/// these and the label-map import reads them, so a mesh written here can be imported again.
const std::vector<const char *> &meshFileExtensions();

}  // namespace IO
}  // namespace Quarvex
