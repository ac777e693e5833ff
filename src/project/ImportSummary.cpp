/*
 * Turns the counters and error texts of an import into two blocks of text, one line per counter
 * above zero and one per error, neither ending in a line break.
 */
#include "project/ImportSummary.h"

#include <QStringList>

namespace Quarvex {

ImportSummary importSummary(const ProjectImportResult &result)
{
    // In the template, %1 takes the count and %2 the ending that agrees with it, `one` for exactly
    // 1 and `many` otherwise.
    struct Line
    {
        int32_t count;
        const char *templateText;
        const char *one;
        const char *many;
    };
    // What failed comes first: a summary that opens with successes reads as if all went well.
    const Line lines[] = {
        {result.failedDatasets, "%1 dataset%2 could not be imported.", "", "s"},
        {result.importedDatasets, "%1 dataset%2 been imported.", " has", "s have"},
        {result.importedLabelMaps, "%1 label map%2 been imported.", " has", "s have"},
        {result.skippedDatasets, "%1 dataset%2 skipped for compatibility reasons.", " was",
         "s were"},
        {result.duplicateDatasets, "%1 dataset%2 already in the database.", " is", "s are"},
        {result.failedLabelMaps, "%1 label map%2 could not be imported.", "", "s"},
    };
    QStringList counts;
    for (const Line &line : lines) {
        // For imported datasets, 1 gives "1 dataset has been imported." and 3 gives "3 datasets
        // have been imported."; a count of 0 adds no line.
        if (line.count > 0) {
            counts << QString::fromLatin1(line.templateText)
                          .arg(line.count)
                          .arg(QString::fromLatin1(line.count == 1 ? line.one : line.many));
        }
    }
    ImportSummary summary;
    summary.counts = counts.join(QLatin1Char('\n'));
    if (!result.errors.empty()) {
        summary.errors = QStringLiteral("The following errors were detected while importing:\n");
        for (const std::string &error : result.errors)
            summary.errors
                += QStringLiteral(" - ") + QString::fromStdString(error) + QLatin1Char('\n');
        // Drops the line break that the loop put after the last error.
        summary.errors.chop(1);
    }
    return summary;
}

}  // namespace Quarvex
