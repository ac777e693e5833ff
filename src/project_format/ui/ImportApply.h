#pragma once

#include "project_format/ImportChoice.h"

class QWidget;

namespace Quarvex {

class Project;

namespace Import {

/// Carries out the import dialog's choice: files through the project's import with the summary
/// box, another project through importOtherProjectDatasets; a cancellation does nothing.
void applyToProject(Project &project, const ImportChoice &choice, QWidget *parent);

/// Opens the other project read-only while holding its "lock" file, shows what a merge would
/// do, asks to proceed, merges and reports. Every failure ends in an error box "Import Project".
void importOtherProjectDatasets(Project &project, const ImportProject &choice, QWidget *parent);

}  // namespace Import
}  // namespace Quarvex
