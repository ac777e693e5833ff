/*
 * Turns a project's layers and tag types into the choices of the label-encoding page, and lays
 * stored choices over them. pages() sets the order of pages, and pageIndex(), defaults() and
 * fitted() all resolve the active type against it. The table of modes, together with modeKind(),
 * decides what offeredModes() returns, and both the default mode and the check of a stored mode
 * rest on that. No state is kept between calls, so results follow the project as it is at the time
 * of the call.
 */
#include "export/LabelEncoding.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"

#include <QCoreApplication>

#include <algorithm>

namespace Quarvex::Export::LabelEncoding {

namespace {

using Geometric = Encodings::GeometricAnnotationsEncodingOptions;
using Tags = Encodings::TagsEncodingOptions;

// The order matters: offeredModes() keeps it, and geometricDefaults() picks the first mode left. A
// layer with only bounding boxes therefore starts with the label map, not the corner coordinates.
// A mode absent from this table is never offered, and fitted() then drops it from stored options.
constexpr GeometricMode kModes[] = {
    Geometric::LandmarksAsLabelMap,
    Geometric::LandmarksAsMultiChannelBlobs,
    Geometric::LandmarksAsCoordinates,
    Geometric::BoundingBoxesAsLabelMap,
    Geometric::BoundingBoxesAsCornerCoordinates,
    Geometric::LineMeasurementAsCornerCoordinates,
};

// These are free functions without a QObject class, so the translation context is given by hand.
// Lookup goes by this context and the source text together.
QString tr(const char *text)
{
    return QCoreApplication::translate("LabelEncoding", text);
}

// One entry per type, so kinds can repeat; offeredModes() only asks whether a kind is present.
std::vector<GeometricAnnotationKind> kindsOf(const Project::AnnotationLayer &layer)
{
    std::vector<GeometricAnnotationKind> kinds;
    for (const auto &type : layer.types())
        kinds.push_back(type.kind);
    return kinds;
}

Encodings::PixelwiseEncodingOptions pixelwiseDefaults(const Project::PixelwiseLayer &layer)
{
    // Values are stored by position: values[i] belongs to the layer's type i. fitted() relies on
    // this when it compares the two lengths.
    Encodings::PixelwiseEncodingOptions options;
    for (const auto &label : layer.types())
        options.values.push_back(label.value);
    return options;
}

Geometric geometricDefaults(const Project::AnnotationLayer &layer)
{
    Geometric options;
    // A layer without types gets no modes, and the mode then stays as the options type initialises
    // it.
    const std::vector<GeometricMode> modes = offeredModes(kindsOf(layer));
    if (!modes.empty())
        options.mode = modes.front();
    // Type i gets i + 1, which leaves 0 unused. The cap keeps the cast from wrapping: index 254
    // gives 255, and index 255 also gives 255 instead of 256 turning into 0.
    for (size_t i = 0; i < layer.types().size(); ++i)
        options.values.push_back(uint8_t(std::min<size_t>(i + 1, 255)));
    return options;
}

Tags tagDefaults(const std::vector<TagType> &tagTypes)
{
    Tags tags;
    for (size_t i = 0; i < tagTypes.size(); ++i) {
        Tags::Encoding encoding;
        // Each row's filter is set up from the whole tag list, so the default rows differ only in
        // their value.
        encoding.filter.setEmptyFilters(tagTypes);
        encoding.value = uint8_t(std::min<size_t>(i + 1, 255));
        tags.encodings.push_back(std::move(encoding));
    }
    return tags;
}

}  // namespace

bool hasTagsPage(const Project &project)
{
    // The project type is a set of flags, so the tags page can appear beside layer pages.
    return project.settings().projectType.testFlag(ProjectType::ImagewiseClassification);
}

std::vector<ActiveType> pages(const Project &project)
{
    // The index counts within one kind and starts again at 0 for the next. Two pixelwise layers,
    // one annotation layer and tags give label map 0, label map 1, annotation 0, tags 0, at
    // positions 0 to 3.
    std::vector<ActiveType> result;
    for (size_t i = 0; i < project.pixelwiseLayers().size(); ++i)
        result.push_back({LabelMapLayer, int32_t(i)});
    for (size_t j = 0; j < project.geometricAnnotationLayers().size(); ++j)
        result.push_back({AnnotationLayer, int32_t(j)});
    if (hasTagsPage(project))
        result.push_back({TagsEncoding, 0});
    return result;
}

std::optional<int> pageIndex(const Project &project, const ActiveType &type)
{
    const std::vector<ActiveType> all = pages(project);
    // Both type and index must agree, so an index left over from a layer that is gone yields no
    // position.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].type == type.type && all[i].index == type.index)
            return int(i);
    return std::nullopt;
}

Encodings defaults(const Project &project)
{
    Encodings encodings;
    for (const auto &layer : project.pixelwiseLayers())
        encodings.pixelwise.push_back(pixelwiseDefaults(*layer));
    for (const auto &layer : project.geometricAnnotationLayers())
        encodings.geometricAnnotations.push_back(geometricDefaults(*layer));
    // Added even when the project has no tags page, so the result holds exactly one tags entry,
    // the count that fitted() asks of stored options.
    encodings.tags.push_back(tagDefaults(project.tagSystem().tagTypes()));
    const std::vector<ActiveType> all = pages(project);
    if (!all.empty())
        encodings.activeExportType = all.front();
    return encodings;
}

Encodings fitted(const Project &project, const Encodings &stored, const ActiveType &fallback)
{
    // Starting from the defaults gives each list the length of the project's current layers.
    // Whatever is refused below simply keeps its default.
    Encodings result = defaults(project);
    const auto &labelLayers = project.pixelwiseLayers();
    // Entries are matched by position, not by layer name. With three stored entries and two layers
    // the third is dropped; with one stored entry the second layer keeps its defaults.
    for (size_t i = 0; i < std::min(stored.pixelwise.size(), result.pixelwise.size()); ++i) {
        const auto &values = stored.pixelwise[i].values;
        if (!values.empty() && values.size() == labelLayers[i]->types().size())
            result.pixelwise[i].values = values;
    }
    const auto &annotationLayers = project.geometricAnnotationLayers();
    for (size_t j = 0;
         j < std::min(stored.geometricAnnotations.size(), result.geometricAnnotations.size());
         ++j) {
        const Geometric &from = stored.geometricAnnotations[j];
        Geometric &to = result.geometricAnnotations[j];
        const std::vector<GeometricMode> modes = offeredModes(kindsOf(*annotationLayers[j]));
        // Mode and values are judged separately: a layer whose types changed kind but not number
        // loses the stored mode and keeps the stored values.
        if (std::find(modes.begin(), modes.end(), from.mode) != modes.end())
            to.mode = from.mode;
        if (!from.values.empty() && from.values.size() == to.values.size())
            to.values = from.values;
        // Radius and sharpness do not depend on the layer's types, so they are taken even where
        // the mode or the values were refused.
        to.radius = from.radius;
        to.sharp = from.sharp;
    }
    const std::vector<TagType> &tagTypes = project.tagSystem().tagTypes();
    if (stored.tags.size() == 1) {
        Tags tags = stored.tags.front();
        // Rows are kept with their values; only a filter that does not fit the current tag types
        // is replaced. It is reset to a fresh state first, so that nothing of the old filter
        // remains.
        for (Tags::Encoding &encoding : tags.encodings)
            if (!encoding.filter.isValid(tagTypes)) {
                encoding.filter = TagFilterState();
                encoding.filter.setEmptyFilters(tagTypes);
            }
        result.tags = {std::move(tags)};
    }
    // Both candidates are checked against the current pages. If neither exists, the first page set
    // by defaults() stands.
    if (pageIndex(project, stored.activeExportType))
        result.activeExportType = stored.activeExportType;
    else if (pageIndex(project, fallback))
        result.activeExportType = fallback;
    return result;
}

GeometricAnnotationKind modeKind(GeometricMode mode)
{
    switch (mode) {
    case Geometric::BoundingBoxesAsLabelMap:
    case Geometric::BoundingBoxesAsCornerCoordinates:
        return GeometricAnnotationKind::BoundingBox;
    case Geometric::LineMeasurementAsCornerCoordinates:
        return GeometricAnnotationKind::LineMeasurement;
    // Takes the three landmark modes, and would also take a newly added mode that has no case of
    // its own.
    default:
        return GeometricAnnotationKind::Landmark;
    }
}

std::vector<GeometricMode> offeredModes(const std::vector<GeometricAnnotationKind> &kinds)
{
    // Walking the table instead of the kinds gives table order without duplicates, however the
    // kinds are ordered or repeated. Landmark, box, landmark yields the three landmark modes, then
    // the two box modes. No kinds yield no modes.
    std::vector<GeometricMode> modes;
    for (GeometricMode mode : kModes)
        if (std::find(kinds.begin(), kinds.end(), modeKind(mode)) != kinds.end())
            modes.push_back(mode);
    return modes;
}

QString modeTitle(GeometricMode mode)
{
    switch (mode) {
    case Geometric::LandmarksAsLabelMap:
        return tr("Landmarks as Label Map");
    case Geometric::LandmarksAsMultiChannelBlobs:
        return tr("Landmarks as Multi-channels Blobs");
    case Geometric::LandmarksAsCoordinates:
        return tr("Landmarks as Coordinates");
    case Geometric::BoundingBoxesAsLabelMap:
        return tr("Bounding Boxes as Label Map");
    case Geometric::BoundingBoxesAsCornerCoordinates:
        return tr("Bounding Boxes as Corner Coordinates");
    case Geometric::LineMeasurementAsCornerCoordinates:
        return tr("Line Measurement as Corner Coordinates");
    }
    // Reached only by a value outside the listed modes. Without a default label, compilers can
    // warn when a new enumerator lacks a title.
    return {};
}

QString modeExplanation(GeometricMode mode)
{
    switch (mode) {
    case Geometric::LandmarksAsLabelMap:
        return tr("Landmarks will be encoded as uniform blobs with a given radius in a "
                  "single-channel image - each landmark type with a different pixel value.");
    case Geometric::LandmarksAsMultiChannelBlobs:
        return tr("Landmarks will be encoded as gaussian blobs with a given radius in a "
                  "multi-channel float image - each channel corresponding to a different "
                  "landmark type.\nValue '0' is not encoded, value '1' is encoded in the first "
                  "channel, '2' in the second channel etc.");
    case Geometric::LandmarksAsCoordinates:
        return tr("Landmarks will be encoded in a json text file describing each position, "
                  "together with your chosen value mapping.");
    case Geometric::BoundingBoxesAsLabelMap:
        return tr("In label map mode, a dense label map is written with the inside of the "
                  "bounding boxes filled with the associated value.");
    case Geometric::BoundingBoxesAsCornerCoordinates:
        return tr("In coordinates mode, a text file is written containing the coordinates of "
                  "each bounding box, together with your chosen value mapping.");
    case Geometric::LineMeasurementAsCornerCoordinates:
        return tr("In coordinates mode, a text file is written containing the coordinates of "
                  "each line measurement, together with your chosen value mapping.");
    }
    return {};
}

bool modeUsesRadius(GeometricMode mode)
{
    return mode == Geometric::LandmarksAsLabelMap
           || mode == Geometric::LandmarksAsMultiChannelBlobs;
}

bool modeUsesSharpness(GeometricMode mode)
{
    // Balls in a label map have one uniform value, so a fall-off has meaning for the blobs alone.
    return mode == Geometric::LandmarksAsMultiChannelBlobs;
}

QString typeTitle(const Project &project, const ActiveType &type)
{
    const bool several = project.hasMultipleLayers();
    switch (type.type) {
    case TagsEncoding:
        return tr("Imagewise classification");
    case AnnotationLayer: {
        QString text = tr("Geometric Annotations");
        // A negative index becomes a huge size_t and fails the comparison, so a type that names no
        // layer gets the plain title instead of an access out of range.
        if (several && size_t(type.index) < project.geometricAnnotationLayers().size())
            text += QStringLiteral(": ") + project.geometricAnnotations(size_t(type.index))->name();
        return text;
    }
    case LabelMapLayer: {
        QString text = tr("Pixelwise Segmentation");
        if (several && size_t(type.index) < project.pixelwiseLayers().size())
            text += QStringLiteral(": ") + project.pixelwise(size_t(type.index))->name();
        return text;
    }
    default:
        return {};
    }
}

std::vector<int> tagMatchCounts(const Project &project, const Tags &tags,
                                const std::vector<DataDescriptor *> &datasets)
{
    const std::vector<TagType> &tagTypes = project.tagSystem().tagTypes();
    // Built once per row before the loop, since each dataset may be tested against all of them.
    std::vector<TagFilterState::Predicate> predicates;
    for (const Tags::Encoding &encoding : tags.encodings)
        predicates.push_back(encoding.filter.matchFunction(tagTypes));
    std::vector<int> counts(predicates.size(), 0);
    for (const DataDescriptor *dataset : datasets) {
        const std::vector<TagValue> &values = dataset->tags().values();
        // Stopping at the first match counts a dataset at most once: if rows 0 and 1 both match
        // it, only row 0 grows. generateLabelsFromTags() picks its row by the same rule, so the
        // order of rows must mean the same in both. Datasets that match no row are left out, and
        // the sum can be below their number.
        for (size_t row = 0; row < predicates.size(); ++row)
            if (predicates[row](values)) {
                ++counts[row];
                break;
            }
    }
    return counts;
}

}  // namespace Quarvex::Export::LabelEncoding
