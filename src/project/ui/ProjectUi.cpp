/*
 * Holds the project's user interface helpers that need no widget class of their own: the summary
 * box after an import, the hand-over of a dataset to an external program, the dataset switch
 * behind a progress dialog and the icons of the annotation kinds. The functions are independent of
 * each other and keep no state between calls. The work itself is done by the project code they
 * call; here its outcome is turned into boxes, log entries or a process start.
 */
#include "project/ui/ProjectUi.h"

#include "VindraResources.h"
#include "common/VindraSettings.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "project/HalvardWorkspace.h"
#include "project/ImportSummary.h"
#include "project/Project.h"
#include "project/ProjectDataSetLoading.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

namespace Quarvex {

namespace UI {

void showImportInfo(const ProjectImportResult &result, QWidget *parent)
{
    const ImportSummary summary = importSummary(result);
    if (summary.counts.isEmpty() && summary.errors.isEmpty())
        return;
    QMessageBox box(parent);
    box.setWindowTitle(QCoreApplication::translate("UI", "Data Import"));
    box.setIcon(summary.errors.isEmpty() ? QMessageBox::NoIcon : QMessageBox::Warning);
    // The counts take the main text and the errors go below them as informative text; without
    // counts the errors become the main text, uncut and with no details part.
    if (!summary.counts.isEmpty()) {
        box.setText(summary.counts);
        // The errors are shown, not only behind "Show Details...": a long list is cut there.
        constexpr int kShownLines = 9;  // the heading and eight errors
        const QStringList lines = summary.errors.split(QLatin1Char('\n'));
        // With a heading and 20 errors there are 21 lines: the first 9 are shown, followed by "...
        // and 12 more", and the details hold all 21.
        if (lines.size() <= kShownLines) {
            box.setInformativeText(summary.errors);
        } else if (!summary.errors.isEmpty()) {
            // The arg() call binds to the translated string alone, not to the joined lines, so a
            // "%1" inside an error message is left as it is.
            box.setInformativeText(
                lines.mid(0, kShownLines).join(QLatin1Char('\n'))
                + QCoreApplication::translate("UI", "\n... and %1 more (Show Details...)")
                      .arg(lines.size() - kShownLines));
            box.setDetailedText(summary.errors);
        }
    } else {
        box.setText(summary.errors);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void openInHalvard(const Project &project, const DataDescriptor &descriptor, bool saveLabels,
                   const QString &experimentLabelsPath)
{
    QString host;
    {
        // The settings object lives only in this block, so it is gone before an error box opens or
        // the host is started.
        VindraSettings settings;
        host = QString::fromStdString(settings.quarvexHalvardPath);
    }
    const QString title = QStringLiteral("Quarvex Halvard");
    if (host.isEmpty()) {
        showError(title,
                  QStringLiteral("The path of the Quarvex Halvard has not been set.\nPlease "
                                 "configure it in the Application settings."),
                  nullptr);
        return;
    }
    const QFileInfo hostFile(host);
    // A directory exists too, hence the additional isFile() test.
    if (!hostFile.exists() || !hostFile.isFile()) {
        showError(title,
                  QStringLiteral("The path '") + host
                      + QStringLiteral("' is not a valid Quarvex Halvard executable.\nPlease "
                                       "configure it in the Application settings."),
                  nullptr);
        return;
    }
    QVX_LOG_INFO("Vindra.Utils", "Opening the Quarvex Halvard:{}", host.toStdString());

    const Properties workspace
        = buildHalvardWorkspace(project, descriptor, saveLabels, experimentLabelsPath);
    // The workspace must be written before the host starts, because its path is all the host is
    // given.
    const std::optional<QString> file = writeHalvardWorkspace(workspace);
    if (!file) {
        QVX_LOG_ERROR("Vindra.Utils", "Could not save workspace");
        return;
    }
    // The path travels as one element of the argument list, so spaces in it need no quoting, and
    // the detached process can outlive this one.
    QProcess::startDetached(host, {*file});
}

void switchDataSetWithProgress(Project &project, DataDescriptor &descriptor, QWidget *parent,
                               DataSetFiles *readAhead, int showAfterMs)
{
    // Saving and loading change the project's current dataset, which belongs to this thread:
    // they run here behind the dialog. Files read ahead on a worker shorten the wait.
    ProgressDialog dialog(getProgressParent(parent), Qt::FramelessWindowHint);
    dialog.showWhileGuiThreadWorks(showAfterMs);
    const auto switched
        = ProjectDataSetLoading::switchDataSet(project, descriptor, &dialog, readAhead);
    // A cancelled switch also comes back as an error; it is filtered out here because the user
    // asked for it and needs no error box.
    if (!switched && switched.error().code != Error::Code::Cancelled)
        showError(QStringLiteral("Load Dataset"), QString::fromStdString(switched.error().message),
                  nullptr);
}

}  // namespace UI

QIcon geometricAnnotationKindIcon(GeometricAnnotationKind kind)
{
    // Stays null for a value outside the three cases, which returns an empty icon before the
    // resources are touched.
    const char *name = nullptr;
    switch (kind) {
    case GeometricAnnotationKind::Landmark:
        name = "LandmarksAction.png";
        break;
    case GeometricAnnotationKind::BoundingBox:
        name = "BoundingBoxesAction.png";
        break;
    case GeometricAnnotationKind::LineMeasurement:
        name = "LineMeasurement.png";
        break;
    }
    if (!name)
        return {};
    Resources::init();
    return QtHelpers::generateMultiSizeIcon(name);
}

}  // namespace Quarvex
