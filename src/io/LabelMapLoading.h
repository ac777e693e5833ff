#pragma once

#include <Quarvex/Core/Expected.h>

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

namespace IO {

/// A label-map file as an unsigned 8-bit label map (label modality) for an open dataset: 16-bit
/// and signed 8-bit sources are converted and must hold values 0..250 (signed) or 0..255
/// (unsigned 16-bit). With a reference, a label map of another size is resampled onto it and any
/// other incompatibility is refused. Errors are texts for the user.
Utils::Expected<std::unique_ptr<SharedImageSet>>
loadLabelMapFromPath(const QString &path, const SharedImageSet *reference, Progress *progress);

/// The file dialog's filter of the label-map import: every supported file first, then one entry
/// per kind (meshes first, then the image formats and the native file).
QString labelMapFileFilter();

/// A surface mesh file, which the label-map import voxelises: its whole suffix (everything after
/// the name's first dot) is a mesh extension, compared case-sensitively.
bool isMeshFile(const QString &path);

/// Converts every unsigned 16-bit frame to unsigned 8 bit with the same values; refuses, with
/// the text the label-map loader gives, when a value is above 255, and then changes nothing.
Utils::Expected<void, std::string> narrowUnsignedLabelMap(SharedImageSet &labels);

/// The label maps of a DICOM segmentation, one per layer of an overlapping encoding; empty when
/// the file cannot be read.
std::vector<std::unique_ptr<SharedImageSet>> loadLabelmapLayers(const std::string &path,
                                                                Progress *progress);

}  // namespace IO
}  // namespace Quarvex
