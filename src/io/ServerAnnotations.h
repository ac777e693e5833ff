#pragma once

#include "dataset/GeometricAnnotation.h"
#include "dataset/ProjectLayers.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex::IO {

using ServerAnnotationFrames = std::vector<std::vector<GeometricAnnotation>>;
using ServerAnnotationTypes = std::vector<ProjectLayers::GeometricAnnotationType>;

/// The annotations of a server's layer answer ({"annotations": [{"label_id", "frame",
/// "points"}]}) against the layer's types, one list per frame. One malformed entry (unknown
/// type, frame out of range, wrong number of points) gives nothing (logged), never a part.
std::optional<ServerAnnotationFrames> annotationsFromServerJson(const QByteArray &body,
                                                                uint32_t frameCount,
                                                                const ServerAnnotationTypes &types);

/// The JSON array the server stores for a layer: per annotation its points, frame and the id of
/// its type, frame by frame.
QByteArray annotationsToServerJson(const ServerAnnotationFrames &frames,
                                   const ServerAnnotationTypes &types);

}  // namespace Quarvex::IO
