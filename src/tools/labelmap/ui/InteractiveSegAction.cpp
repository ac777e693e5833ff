/*
 * Extends the brush page with the controls of the segmentation run and turns the logic's state
 * into what they show. Clicks go to InteractiveSegmentationLogic; it announces changes through
 * signalRunStateChanged, and showRunState then copies the whole run state into the button, the bar
 * and the accept button. The only state kept here is whether the warning is already on show.
 * Import and export work on a file in the background, behind a dialog, and start only while the
 * logic is idle. ui() has to run before showRunState(), as it creates the widgets written there.
 */
#include "tools/labelmap/ui/InteractiveSegAction.h"

#include "common/WorkerWait.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "io/LabelMapLoading.h"
#include "io/QvfStorage.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/LabelSelector.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

QString segChunkStyle(const char *variable)
{
    // The rule covers only the filled part of the bar. The variable is resolved on each call, so
    // the sheet holds the colour that was valid at that moment.
    return QString("QProgressBar::chunk { color: #ffffff; background-color: %1; }")
        .arg(UI::resolveStyleSheetVariable(variable));
}

/// The application's progress bars are thin lines; this one says the run's state in words
/// ("Completed", "Need background seeds"), so it is as tall as a line of its text.
QString withTextRoom(const QProgressBar &bar, const QString &style)
{
    // One arg() fills both markers, because it replaces every occurrence of the lowest-numbered
    // one: a font height of 14 gives a minimum and maximum of 16px. The extra style is appended
    // afterwards, so a percent sign in it is left alone.
    return QString("QProgressBar { min-height: %1px; max-height: %1px; }")
               .arg(bar.fontMetrics().height() + 2)
           + style;
}

}  // namespace

