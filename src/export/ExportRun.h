#pragma once

#include "export/ExportOptions.h"

#include <QString>

#include <cstdint>

namespace Quarvex {

class Progress;
class Project;
class ProjectSortFilter;

namespace Export {

/// The outcome of one export run.
struct ExportResult
{
    /// False when the run did not start (options, folder), the format does not suit the chosen
    /// datasets, or a data list or the options file could not be written.
    bool success = false;
    bool canceled = false;
    /// Rows of "data_list.txt"; with splits, the distinct rows of the first split.
    int32_t exportedCount = 0;
    /// Frames left out because they hold no annotation.
    int32_t unlabelledImageCount = 0;
    /// Items whose files could not be written.
    int32_t failedCount = 0;
    /// The pre-processing script's error; the run stopped there.
    QString scriptError;
};

/// Exports the chosen datasets of the project into the options' output folder: per item an
/// image file, a label file or both, the data lists, "export_options.xml" and, with a script,
/// "export_script.py". Nothing is written outside the folder and every file is replaced
/// atomically. Works on the calling thread (any thread that may read the project while it runs);
/// `progress` (may be null) gets five steps per dataset, and its cancel stops the run after the
/// current step with the data lists of what was written. `sortFilter` supplies the database
/// view's visible and selected datasets and may be null for the other selections.
ExportResult exportData(const Project &project, const ProjectSortFilter *sortFilter,
                        const ExportOptions &options, Progress *progress);

}  // namespace Export
}  // namespace Quarvex
