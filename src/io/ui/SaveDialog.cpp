/*
 * Offers the formats that can hold the dataset's image as dialog filters, then turns the returned
 * path and chosen filter into a format and final path.
 */
#include "io/ui/SaveDialog.h"

#include "dataset/DataDescriptor.h"
#include "io/SaveChoice.h"

#include <Quarvex/Qt/QtHelpers.h>

namespace Quarvex::IO {

std::optional<std::pair<OutputFormat, QString>>
getSaveFilename(const DataDescriptor &descriptor, const QString &dialogKey, const QString &caption,
                const QString &startDir, QWidget *parent)
{
    const std::vector<OutputFormat> offered = offeredOutputFormats(descriptor.imageMetadata());
    QString selectedFilter;
    const QString path = QtHelpers::getSaveFilename(parent, dialogKey, caption,
                                                    saveFilters(offered).join(QStringLiteral(";;")),
                                                    &selectedFilter, startDir);
    // The list that built the filters also resolves the answer, so both sides agree on the
    // formats.
    return resolveSaveChoice(offered, path, selectedFilter);
}

}  // namespace Quarvex::IO
