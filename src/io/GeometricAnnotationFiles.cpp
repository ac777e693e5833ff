/*
 * Converts annotations between lists per frame, numbered Properties entries and a JSON export.
 * Saving flattens the frames into one run of numbers and stores the frame inside each entry;
 * loading walks the numbers from 0 to the first gap, rebuilds each geometry from its points and
 * sorts it back into its frame. The path variants wrap the tree variants with XML reading and
 * atomic writing. The JSON export is written only and has no reader here.
 */
#include "io/GeometricAnnotationFiles.h"

#include "io/AtomicWrite.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quarvex::IO {

namespace {

using Points = std::vector<Eigen::Vector3d>;

// Flattens a geometry into the point order the loader expects: minimum then maximum for a box,
// start then end for a line, the point itself otherwise. A new geometry with more than one point
// needs its own branch here and a matching case in loadGeometricAnnotations, or it will not
// survive saving and loading.
Points pointsOf(const GeometricAnnotation &annotation)
{
    return std::visit(
        [](const auto &geometry) -> Points {
            using G = std::decay_t<decltype(geometry)>;
            if constexpr (std::is_same_v<G, Geometry::AlignedBox>)
                return {geometry.min, geometry.max};
            else if constexpr (std::is_same_v<G, Geometry::LineSegment>)
                return {geometry.start(), geometry.end()};
            else
                return {geometry};
        },
        annotation.geometry);
}

// `expected` carries the count together with its reason, so the text ends like "of size 3 and not
// 1 as expected for landmarks".
Utils::Unexpected<std::string> sizeError(const char *expected, uint64_t number, size_t size)
{
    return Utils::makeUnexpected(
        fmt::format("The annotation with index {} has a 'points' value of size {} and not {}",
                    number, size, expected));
}

QJsonArray toJson(const Eigen::Vector3d &point)
{
    return QJsonArray{point.x(), point.y(), point.z()};
}

/// The "worldSpace" or "imageSpace" value of a geometry whose points went through `map`.
template <class Map> QJsonValue coordinatesJson(const GeometricAnnotation &annotation, Map map)
{
    // The indexes below rely on pointsOf giving two points for boxes and lines. Corners are mapped
    // one by one and not sorted again, so in image space "lowerLeftFront" is where the world
    // minimum lands and need not hold the smaller coordinates.
    const Points points = pointsOf(annotation);
    if (std::holds_alternative<Geometry::AlignedBox>(annotation.geometry))
        return QJsonObject{{"lowerLeftFront", toJson(map(points[0]))},
                           {"upperRightBack", toJson(map(points[1]))}};
    if (std::holds_alternative<Geometry::LineSegment>(annotation.geometry))
        return QJsonObject{{"start", toJson(map(points[0]))}, {"end", toJson(map(points[1]))}};
    return toJson(map(points[0]));
}

/// The blocks "0", "1", ... of a tree by number, the first block of a name as the tree's own
/// lookup finds it. Asking the tree for each name walks all blocks before it, which made reading
/// quadratic in the count. Files written by this program hold the numbers in order, so a block's
/// position is its number; other files are indexed by name once.
class NumberedEntries
{
public:
    explicit NumberedEntries(const Properties &tree)
        : m_blocks(tree.subProperties())
    {
        // A single block out of place switches the whole object to lookup by name. With "0", "1",
        // "3" the check fails at position 2, and all three blocks are then indexed.
        for (std::size_t i = 0; i < m_blocks.size(); ++i)
            if (m_blocks[i].first != std::to_string(i)) {
                m_byName.reserve(m_blocks.size());
                // try_emplace leaves an existing key alone, so the first of several blocks with
                // the same name wins.
                for (const auto &[name, block] : m_blocks)
                    m_byName.try_emplace(name, block);
                m_inOrder = false;
                break;
            }
    }

    /// The entry of that number, or null.
    const Properties *find(uint64_t number) const
    {
        // Null past the end is what stops the loader's loop; for an empty tree that is already the
        // case at number 0.
        if (m_inOrder)
            return number < m_blocks.size() ? m_blocks[std::size_t(number)].second : nullptr;
        const auto found = m_byName.find(std::to_string(number));
        return found == m_byName.end() ? nullptr : found->second;
    }

private:
    // The map's keys are views into these strings, so the vector must not change once the map is
    // filled, and a copied object would still view the strings of the original. The block pointers
    // refer to the tree, which has to outlive this object.
    std::vector<std::pair<std::string, const Properties *>> m_blocks;
    std::unordered_map<std::string_view, const Properties *> m_byName;
    bool m_inOrder = true;
};

}  // namespace

void saveGeometricAnnotations(const GeometricAnnotationFrames &frames, Properties &tree)
{
    // One counter runs across all frames. Lists of 2, 0 and 1 annotations become "0" and "1" with
    // frame 0, then "2" with frame 2. It starts at 0 whatever the tree holds, so the tree should
    // have no numbered entries yet.
    uint64_t counter = 0;
    for (size_t frame = 0; frame < frames.size(); ++frame) {
        for (const GeometricAnnotation &annotation : frames[frame]) {
            Properties *entry = tree.addSubProperties(std::to_string(counter++));
            entry->setParam("type", annotation.type);
            entry->setParam("frame", static_cast<int32_t>(frame));
            entry->setParam("points", pointsOf(annotation));
        }
    }
}

bool saveGeometricAnnotations(const GeometricAnnotationFrames &frames, const QString &path)
{
    Properties tree;
    saveGeometricAnnotations(frames, tree);
    return atomicWrite(path, tree);
}

