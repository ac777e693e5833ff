#pragma once

#include "io/ImportEntry.h"

#include <QString>
#include <QStringList>

#include <set>
#include <vector>

namespace Quarvex::Import {

/// What a name must add to an image's name to make the file that image's label map:
/// "ct_label.nii.gz" beside "ct.nii.gz" ("_label", "_labels", "_seg", "_segmentation"; any
/// case).
const QStringList &labelFileSuffixes();

/// The import entries for files and folders the user chose. A file gives one entry. A folder is
/// imported file by file: every loadable file below it (sorted, hidden entries and links left
/// out) is an entry, and every folder below it that holds DICOM files gives one entry for its
/// series. Files whose extension is in `excludedExtensions` (lower case, without the dot) are
/// left out. A file named like an image of the same folder with a label suffix is not an entry
/// of its own: it becomes that image's label map.
std::vector<Entry> entriesForSelection(const std::vector<QString> &paths,
                                       const std::set<QString> &excludedExtensions);

}  // namespace Quarvex::Import