InteractiveSegAction::InteractiveSegAction()
    : BrushAction(InteractiveSegmentationLogic::identity(), [](const ToolContext &context) {
        // The base gets a factory instead of a finished logic, and the concrete type is settled
        // here. segmentationLogic() relies on this choice.
        return std::make_unique<InteractiveSegmentationLogic>(context);
    })
{
    // Works in the constructor body because the base constructor has finished by then and
    // brushLogic() can be asked for the logic.
    segmentationLogic().setAcceptQuestion([] {
        // Asked while the tool stops; the result is then written into the loaded label map, or
        // dropped: a server's changes wait until then.
        const QuestionMidOperation asking;
        // Any answer but Yes counts as a refusal, so closing the box with Escape drops the result
        // as well.
        return QMessageBox::question(
                   nullptr, "Interactive Segmentation",
                   "The result of the interactive segmentation has not been accepted and will be "
                   "discarded. Would you like to accept the result?",
                   QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    });
}

InteractiveSegAction::~InteractiveSegAction() = default;

InteractiveSegmentationLogic &InteractiveSegAction::segmentationLogic() const
{
    // The cast is not checked at run time. It holds because the constructor's factory makes an
    // InteractiveSegmentationLogic; a factory for another type would make it undefined behaviour.
    return static_cast<InteractiveSegmentationLogic &>(brushLogic());
}

QWidget *InteractiveSegAction::ui(QWidget *parent)
{
    // The base page comes first: its layout, its label selector and its brush settings are all
    // used further down.
    QWidget *page = BrushAction::ui(parent);
    auto *group = new QGroupBox("Interactive Segmentation", page);
    group->setObjectName("InteractiveSegmentationGroup");
    auto *layout = new QVBoxLayout(group);
    auto *checks = new QHBoxLayout();
    m_autoRun = new QCheckBox("Auto-Run Segmentation", group);
    m_smoothing = new QCheckBox("Smoothing", group);
    m_autoRun->setObjectName("AutoRunBox");
    m_smoothing->setObjectName("SegmentationSmoothingBox");
    checks->addWidget(m_autoRun);
    checks->addWidget(m_smoothing);
    layout->addLayout(checks);
    m_run = new QPushButton("Run Segmentation", group);
    m_run->setObjectName("RunSegmentationButton");
    m_run->setCheckable(true);
    m_progress = new QProgressBar(group);
    m_progress->setObjectName("SegmentationProgress");
    // Gives the bar its text height before any run; the Plain look later keeps whatever sheet is
    // set, so this one stays until a coloured look replaces it.
    m_progress->setStyleSheet(withTextRoom(*m_progress, {}));
    m_accept = new QPushButton("Accept Result", group);
    m_accept->setObjectName("AcceptResultButton");
    for (QWidget *w : std::initializer_list<QWidget *>{m_run, m_progress, m_accept})
        layout->addWidget(w);
    // Puts the group just before the last item of the page: with four items the index is 3, and
    // the former fourth item stays at the end. If the page has no vertical box layout the cast
    // gives null and the group is not placed in it.
    if (auto *pageLayout = qobject_cast<QVBoxLayout *>(page->layout()))
        pageLayout->insertWidget(pageLayout->count() - 1, group);

    labelSelector()->addCustomContextMenuAction("Import Selected Label",
                                                [this] { customImportAction(); });
    labelSelector()->addCustomContextMenuAction("Export Selected Label",
                                                [this] { customExportAction(); });

    InteractiveSegmentationLogic &l = segmentationLogic();
    UI::bind(m_autoRun, l.settings().autoRun);
    UI::bind(m_smoothing, l.settings().smoothing);
    // The group is the context object, so the connection ends with the page's widgets and not with
    // the action.
    QObject::connect(m_run, &QPushButton::clicked, group,
                     [this] { segmentationLogic().runClicked(); });
    QObject::connect(m_accept, &QPushButton::clicked, group,
                     [this] { segmentationLogic().acceptSegmentation(); });
    UI::follow(brushSettings(), l.signalRunStateChanged, [this] { showRunState(); });
    // The signal tells only of later changes, so the new widgets are filled once from the current
    // state.
    showRunState();
    return page;
}

void InteractiveSegAction::showRunState()
{
    using Look = InteractiveSegmentationLogic::RunState::Look;
    const InteractiveSegmentationLogic::RunState &run = segmentationLogic().runState();
    // A click toggles the checkable button by itself; this line sets it back to what the logic
    // says. setChecked() does not emit clicked, so it cannot start or stop a run.
    m_run->setChecked(run.running);
    m_accept->setEnabled(run.acceptable);
    m_progress->setFormat(run.format);
    // The range goes before the value, since QProgressBar ignores a value outside its range: with
    // an old maximum of 10, a step of 50 out of 100 would be lost. A maximum of 0 makes the bar a
    // busy indicator.
    m_progress->setRange(0, run.maximum);
    m_progress->setValue(run.value);
    QString sheet;
    switch (run.look) {
    case Look::Plain:
        // Plain sets no colours of its own: it takes the present sheet again, so the bar keeps the
        // colours of the look before it.
        sheet = m_progress->styleSheet();
        break;
    case Look::Running:
        sheet = withTextRoom(*m_progress, segChunkStyle("blue"));
        break;
    case Look::Completed:
        sheet = withTextRoom(*m_progress, segChunkStyle("green"));
        break;
    case Look::Warning:
        // Colours the whole bar and not just its chunk, so the warning can be seen even when the
        // value is 0.
        sheet = withTextRoom(*m_progress,
                             QString("QProgressBar { color: #000000; background-color: %1; }")
                                 .arg(UI::resolveStyleSheetVariable("yellow")));
        break;
    }
    // Every progress step comes here.
    UI::setStyleSheetIfChanged(*m_progress, sheet);
    // The warning says why a seed did nothing: as it appears, the page scrolls to it, wherever
    // the user had scrolled, so that it is read.
    const bool warning = run.look == Look::Warning;
    // Scrolls only on the change into the warning. For the looks Warning, Warning, Running,
    // Warning it scrolls at the first and the fourth; without the flag each update would pull the
    // page back while the user scrolls.
    if (warning && !m_warningShown)
        UI::scrollIntoView(m_progress);
    m_warningShown = warning;
}

void InteractiveSegAction::customExportAction()
{
    // A run in progress, no data set or no label-map layer ends the export silently, before a file
    // name is asked for.
    if (!segmentationLogic().idle() || !dataSet || !dataSet->pixelwise())
        return;
    const QString path = QtHelpers::getSaveFilename(
        labelSelector(), "importSelectedLabel", "Export selected Labels", "Quarvex File (*.qvf)");
    if (path.isEmpty())
        return;
    // The mask is made before the worker starts and is owned here, so the worker only reads it.
    // Null means there is nothing to export, and no message is shown.
    const std::unique_ptr<SharedImageSet> mask = segmentationLogic().selectedLabelMask();
    if (!mask)
        return;
    // Starts as false, so anything short of a reported success leads to the error message. The
    // worker's function captures it by reference, which relies on runInBackground() returning only
    // after the work is done.
    bool saved = false;
    // The file is written on a worker; the frameless dialog on the page shows its progress.
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            saved = IO::saveSharedImageSetToQvf(*mask, path, true, &progress);
        },
        page(), Qt::FramelessWindowHint);
    if (!saved)
        QMessageBox::critical(brushSettings(), "Export failed",
                              "The labelmap could not be exported to the given path. Please "
                              "check that the path exists and is writable");
}