Utils::Expected<GeometricAnnotationFrames>
loadGeometricAnnotations(const Properties &tree, uint32_t frameCount,
                         const std::vector<ProjectLayers::GeometricAnnotationType> &types)
{
    const NumberedEntries entries(tree);
    // All frames exist from the start, so frames without annotations come back as empty lists.
    GeometricAnnotationFrames frames(frameCount);
    // Reading stops at the first missing number without an error: with entries "0", "1" and "3",
    // the last one is not read.
    for (uint64_t index = 0;; ++index) {
        const Properties *entry = entries.find(index);
        if (!entry)
            break;
        const uint64_t number = index + 1;

        GeometricAnnotation annotation;
        if (!entry->param("type", annotation.type))
            return Utils::makeUnexpected(
                fmt::format("The annotations with index {} misses a 'type' value", number));
        // Protects the lookup in `types` below. With three types, 0 to 2 pass and 3 is refused.
        if (annotation.type >= types.size())
            return Utils::makeUnexpected(fmt::format(
                "The annotations with index {} has a 'type' that is larger than the number of "
                "labels",
                number));
        Points points;
        if (!entry->param("points", points))
            return Utils::makeUnexpected(
                fmt::format("The annotations with index {} misses a 'points' value", number));

        // The entry holds bare points; the layer's type decides which geometry they form. Changing
        // a type from bounding box to landmark therefore makes its stored entries fail the count
        // check, while two points fit a box and a line alike.
        switch (types[annotation.type].kind) {
        case GeometricAnnotationKind::Landmark:
            if (points.size() != 1)
                return sizeError("1 as expected for landmarks", number, points.size());
            annotation.geometry = points[0];
            break;
        case GeometricAnnotationKind::BoundingBox:
            if (points.size() != 2)
                return sizeError("2 as expected for bounding boxes", number, points.size());
            annotation.geometry = Geometry::AlignedBox(points[0], points[1]);
            break;
        case GeometricAnnotationKind::LineMeasurement:
            if (points.size() != 2)
                return sizeError("2 as expected for line Measurements", number, points.size());
            annotation.geometry = Geometry::LineSegment(points[0], points[1]);
            break;
        // Inside the switch, `continue` still belongs to the for loop: the entry is skipped
        // without an error and the next number is read.
        default:
            // A kind this build does not know has no geometry to hold the points.
            continue;
        }

        // Frames are bounded before anything is allocated for them: a damaged file may claim
        // any 32-bit frame number, and such annotations are dropped anyway.
        const uint32_t frame = entry->param<uint32_t>("frame", 0);
        // An entry without a "frame" value falls to frame 0 through the default above.
        if (frame < frameCount)
            frames[frame].push_back(std::move(annotation));
    }
    return frames;
}

Utils::Expected<GeometricAnnotationFrames>
loadGeometricAnnotations(const QString &path, uint32_t frameCount,
                         const std::vector<ProjectLayers::GeometricAnnotationType> &types)
{
    const std::string file = path.toStdString();
    const std::optional<Properties> tree = PropertiesIO::loadFromXML(file);
    if (!tree)
        return Utils::makeUnexpected(
            fmt::format("The file {} does not seem to contain any Properties", file));
    return loadGeometricAnnotations(*tree, frameCount, types);
}

bool geometricAnnotationsToJson(const QString &path, const GeometricAnnotationFrames &frames,
                                const std::vector<ProjectLayers::GeometricAnnotationType> &types,
                                const SharedImageSet &image, std::map<QString, int> mapping)
{
    // The whole mapping is exported, including names that no annotation uses. The annotations
    // carry only their type name, so a reader finds the mapped number through this table.
    QJsonObject mappingJson;
    for (const auto &[name, value] : mapping)
        mappingJson.insert(name, value);

    QJsonArray annotations;
    for (size_t frame = 0; frame < frames.size(); ++frame) {
        const SharedImage *frameImage = image.get(static_cast<int>(frame));
        for (const GeometricAnnotation &annotation : frames[frame]) {
            // The type number is used as an index without a check, so `types` must be the list the
            // annotations were loaded or created against.
            const ProjectLayers::GeometricAnnotationType &type = types[annotation.type];
            if (mapping.find(type.name) == mapping.end())
                continue;
            // The identity map lets world coordinates take the same path as pixel coordinates.
            // `pixel` needs the image of this frame, so `image` must cover each frame that has
            // exported annotations.
            const auto world = [](const Eigen::Vector3d &p) { return p; };
            const auto pixel
                = [frameImage](const Eigen::Vector3d &p) { return frameImage->worldToPixel(p); };
            // The components are fractions from 0 to 1, and name() writes them as "#rrggbb"
            // without alpha: (1, 0, 0) becomes "#ff0000".
            const QColor color = QColor::fromRgbF(type.color[0], type.color[1], type.color[2], 1.0);
            annotations.append(QJsonObject{
                {"coordinates", QJsonObject{{"worldSpace", coordinatesJson(annotation, world)},
                                            {"imageSpace", coordinatesJson(annotation, pixel)}}},
                {"type", QJsonObject{{"name", type.name},
                                     {"color", color.name()},
                                     {"kind", geometricAnnotationKindName(type.kind)}}},
                {"frame", static_cast<qint64>(frame)},
            });
        }
    }

    const QJsonObject root{{"mapping", mappingJson}, {"annotations", annotations}};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);

    return atomicWrite(path, bytes);
}

}  // namespace Quarvex::IO
