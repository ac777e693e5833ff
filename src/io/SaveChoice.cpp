/*
 * Turns the answer of a save dialog into one output format and one complete file name. The formats
 * are first narrowed to those that suit the image. That same list, in the same order, must then
 * serve for the filter texts and for resolving the answer, because a format is found again by the
 * position of its filter text.
 */
#include "io/SaveChoice.h"

#include "dataset/ImageMetadata.h"

namespace Quarvex::IO {

std::vector<OutputFormat> offeredOutputFormats(const ImageMetadata &metadata)
{
    std::vector<OutputFormat> offered;
    for (const OutputFormat &row : outputFormats()) {
        // A row without a canExport function accepts every image.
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

std::pair<std::size_t, QString> completeSaveName(const QString &path, const QStringList &extensions,
                                                 std::size_t selected)
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const auto endsWith = [&name](const QString &extension) {
        // The name must be longer than the dot and the extension: ".stl" has 4 characters, not
        // more than 3 + 1, so it has no stem and does not count.
        return !extension.isEmpty() && name.size() > extension.size() + 1
               && name.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive);
    };
    const QString &chosen = extensions[int(selected)];
    // The selected extension is tried first, so it wins over a longer one that also fits.
    if (endsWith(chosen))
        return {selected, path};
    // With "gz" and "nii.gz" offered, "x.nii.gz" matches both and the longer one is kept.
    std::optional<std::size_t> typed;
    for (int i = 0; i < extensions.size(); ++i)
        if (endsWith(extensions[i])
            && (!typed || extensions[i].size() > extensions[int(*typed)].size()))
            typed = std::size_t(i);
    if (!typed)
        return {selected, path + QLatin1Char('.') + chosen};
    // "x.nii" under "nii.gz": the chosen format completes the typed stem.
    const QString &known = extensions[int(*typed)];
    // The added dot makes "nii" a prefix of "nii.gz" but not of "niix". The stem gets only the
    // rest, here ".gz".
    if (chosen.startsWith(known + QLatin1Char('.'), Qt::CaseInsensitive))
        return {selected, path + chosen.mid(known.size())};
    return {*typed, path};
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
    QStringList extensions;
    for (const OutputFormat &row : offered)
        extensions << row.extension;
    const auto [index, completed] = completeSaveName(path, extensions, std::size_t(chosen));
    return std::make_pair(offered[index], completed);
}

}  // namespace Quarvex::IO
