#pragma once

#include "dataset/TagType.h"
#include "project/GalleryGrouping.h"
#include "project/ProjectSortFilter.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;

/// The fixed sort modes of the database page; a tag column t is mode kFirstTagSortMode + t.
enum DatasetSortMode : int {
    SortByName = 0,
    SortByDataPath = 1,
    SortByImportTime = 2,
    SortByLatestEditTime = 3,
    SortByImageSize = 4,
    SortByMaxSpacing = 5,
    SortByFrames = 6,
    SortByPatientName = 7,
    kFirstTagSortMode = 8,
};

/// The eight fixed sort entries, in mode order.
std::vector<QString> fixedSortModeNames();

/// Orders datasets by a sort mode: the fixed modes ascending (texts by a numeric,
/// case-insensitive collation), the tag modes descending (set before unset, higher choices and
/// larger numbers first); `reverse` swaps the two sides. Equal keys compare false both ways.
/// Holds a copy of the tag kinds it needs.
ProjectSortFilter::Comparator datasetComparator(const std::vector<TagType> &tagTypes, int mode,
                                                bool reverse);

/// The section title of a raw group value "value|||display": the display text trimmed, else the
/// value; without the separator the raw value; "<Unnamed>" when that is empty.
QString groupDisplayName(const std::string &raw);

/// Sections of the shown datasets for the grouping combo's index: 0 gives one leaf with every
/// dataset; g > 0 nests the first g levels of the hierarchy (a dataset without a value at a
/// level goes into the "<Unnamed>" section). Sections keep the order of `datasets` inside and
/// appear in order of first appearance.
GalleryGrouping::Node groupDatasets(const std::vector<DataDescriptor *> &datasets,
                                    const std::vector<std::string> &hierarchy, int groupIndex);

/// The count line: "N datasets" when everything is shown, else "k/N datasets".
QString datasetCountText(std::size_t shown, std::size_t total);
/// The widest count line for a total ("888/123 datasets"), so that the bar does not jump.
QString widestDatasetCountText(std::size_t total);

/// The text of a data list: a header ("Data", then ";Segmentation" and ";GeometricAnnotations"
/// when the first dataset has records of the active layers), then per dataset its location and
/// the paths of its active layers' files, joined by ";", lines separated by a line feed.
QString dataListText(const std::vector<DataDescriptor *> &datasets);

/// Which entries of the gallery's context menu exist (decided by the project when the menu is
/// built) and which are shown or enabled for a selection (decided on every refresh).
struct DatasetMenuState
{
    // Existence.
    bool hasReleaseLock = false;
    bool hasCopyShareLink = false;
    bool hasOpenInHost = false;
    bool hasTagEntries = false;
    bool hasSameTags = false;
    bool hasSetLicense = false;
    bool hasReadOnly = false;
    bool hasMakeLocal = false;
    bool hasDelete = false;
    // Visibility and state for the selection.
    bool menuEnabled = false;
    bool showSingleActions
        = false;  // "Annotate", "Open in ...", "Copy share link", "Export Data..."
    bool showReleaseLock = false;
    bool showSameTags = false;
    bool showMakeLocal = false;
    bool showTagEntries = false;
    bool deleteEnabled = false;
    QString deleteToolTip;
    bool showExportSegmentation = false;
    bool showExportAnnotations = false;
    bool showAddRelated = false;
    bool showRemoveRelated = false;
};

/// The menu rules for a selection; the loaded dataset's record may be null.
DatasetMenuState datasetMenuState(const Project &project,
                                  const std::vector<DataDescriptor *> &selection,
                                  const DataDescriptor *loaded);

/// The datasets of a selection that a deletion removes: read-only datasets stay.
std::vector<DataDescriptor *> deletableDatasets(const std::vector<DataDescriptor *> &selection);
/// The question before deleting `count` datasets.
QString deleteQuestionText(std::size_t count, bool localProject);
/// The summary after copying datasets into the project.
QString copySummaryText(std::size_t copied, std::size_t failed);

/// The rows of the preview table between "Name" and the editable "License" and "Comments"
/// rows, as label and value, in table order.
std::vector<std::pair<QString, QString>> previewInfoRows(const DataDescriptor &descriptor);

/// The name of a modality value as the preview shows it.
QString modalityName(int modality);

}  // namespace Quarvex
