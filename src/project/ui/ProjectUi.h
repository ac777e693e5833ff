#pragma once

#include "project/GeometricAnnotationKind.h"
#include "project/ProjectImport.h"

#include <QIcon>
#include <QString>

class QWidget;

namespace Quarvex {

class DataDescriptor;
struct DataSetFiles;
class Project;

namespace UI {

/// The modal import summary ("Data Import"); shows nothing when there is nothing to report.
void showImportInfo(const ProjectImportResult &result, QWidget *parent);

/// Hands the dataset to the host application set in the application settings: writes a new
/// workspace file and starts the host detached with it; problems are reported in error boxes.
void openInHalvard(const Project &project, const DataDescriptor &descriptor, bool saveLabels,
                   const QString &experimentLabelsPath);

/// Saves the current dataset and loads `descriptor` behind a frameless progress dialog; a failed
/// load (not a cancelled one) is shown in an error box "Load Dataset". Files read ahead are
/// taken where they still match the record. With `showAfterMs` above 0 the dialog comes only
/// once the switch has lasted that long (ProgressDialog::showWhileGuiThreadWorks()).
void switchDataSetWithProgress(Project &project, DataDescriptor &descriptor, QWidget *parent,
                               DataSetFiles *readAhead = nullptr, int showAfterMs = 0);

}  // namespace UI

/// The icon of an annotation kind (landmark, box, line); empty for any other value.
QIcon geometricAnnotationKindIcon(GeometricAnnotationKind kind);

}  // namespace Quarvex
