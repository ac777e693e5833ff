#include "export/ExportRunState.h"

#include <Quarvex/Data/SharedImageSet.h>

namespace Quarvex::Export::detail {

QString runPreProcessingScript(const ExportOptions &, std::unique_ptr<SharedImageSet> &, Label &)
{
    // Scripts run in the platform's Python interpreter, which this build does not provide
    // (Utils::g_pythonInterpreter stays null): the export stops with that reason instead of
    // writing data the script was meant to process.
    return QStringLiteral("Python support is not available.");
}

}  // namespace Quarvex::Export::detail
