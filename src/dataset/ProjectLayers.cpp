/*
 * Builds a project's label-map and annotation layers, reads them from project-file blocks and
 * writes them back. The block constructor goes through the small readers, which turn a missing
 * required entry into a FileFormatError, while configuration() writes the same keys, so the two
 * must change together. One template serves both kinds of layer and branches at compile time on
 * the label type. For label maps the Background entry is added on construction and left out on
 * writing, so it stays at the front without being stored.
 */
#include "dataset/ProjectLayers.h"

#include "common/Utils.h"
#include "dataset/IdentifierCheck.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <algorithm>
#include <bitset>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Quarvex {

namespace {

using LabelType = ProjectLayers::PixelwiseLabelType;
using AnnotationType = ProjectLayers::GeometricAnnotationType;

// Used with `if constexpr`, so code naming a field that only one type has, such as value or kind,
// is not instantiated for the other.
template <class T> constexpr bool kIsLabelLayer = std::is_same_v<T, LabelType>;

// Both constructors take the entry from here. As it is not written to the project file, changes
// made to it through types() are lost on the next load.
LabelType backgroundLabel()
{
    LabelType background;
    background.id = 0;
    background.name = QStringLiteral("Background");
    background.value = 0;
    background.color = Eigen::Vector4d::Zero();
    return background;
}

QString readText(const Properties &block, const char *key, const char *missingMessage)
{
    std::string text;
    if (!block.param(key, text))
        throw FileFormatError(missingMessage);
    return QString::fromStdString(text);
}

template <class V> V readValue(const Properties &block, const char *key, const char *missingMessage)
{
    V value{};
    if (!block.param(key, value))
        throw FileFormatError(missingMessage);
    return value;
}

LabelType readLabel(const Properties &block)
{
    LabelType label;
    label.value = readValue<uint8_t>(block, "index", "Missing label value");
    label.name = readText(block, "name", "Missing label name");
    label.color = readValue<Eigen::Vector4d>(block, "color", "Missing label color");
    // A missing id is tolerated, unlike the other entries: the label gets -1 and a warning is
    // logged.
    if (!block.param("id", label.id)) {
        label.id = -1;
        QVX_LOG_WARN("Project", "Failed to restore label id");
    }
    return label;
}

AnnotationType readAnnotationType(const Properties &block)
{
    AnnotationType type;
    type.id = -1;
    type.name = readText(block, "name", "Missing annotation name");
    type.color = readValue<Eigen::Vector4d>(block, "color", "Missing annotation color");
    // Unknown kind numbers are kept as they are; they are not checked against the known kinds.
    type.kind
        = GeometricAnnotationKind(readValue<int32_t>(block, "kind", "Missing annotation kind"));
    return type;
}

// Relative comparison at precision 0.001: an all-zero colour equals only another all-zero one.
bool colorsApproxEqual(const Eigen::Vector4d &a, const Eigen::Vector4d &b)
{
    // Both sides are squared, so 1e-6 stands for 0.001 squared. For opaque red (1, 0, 0, 1) the
    // squared norm is 2, which lets a single channel differ by about 0.0014.
    return (a - b).squaredNorm() <= 1e-6 * std::min(a.squaredNorm(), b.squaredNorm());
}

}  // namespace

// The id takes part here, so a label restored without one differs from its otherwise equal
// counterpart that has an id.
bool ProjectLayers::PixelwiseLabelType::operator==(const PixelwiseLabelType &other) const
{
    return id == other.id && name == other.name && value == other.value
           && colorsApproxEqual(color, other.color);
}

bool ProjectLayers::GeometricAnnotationType::operator==(const GeometricAnnotationType &other) const
{
    return name == other.name && colorsApproxEqual(color, other.color) && kind == other.kind;
}