void InteractiveSegAction::customImportAction()
{
    if (!segmentationLogic().idle() || !dataSet)
        return;
    // Built once, on the first import. The result starts with "All supported files (*.mhd *.nii
    // *.nii.gz *.nrrd *.qvf)", followed by one entry per table row such as "NIFTI Images (*.nii
    // *.nii.gz)"; two semicolons separate the entries, as Qt's file dialogs expect. A new format
    // needs only a new row.
    static const QString filters = [] {
        const std::vector<std::pair<QString, QStringList>> table
            = {{"MHD Images", {"mhd"}},
               {"NIFTI Images", {"nii", "nii.gz"}},
               {"NRRD Images", {"nrrd"}},
               {"Quarvex Files", {"qvf"}}};
        QStringList all, entries;
        for (const auto &[name, extensions] : table) {
            QStringList patterns;
            for (const QString &e : extensions)
                patterns << "*." + e;
            all << patterns;
            entries << QString("%1 (%2)").arg(name, patterns.join(' '));
        }
        entries.prepend(QString("All supported files (%1)").arg(all.join(' ')));
        return entries.join(";;");
    }();
    const QString path = QtHelpers::getOpenFilename(labelSelector(), "importSelectedLabel",
                                                    "Import selected Labels", filters);
    if (path.isEmpty())
        return;
    // The file is read and fitted to the image on a worker; the frameless dialog on the page
    // shows its progress.
    Utils::Expected<std::unique_ptr<SharedImageSet>> loaded
        = Utils::makeUnexpected(std::string("not read"));
    // The placeholder error above stands until the worker assigns its result, so a read that
    // delivers nothing is reported as a failure.
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            loaded = IO::loadLabelMapFromPath(path, dataSet->image(), &progress);
        },
        page(), Qt::FramelessWindowHint);
    // The first check is old by now: a file dialog and a background read have passed since. If the
    // logic is busy or the data set is gone, the loaded map is dropped, and a read error is not
    // shown either.
    if (!segmentationLogic().idle() || !dataSet)
        return;
    if (!loaded) {
        UI::showError("Import Label Map",
                      "Could not load background seeds from " + path + ": "
                          + QString::fromStdString(loaded.error()),
                      labelSelector());
        return;
    }
    // Read before the import is applied, and used only to choose the title of the error message;
    // applyImported() gets no hint from here about seeds or label.
    const auto *active = labelSelector() ? labelSelector()->activeLabel(true) : nullptr;
    const bool seeds = active && active->value == InteractiveSegmentationLogic::kBackground;
    // The first star opens the Expected, which the check above allows, and the second the pointer
    // in it. The map stays owned by this function and is freed on return.
    if (const auto applied = segmentationLogic().applyImported(**loaded, path); !applied)
        UI::showError(seeds ? "Import Background Seeds" : "Import Label Map",
                      QString::fromStdString(applied.error().message), page());
}

namespace {
const AnnotationActionHelpers::ProvideTool<InteractiveSegAction>
    g_interactive(InteractiveSegmentationLogic::identity());
}  // namespace

}  // namespace Quarvex
