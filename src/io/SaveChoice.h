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

/// The row whose filter entry is `selectedFilter`, with the extension appended to `path` when it
/// does not end with it (case-sensitive). Nothing for an empty path or an unknown filter.
std::optional<std::pair<OutputFormat, QString>>
resolveSaveChoice(const std::vector<OutputFormat> &offered, QString path,
                  const QString &selectedFilter);

}  // namespace IO
}  // namespace Quarvex
