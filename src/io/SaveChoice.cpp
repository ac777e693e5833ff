#include "io/SaveChoice.h"

#include "dataset/ImageMetadata.h"

namespace Quarvex::IO {

std::vector<OutputFormat> offeredOutputFormats(const ImageMetadata &metadata)
{
    std::vector<OutputFormat> offered;
    for (const OutputFormat &row : outputFormats()) {
        if (row.canExport && !row.canExport(metadata))
            continue;
        if (metadata.images > 1 && !row.supportsMultipleImages)
            continue;
        offered.push_back(row);
    }
    return offered;
}

QStringList saveFilters(const std::vector<OutputFormat> &offered)
{
    QStringList filters;
    for (const OutputFormat &row : offered)
        filters << row.name + QStringLiteral(" (*.") + row.extension + QLatin1Char(')');
    return filters;
}

std::optional<std::pair<OutputFormat, QString>>
resolveSaveChoice(const std::vector<OutputFormat> &offered, QString path,
                  const QString &selectedFilter)
{
    if (path.isEmpty())
        return std::nullopt;
    const QStringList filters = saveFilters(offered);
    const int chosen = filters.indexOf(selectedFilter);
    if (chosen < 0)
        return std::nullopt;
    const OutputFormat &row = offered[static_cast<std::size_t>(chosen)];
    const QString suffix = QLatin1Char('.') + row.extension;
    if (!path.endsWith(suffix, Qt::CaseSensitive))
        path += suffix;
    return std::make_pair(row, path);
}

}  // namespace Quarvex::IO
