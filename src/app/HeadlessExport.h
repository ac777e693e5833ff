#pragma once

#include "app/Args.h"
#include "export/ExportRun.h"

#include <Quarvex/Core/Error.h>

#include <QString>

#include <iosfwd>
#include <optional>

namespace Quarvex::Vindra {

/// Exports a local project without any window: takes the project's lock (refused while another
/// instance holds it), opens the project read-only, takes the options from `configFile` or from
/// the export page's stored state, replaces their output folder by `outputFolder` (created when
/// missing), rebuilds the database page's stored filter when the options export the datasets
/// visible there, and runs the export without progress. The lock is removed at the end only
/// when this call created it. Runs on the calling thread.
Utils::Expected<Export::ExportResult, Error>
exportProject(const QString &projectPath, const std::optional<QString> &configFile,
              const std::optional<QString> &outputFolder);

/// The `export` command: runs exportProject, prints "Successfully exported N datasets" to `out`
/// when the export succeeded, and answers the exit code: 0 for a clean export, 1 when it could
/// not run, did not succeed, the script failed or an item could not be written.
int runExportCommand(const Args::ExportCommand &command, std::ostream &out);

}  // namespace Quarvex::Vindra
