#pragma once

#include "project/ProjectImport.h"

#include <QString>

namespace Quarvex {

/// The import summary box's texts: the count lines and the error listing (either may be empty).
struct ImportSummary
{
    QString counts;
    QString errors;
};

/// One line per non-zero count, failed datasets first ("2 datasets could not be imported.",
/// "1 dataset has been imported.", ...), then the error listing "The following errors were
/// detected while importing:\n - <error>..." without a final line feed.
ImportSummary importSummary(const ProjectImportResult &result);

}  // namespace Quarvex
