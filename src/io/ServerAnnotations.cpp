/*
 * Translates geometric annotations between the server's JSON and lists kept per frame. Reading
 * stops without a result at the first entry that does not fit, while writing skips an annotation
 * whose type is unknown and goes on. In memory an annotation holds the position of its type in the
 * layer's type list, but the JSON carries the type's id, so both directions depend on being given
 * the right list. On reading, the kind of the type decides how many points are needed; on writing,
 * the stored geometry decides which points are sent.
 */
#include "io/ServerAnnotations.h"

#include "common/JsonText.h"

#include <Quarvex/Core/Log.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace Quarvex::IO {

namespace {

QJsonArray pointJson(const Eigen::Vector3d &point)
{
    return QJsonArray{point.x(), point.y(), point.z()};
}

// A value that is not an array reads as an empty one and gives an empty list, which geometryOf
// then refuses for its count. A coordinate that is not a number becomes 0.
std::optional<std::vector<Eigen::Vector3d>> pointsFromJson(const QJsonValue &value)
{
    std::vector<Eigen::Vector3d> points;
    for (const QJsonValue entry : value.toArray()) {
        const QJsonArray point = entry.toArray();
        if (!entry.isArray() || point.size() != 3) {
            QVX_LOG_ERROR("", "point has the wrong number of components");
            return std::nullopt;
        }
        points.emplace_back(point[0].toDouble(0.0), point[1].toDouble(0.0), point[2].toDouble(0.0));
    }
    return points;
}

/// The geometry of a kind from its points; nothing (logged) for a wrong count.
std::optional<decltype(GeometricAnnotation::geometry)>
geometryOf(GeometricAnnotationKind kind, const std::vector<Eigen::Vector3d> &points)
{
    switch (kind) {
    case GeometricAnnotationKind::Landmark:
        if (points.size() == 1)
            return points[0];
        QVX_LOG_ERROR("", "points must exactly contain one point for a landmark.");
        return std::nullopt;
    case GeometricAnnotationKind::BoundingBox:
        if (points.size() == 2)
            return Geometry::AlignedBox(points[0], points[1]);
        QVX_LOG_ERROR("", "points must exactly contain two points for a bounding box.");
        return std::nullopt;
    case GeometricAnnotationKind::LineMeasurement:
        if (points.size() == 2)
            return Geometry::LineSegment(points[0], points[1]);
        QVX_LOG_ERROR("", "points must exactly contain two points for a line measurement.");
        return std::nullopt;
    }
    // Reached only by a kind that has no case above; unlike a wrong count, it is not logged.
    return std::nullopt;
}

// The result is an array of points even for a single one: a landmark at (1, 2, 3) gives [[1, 2,
// 3]], the nesting that pointsFromJson expects.
QJsonArray jsonPointsOf(const GeometricAnnotation &annotation)
{
    if (const auto *point = std::get_if<Eigen::Vector3d>(&annotation.geometry)) {
        // Not QJsonArray{pointJson(*point)}: braces around one array copy it with clang (and
        // wrap it with GCC), and the flat [x, y, z] reads back as three malformed points.
        QJsonArray points;
        points.append(pointJson(*point));
        return points;
    }
    if (const auto *box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
        return QJsonArray{pointJson(box->min), pointJson(box->max)};
    // std::get throws if the variant holds anything else, so a new kind of geometry needs its own
    // branch before this line.
    const auto &line = std::get<Geometry::LineSegment>(annotation.geometry);
    return QJsonArray{pointJson(line.start()), pointJson(line.end())};
}

}  // namespace

std::optional<ServerAnnotationFrames> annotationsFromServerJson(const QByteArray &body,
                                                                uint32_t frameCount,
                                                                const ServerAnnotationTypes &types)
{
    const QJsonDocument document = Utils::jsonDocument(body);
    if (!document.isObject())
        return std::nullopt;
    // There is one list per frame from the start, so frames without annotations stay in the result
    // as empty lists. An object without "annotations" gives only such lists and is no failure.
    ServerAnnotationFrames frames(frameCount);
    for (const QJsonValue entry : document.object().value(QLatin1String("annotations")).toArray()) {
        const QJsonObject object = entry.toObject();
        // A missing label_id reads as 0 and is refused unless a type has that id.
        const int labelId = object.value(QLatin1String("label_id")).toInt(0);
        const auto type = std::find_if(types.begin(), types.end(), [&](const auto &candidate) {
            return candidate.id == labelId;
        });
        if (type == types.end()) {
            QVX_LOG_ERROR("", "label_id does not match a type defined in the project");
            return std::nullopt;
        }
        const int frame = object.value(QLatin1String("frame")).toInt(0);
        // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
        // With 3 frames, 0 to 2 pass; a missing frame reads as 0.
        if (frame < 0 || uint32_t(frame) >= frameCount) {
            QVX_LOG_ERROR("", "The frame parameter of the geometricAnnotation does not match a "
                              "frame in the dataset");
            return std::nullopt;
        }
        const auto points = pointsFromJson(object.value(QLatin1String("points")));
        if (!points)
            return std::nullopt;
        auto geometry = geometryOf(type->kind, *points);
        if (!geometry)
            return std::nullopt;
        GeometricAnnotation annotation;
        // The position is stored, not the id: with types of the ids 7 and 9, a label_id of 9 gives
        // type 1. annotationsToServerJson turns it back into 9.
        annotation.type = uint64_t(type - types.begin());
        annotation.geometry = std::move(*geometry);
        frames[std::size_t(frame)].push_back(std::move(annotation));
    }
    return frames;
}

QByteArray annotationsToServerJson(const ServerAnnotationFrames &frames,
                                   const ServerAnnotationTypes &types)
{
    QJsonArray annotations;
    for (std::size_t frame = 0; frame < frames.size(); ++frame)
        for (const GeometricAnnotation &annotation : frames[frame]) {
            // The type is used as an index below, so it must be checked against the size of the
            // list first.
            if (annotation.type >= types.size()) {
                QVX_LOG_WARN("", "An annotation of frame {} has no type in its layer; not sent",
                             frame);
                continue;
            }
            annotations.append(
                QJsonObject{{QStringLiteral("points"), jsonPointsOf(annotation)},
                            {QStringLiteral("frame"), int(frame)},
                            {QStringLiteral("label_id"), types[annotation.type].id}});
        }
    // The top level is a bare array, "[]" when there is nothing to send. annotationsFromServerJson
    // expects an object around it, so this output cannot be read back as it is.
    return QJsonDocument(annotations).toJson();
}

}  // namespace Quarvex::IO