template <class T>
ProjectLayers::TypeSpecificData<T>::TypeSpecificData(QString name, QString id, std::vector<T> types)
    : m_name(std::move(name))
    , m_id(id.isEmpty() ? Utils::generateUniqueID() : std::move(id))
    , m_types(std::move(types))
{
    if constexpr (kIsLabelLayer<T>) {
        m_types.insert(m_types.begin(), backgroundLabel());
        // One bit for each possible uint8_t value. The Background is already in front and marks 0
        // first, so a given label with value 0 throws, as does the second 1 in 1, 2, 1.
        std::bitset<256> seen;
        for (const LabelType &label : m_types) {
            if (seen.test(label.value))
                throw FileFormatError("Duplicate label value");
            seen.set(label.value);
        }
    }
}

template <class T> ProjectLayers::TypeSpecificData<T>::TypeSpecificData(const Properties &block)
{
    m_name = readText(block, "name", "Missing layer name");
    m_id = readText(block, "id", "Missing layer ID");
    // The id names the layer's folders, so a foreign file must not smuggle in a path.
    Utils::requireSafeIdentifier(m_id);

    std::vector<T> types;
    std::bitset<256> seen;  // the Background's 0 is deliberately not in here
    if constexpr (kIsLabelLayer<T>)
        types.push_back(backgroundLabel());
    // Blocks are named "0", "1" and so on without gaps; reading ends at the first missing number,
    // so a block "3" is not reached when "2" is absent.
    for (size_t n = 0;; ++n) {
        const Properties *sub = block.subProperties(std::to_string(n));
        if (!sub)
            break;
        if constexpr (kIsLabelLayer<T>) {
            LabelType label = readLabel(*sub);
            if (seen.test(label.value))
                throw FileFormatError("Duplicate label value");
            seen.set(label.value);
            types.push_back(std::move(label));
        } else {
            types.push_back(readAnnotationType(*sub));
        }
    }
    m_types = std::move(types);
}

template <class T> void ProjectLayers::TypeSpecificData<T>::configure(const Properties *)
{
    throw std::runtime_error("Cannot configure layer data");
}

template <class T>
void ProjectLayers::TypeSpecificData<T>::configuration(Properties *properties) const
{
    if (!properties)
        return;
    properties->setParam("name", m_name.toStdString());
    properties->setParam("id", m_id.toStdString());
    const size_t first = kIsLabelLayer<T> ? 1 : 0;  // the Background is implied, never written
    for (size_t i = first; i < m_types.size(); ++i) {
        const T &type = m_types[i];
        // Numbers restart at 0 after the skipped Background: the label at position 1 goes to block
        // "0", where the block constructor starts reading.
        Properties *sub = properties->addSubProperties(std::to_string(i - first));
        sub->setParam("name", type.name.toStdString());
        if constexpr (kIsLabelLayer<T>) {
            // Stored as uint8_t, the type readLabel() asks for under this key.
            sub->setParam("index", type.value);
            sub->setParam("color", type.color);
            sub->setParam("id", type.id);
        } else {
            sub->setParam("color", type.color);
            sub->setParam("kind", int32_t(type.kind));
        }
    }
}

// Built from the id and not the name, so setName() leaves the folder where it is.
template <class T> QString ProjectLayers::TypeSpecificData<T>::directoryName() const
{
    if constexpr (kIsLabelLayer<T>)
        return QStringLiteral("labels/") + m_id;
    else
        return QStringLiteral("geometricAnnotations/") + m_id;
}

template <class T> bool ProjectLayers::TypeSpecificData<T>::hasThumbnail() const
{
    return kIsLabelLayer<T>;
}

// The order of the types counts, since the vectors are compared position by position.
template <class T>
bool ProjectLayers::TypeSpecificData<T>::operator==(const TypeSpecificData &other) const
{
    return m_name == other.m_name && m_id == other.m_id && m_types == other.m_types;
}

// The member templates are defined only in this source file and declared extern in the header, so
// a further layer type needs its own instantiation here to link.
template class ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType>;
template class ProjectLayers::TypeSpecificData<ProjectLayers::GeometricAnnotationType>;

}  // namespace Quarvex
