#pragma once

#include "io/ImageFormats.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace Quarvex {

struct ImageMetadata;

namespace IO {

/// The output formats a save dialog offers for an image, in table order: rows whose filter
/// accepts it and, for an image of several frames, that hold several images.
std::vector<OutputFormat> offeredOutputFormats(const ImageMetadata &metadata);

/// One filter entry per row: "<name> (*.<extension>)".
QStringList saveFilters(const std::vector<OutputFormat> &offered);

/// The file a save dialog's answer names and which of the offered extensions (without dot) it
/// is written as. A name that ends with an offered extension (any case, the longest that fits)
/// keeps it and is written in that format, so "x.nii.gz" typed under another filter stays
/// "x.nii.gz"; a typed "x.nii" under "nii.gz" becomes "x.nii.gz". Any other name gets the
/// selected extension appended.
std::pair<std::size_t, QString> completeSaveName(const QString &path, const QStringList &extensions,
                                                 std::size_t selected);

/// The row whose filter entry is `selectedFilter`, or the row of a typed extension, and the
/// completed path (completeSaveName). Nothing for an empty path or an unknown filter.
std::optional<std::pair<OutputFormat, QString>>
resolveSaveChoice(const std::vector<OutputFormat> &offered, QString path,
                  const QString &selectedFilter);

}  // namespace IO
}  // namespace Quarvex
