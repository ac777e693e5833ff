#pragma once

#include "dataset/GeometricAnnotationKind.h"
#include "export/ExportOptions.h"

#include <QString>

#include <optional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;

namespace Export {

/// What the label-encoding part of the export page offers for a project: one page per
/// label-map layer, then one per annotation layer, then the tags page when the project
/// classifies whole images. Plain functions over the project's current layers.
namespace LabelEncoding {

using Encodings = ExportOptions::LabelEncodingOptions;
using GeometricMode = Encodings::GeometricAnnotationsEncodingOptions::Mode;
using ActiveType = Encodings::ActiveExportType;

/// The project classifies whole images: the tags page is offered.
bool hasTagsPage(const Project &project);
/// The project's label-encoding pages in order.
std::vector<ActiveType> pages(const Project &project);
/// Position of the type among pages(); none when the project has no such page.
std::optional<int> pageIndex(const Project &project, const ActiveType &type);

/// Every encoding as a new page shows it: each label's own value, the first offered mode with
/// radius 5 mm and type values 1 to n, one tag row per tag valued 1 to n; the first page active.
Encodings defaults(const Project &project);
/// `stored` laid over the project's defaults: an entry is taken only where it still fits its
/// layer (same number of values; a mode the layer offers), one tags entry only when there is
/// exactly one, tag filters only where they fit the tags; the active type when the project has
/// that page, else `fallback` (when it names a page), else the first page.
Encodings fitted(const Project &project, const Encodings &stored, const ActiveType &fallback);

/// The annotation kind a mode encodes.
GeometricAnnotationKind modeKind(GeometricMode mode);
/// The modes a layer with these types can use, in mode order.
std::vector<GeometricMode> offeredModes(const std::vector<GeometricAnnotationKind> &kinds);
QString modeTitle(GeometricMode mode);
QString modeExplanation(GeometricMode mode);
bool modeUsesRadius(GeometricMode mode);
bool modeUsesSharpness(GeometricMode mode);

/// The type button's text: "Pixelwise Segmentation", "Geometric Annotations" (each with
/// ": " and the layer name when the project has several layers of a kind) or "Imagewise
/// classification".
QString typeTitle(const Project &project, const ActiveType &type);

/// Datasets each tag row takes: the first row whose filter matches a dataset counts it.
std::vector<int> tagMatchCounts(const Project &project, const Encodings::TagsEncodingOptions &tags,
                                const std::vector<DataDescriptor *> &datasets);

}  // namespace LabelEncoding
}  // namespace Export
}  // namespace Quarvex
