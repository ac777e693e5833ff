#pragma once

#include "dataset/GeometricAnnotation.h"
#include "dataset/ProjectLayers.h"

#include <Quarvex/Core/Expected.h>

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quarvex {

class Properties;
class SharedImageSet;

namespace IO {

/// Annotations of one layer of one dataset: one list per frame, each in insertion order.
using GeometricAnnotationFrames = std::vector<std::vector<GeometricAnnotation>>;

/// Appends one sub-property "0", "1", ... per annotation (frame by frame) to `tree`.
void saveGeometricAnnotations(const GeometricAnnotationFrames &frames, Properties &tree);
/// Writes the annotations as an XML file, atomically; false when the file could not be written.
bool saveGeometricAnnotations(const GeometricAnnotationFrames &frames, const QString &path);

/// Reads annotations against the layer's types; the result has exactly `frameCount` frames, and
/// annotations of frames at or beyond it are dropped. Errors name the entry's number plus one.
Utils::Expected<GeometricAnnotationFrames>
loadGeometricAnnotations(const Properties &tree, uint32_t frameCount,
                         const std::vector<ProjectLayers::GeometricAnnotationType> &types);
Utils::Expected<GeometricAnnotationFrames>
loadGeometricAnnotations(const QString &path, uint32_t frameCount,
                         const std::vector<ProjectLayers::GeometricAnnotationType> &types);

/// Writes the export's JSON document: world and pixel coordinates (through the frame's image) of
/// every annotation whose type name is a key of `mapping`. False when the file was not written.
bool geometricAnnotationsToJson(const QString &path, const GeometricAnnotationFrames &frames,
                                const std::vector<ProjectLayers::GeometricAnnotationType> &types,
                                const SharedImageSet &image, std::map<QString, int> mapping);

}  // namespace IO
}  // namespace Quarvex
