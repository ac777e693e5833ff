#pragma once

#include "dataset/TagValue.h"

#include <Quarvex/Core/Error.h>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarvex {

struct TagType;

namespace Export {

/// One row of a data list: one exported item of a dataset.
struct DataListElement
{
    QString originalDataPath;
    /// Relative to the output folder; "/" for a labels-only export.
    QString dataPath;
    /// Relative to the output folder; "/" when the item has no label file.
    QString labelPath;
    QString identifier;
    /// One text per tag of the project, in tag order.
    std::vector<std::string> tagValues;
    /// The licence's name, "/" without one; filled only when the project has licences.
    std::string license;
    int32_t frameNumber = 0;
};

/// The columns every row of one data list has beyond the fixed ones.
struct DataListColumns
{
    std::vector<TagType> tagTypes;
    bool hasLicenses = false;
    /// Multi-image datasets written one frame per file.
    bool frameNumber = false;
};

/// The data list as text: tab-separated UTF-8 cells, every line ending with a tab and a line
/// feed, the header first ("#dataPath", ...). A tab or line break inside a cell becomes a blank,
/// so consumers always see the right columns. No rows: an empty text.
std::string dataListText(const std::vector<DataListElement> &rows, const DataListColumns &columns);

/// Writes the data list atomically to `path`; an Io error when the file cannot be written.
Utils::Expected<void, Error> writeDataList(const std::vector<DataListElement> &rows,
                                           const DataListColumns &columns, const QString &path);

/// The data-list text of one tag value: "true"/"false", the enum choice's name, or the float
/// with six decimals.
std::string tagValueText(const TagType &type, TagValue value);

}  // namespace Export
}  // namespace Quarvex
