#include "ShellFixture.h"
#include "ShownInWindow.h"
#include "common/VindraSettings.h"
#include "common/ui/AutoStretchImage.h"
#include "common/ui/ElidedLabel.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "experiments/ui/ExperimentsView.h"
#include "io/ImageLoading.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/DataSetOpener.h"
#include "project/ui/Gallery.h"
#include "project/ui/ProjectUi.h"
#include "settings/ui/LayersEditor.h"
#include "settings/ui/ProjectWidget.h"
#include "support/Controls.h"
#include "support/GatedReads.h"
#include "tools/framework/AnnotationAction.h"
#include "tools/framework/AnnotationPanelController.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/annotation/ui/DatasetStrip.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Core/Settings.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/FileSizeLimit.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace Quarvex::Testing {
namespace {

using MainViewTest = ShellTest;

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Sets the label map's voxel (1, 1, 0) of the loaded dataset to `value`, as a brush stroke
/// leaves it: an edit the next save writes.
void paintVoxel(DataSet &dataSet, uint8_t value)
{
    dataSet.pixelwise()->labelMap()->mem()->as<uint8_t>()->at(1, 1, 0) = value;
    dataSet.pixelwise()->incrementDataTimestamp();
    dataSet.pixelwise()->refreshFlagsByHistogram(0);
}

/// On the settings dialog's project page: deletes the first layer's Lesion label (the second
/// row), answers Yes to the summary of changes and accepts the dialog.
void deleteLesionAndAccept(QWidget *dialog, ProjectWidget *page)
{
    LayersEditor *editor = control<LayersEditor>(page, "PixelwiseLayersEditor");
    editor->selectLayer(0);
    control<QTableView>(editor, "TypesView")
        ->setCurrentIndex(editor->currentTypeModel()->index(1, 2));
    editor->deleteCurrentType();
    ModalResponder::instance()->pressButton("The following changes will be applied", "&Yes");
    dialog->findChild<QPushButton *>("Accept")->click();
}

/// The main window with a gate that holds dataset reads.
class MainViewOpeningTest : public ShellTest
{
protected:
    GatedReads m_gate;
};

TEST_F(MainViewOpeningTest, TheGalleryOpensADatasetWhileTheWindowKeepsResponding)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    std::vector<const DataDescriptor *> loaded;
    SignalReceiver receiver;
    project.signalDataSetLoaded.connect(
        &receiver, [&loaded](DataSet &d) { loaded.push_back(&d.descriptor()); });
    DataDescriptor &wanted = *shownDatasets(view)[1];
    m_gate.hold(wanted);
    const auto release = qScopeGuard([this] { m_gate.open(); });  // before the window goes

    // Return on the selected tile, as a user opens it.
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));
    ASSERT_TRUE(clickTile(view, wanted));
    QWidget *section = control<DatabaseView::Gallery>(view, "Gallery")->galleries().front();
    section->setFocus();
    QTest::keyClick(section, Qt::Key_Return);
    EXPECT_EQ(project.currentDataSet(), nullptr);
    const DataSetOpener &opener = *control<AnnotationView>(view, "Annotation")->dataSetOpener();
    EXPECT_EQ(opener.pending(), wanted.identifier());
    ASSERT_NE(opener.progressDialog(), nullptr) << "the gallery's choice shows its progress";
    EXPECT_EQ(opener.progressDialog()->shownState().title,
              QStringLiteral("Loading %1...").arg(wanted.name()));

    // The image is being decoded and the loop runs: a queued call gets through, nothing is
    // shown yet, and the gallery is still the page.
    m_gate.waitForARead();
    bool ranDuringTheRead = false;
    QMetaObject::invokeMethod(
        &view, [&] { ranDuringTheRead = project.currentDataSet() == nullptr; },
        Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ranDuringTheRead);
    EXPECT_EQ(shownPage(view), MainView::DatabasePage);
    // Return again meanwhile: the read goes on, and the volume is not read a second time.
    QTest::keyClick(section, Qt::Key_Return);

    m_gate.open();
    waitForOpening(view);
    EXPECT_FALSE(m_gate.readOnGuiThread());
    EXPECT_EQ(m_gate.arrived(), 1);
    EXPECT_EQ(loaded, std::vector<const DataDescriptor *>{&wanted});
    EXPECT_EQ(shownPage(view), MainView::AnnotationPage);
    EXPECT_EQ(opener.progressDialog(), nullptr);
    EXPECT_EQ(control<QLabel>(view, "ImageName")->text(), wanted.name());

    // Opening the loaded dataset again shows it as it is: nothing is read or loaded.
    view.switchToGallery();
    control<DatabaseView>(view, "Database")->openDataSet(wanted);
    EXPECT_EQ(shownPage(view), MainView::AnnotationPage);
    EXPECT_TRUE(opener.pending().isEmpty());
    EXPECT_EQ(loaded.size(), 1u);
}

TEST_F(MainViewOpeningTest, ALaterChoiceWinsAndCancelKeepsTheLoadedDataset)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    const auto records = shownDatasets(view);
    std::vector<const DataDescriptor *> loaded;
    SignalReceiver receiver;
    project.signalDataSetLoaded.connect(
        &receiver, [&loaded](DataSet &d) { loaded.push_back(&d.descriptor()); });
    const DataSetOpener &opener = *control<AnnotationView>(view, "Annotation")->dataSetOpener();

    // The first choice is held in its decode when the second comes: only the second opens.
    m_gate.hold(*records[0]);
    const auto release = qScopeGuard([this] { m_gate.open(); });  // before the window goes
    control<DatabaseView>(view, "Database")->openDataSet(*records[0]);
    m_gate.waitForARead();
    control<DatabaseView>(view, "Database")->openDataSet(*records[2]);
    EXPECT_EQ(opener.pending(), records[2]->identifier());
    m_gate.open();
    waitForOpening(view);
    EXPECT_EQ(loaded, std::vector<const DataDescriptor *>{records[2]});

    // Cancel in the progress dialog: nothing opens, the loaded dataset stays.
    control<DatabaseView>(view, "Database")->openDataSet(*records[1]);
    ASSERT_NE(opener.progressDialog(), nullptr);
    opener.progressDialog()->reject();
    waitForOpening(view);
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(&project.currentDataSet()->descriptor(), records[2]);

    // The strip's choice replaces the gallery's, and a load made directly drops both.
    control<DatabaseView>(view, "Database")->openDataSet(*records[1]);
    control<AnnotationView>(view, "Annotation")->openDataSet(*records[0]);
    EXPECT_EQ(opener.progressDialog(), nullptr) << "the strip keeps the views instead";
    ASSERT_TRUE(project.loadDataSet(*records[1], nullptr));
    EXPECT_TRUE(opener.pending().isEmpty());
    waitForOpening(view);
    QCoreApplication::processEvents();
    EXPECT_EQ(&project.currentDataSet()->descriptor(), records[1]);
}

TEST_F(MainViewOpeningTest, ADatasetThatCannotBeReadIsReported)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    const auto records = shownDatasets(view);
    // Its file is gone; the read of another throws (nothing may escape the reading thread).
    const QString image = QString::fromStdString(records[0]->absoluteDataSourcePath().path());
    ASSERT_TRUE(QFile::remove(image)) << image.toStdString();
    m_gate.hold(*records[2]);
    m_gate.failWith("std::bad_alloc");
    m_gate.open();

    for (DataDescriptor *broken : {records[0], records[2]}) {
        SCOPED_TRACE(broken->name().toStdString());
        ASSERT_TRUE(project.loadDataSet(*records[1], nullptr));
        LogCapture log;
        control<DatabaseView>(view, "Database")->openDataSet(*broken);
        waitForOpening(view);
        const auto entries = log.entries();
        const auto logged = [&entries](const char *text) {
            return std::any_of(entries.begin(), entries.end(), [text](const Log::Entry &entry) {
                return entry.text.find(text) != std::string::npos;
            });
        };
        EXPECT_TRUE(logged("could not be loaded")) << "no message shown";
        EXPECT_TRUE(logged("Could not read")) << "the reader's reason is not kept";
        EXPECT_EQ(project.currentDataSet(), nullptr);
    }
}

// The pages of a large project take a while to build. Meanwhile a frameless "Loading project..."
// window is on screen: held at a gate while the first page is built, it shows step 1 of 3 (the
// form is built); it goes on to the pages' step and the last, and is gone with the construction.
TEST_F(MainViewTest, ALoadingWindowCountsTheStepsWhileThePagesAreBuilt)
{
    ProjectHelpers::OpenedLocalProject opened = ProjectHelpers::openLocalProject(
        m_folder, ProjectHelpers::readRootProperties(m_folder), false);
    struct AtGate
    {
        bool reached = false;
        bool visible = false;
        bool frameless = false;
        QString parent;
        QString text;
        int step = -1;
        int steps = -1;
        std::vector<int> later;  // the steps shown after the gate
    } atGate;
    QPointer<ProgressDialog> loading;
    std::vector<ShellPageEntry> pages = builtinPages();
    pages.front().create = [build = pages.front().create, &atGate,
                            &loading](const ShellPageContext &context) {
        atGate.reached = true;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<ProgressDialog *>(window);
                dialog && dialog->isVisible())
                loading = dialog;
        if (loading) {
            atGate.visible = true;
            atGate.frameless = loading->windowFlags().testFlag(Qt::FramelessWindowHint);
            atGate.parent = loading->parentWidget() ? loading->parentWidget()->objectName() : "";
            atGate.text = control<QLabel>(loading.data(), "ProgressTitle")->text();
            atGate.step = loading->findChild<QProgressBar *>()->value();
            atGate.steps = loading->findChild<QProgressBar *>()->maximum();
            QObject::connect(loading, &ProgressDialog::taskStateChanged,
                             [&atGate](const QString &, const QString &, int current, int) {
                                 atGate.later.push_back(current);
                             });
        }
        return build(context);
    };
    {
        MainView view(
            *opened.project, [] {}, [] { return true; }, std::move(pages));
        ASSERT_TRUE(atGate.reached);
        EXPECT_TRUE(atGate.visible) << "no loading window while the pages are built";
        EXPECT_TRUE(atGate.frameless);
        EXPECT_EQ(atGate.parent, QStringLiteral("Main"));
        EXPECT_EQ(atGate.text, QStringLiteral("Loading project..."));
        EXPECT_EQ(atGate.step, 1);
        EXPECT_EQ(atGate.steps, 3);
        EXPECT_EQ(atGate.later, (std::vector<int>{2, 3}));
        // Released: the window is built and the loading window gone.
        EXPECT_TRUE(loading.isNull());
        for (QWidget *window : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<ProgressDialog *>(window) && window->isVisible());
    }
}

TEST_F(MainViewTest, OpeningADatasetShowsTheAnnotationPageWithItsName)
{
    auto application = open();
    MainView &view = *application->mainView();
    auto *switchToLibrary = control<QPushButton>(view, "SwitchToLibrary");
    auto *projectName = control<QLabel>(view, "ProjectName");
    auto *imageName = control<QLabel>(view, "ImageName");
    auto *readOnlyLabel = control<QLabel>(view, "ReadOnlyLabel");
    auto *switchToExperiments = control<QPushButton>(view, "SwitchToExperiments");
    auto *switchToDetail = control<QPushButton>(view, "SwitchToDetail");
    EXPECT_EQ(shownPage(view), MainView::DatabasePage);
    EXPECT_TRUE(switchToLibrary->isChecked());
    EXPECT_EQ(projectName->text(), QStringLiteral("Sample project"));
    EXPECT_EQ(projectName->toolTip(), m_folder);
    EXPECT_TRUE(imageName->isHidden());
    EXPECT_TRUE(readOnlyLabel->isHidden());
    EXPECT_TRUE(switchToExperiments->isHidden()) << "experiments are off in the settings";
    ASSERT_EQ(shownDatasets(view).size(), 3u);

    DataDescriptor &chosen = *shownDatasets(view)[1];
    control<DatabaseView>(view, "Database")->openDataSet(chosen);
    waitForOpening(view);
    ASSERT_NE(application->project()->currentDataSet(), nullptr);
    const QString name = application->project()->currentDataSet()->descriptor().name();
    EXPECT_EQ(name, chosen.name());
    EXPECT_EQ(shownPage(view), MainView::AnnotationPage);
    EXPECT_TRUE(switchToDetail->isChecked());
    EXPECT_EQ(imageName->text(), name);
    EXPECT_FALSE(imageName->isHidden());
    EXPECT_EQ(application->window()->windowTitle(), QStringLiteral("Quarvex Vindra - ") + name);

    view.switchToGallery();
    EXPECT_EQ(shownPage(view), MainView::DatabasePage);
    EXPECT_TRUE(imageName->isHidden());
    view.switchToEditor();
    EXPECT_FALSE(imageName->isHidden());

    application->project()->unloadCurrentDataSet();
    EXPECT_EQ(application->window()->windowTitle(), QStringLiteral("Quarvex Vindra"));
    EXPECT_TRUE(imageName->isHidden());

    for (const int ignored : {4, -1})
        application->switchToTab(ignored);
    EXPECT_EQ(shownPage(view), MainView::AnnotationPage);
    application->switchToTab(0);
    EXPECT_EQ(shownPage(view), MainView::DatabasePage);
}

TEST_F(MainViewTest, LeavingTheAnnotationPageStopsTheToolAndComingBackStartsIt)
{
    auto application = open();
    MainView &view = *application->mainView();
    const auto *panel = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->panel(), nullptr);
    const AnnotationPanelController &tools = panel->panel()->controller();

    // A project without a loaded dataset switches pages without touching the tools.
    view.switchToEditor();
    EXPECT_EQ(tools.currentAction() ? tools.currentAction()->active : false, false);

    control<DatabaseView>(view, "Database")->openDataSet(*shownDatasets(view)[0]);
    waitForOpening(view);
    ASSERT_NE(tools.currentAction(), nullptr) << "the product registers its tools";
    EXPECT_TRUE(tools.currentAction()->active);

    // Every click of the Database button stops the tool, also when that page is shown already.
    view.switchToGallery();
    EXPECT_FALSE(tools.currentAction()->active);
    view.switchToEditor();
    EXPECT_TRUE(tools.currentAction()->active);
    view.switchToGallery();
    control<AnnotationView>(view, "Annotation")->toolPanel()->activateCurrentTool();
    view.switchToGallery();
    EXPECT_FALSE(tools.currentAction()->active);
}

TEST_F(MainViewTest, SavingCollectsEveryFailureInOneText)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    ASSERT_TRUE(project.loadDataSet(*project.descriptors().front(), nullptr));
    EXPECT_TRUE(view.saveProject());

    auto readOnly = open(true);
    blockProjectFile();
    const auto failed = view.saveProject();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Error when serializing project to file\n");

    // Ctrl+S (the save button's shortcut) shows the failure in the "Save Project" box.
    QApplication::setActiveWindow(application->window());
    ModalResponder::instance()->accept(QStringLiteral("Errors when saving the project."));
    QTest::keyClick(application->window(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_FALSE(ModalResponder::instance()->seen().empty());
    EXPECT_EQ(ModalResponder::instance()->seen().back().title, QStringLiteral("Save Project"));

    const auto refused = readOnly->mainView()->saveProject();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Project is read-only.");
    EXPECT_FALSE(control<QLabel>(readOnly->mainView(), "ReadOnlyLabel")->isHidden());
    EXPECT_EQ(readOnly->mainView()->findChild<QPushButton *>("AddDataButton"), nullptr);
}

TEST_F(MainViewTest, AFullDiskKeepsTheProjectFileAndTheSaveSaysSo)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    const QString projectFile = m_folder + QStringLiteral("/project.xml");
    ASSERT_TRUE(view.saveProject());
    const QByteArray before = readBytes(projectFile);
    ASSERT_FALSE(before.isEmpty());

    // A small edit of a record, then a save on a disk that is full as soon as any file grows
    // past a tenth of the project file.
    DataDescriptor &record = *project.descriptors()[1];
    ASSERT_TRUE(record.requestCommentsChange(QStringLiteral("reviewed")));
    {
        FileSizeLimit limit(rlim_t(before.size() / 10));
        ASSERT_TRUE(limit.active());
        QApplication::setActiveWindow(application->window());
        ModalResponder::instance()->accept(QStringLiteral("Errors when saving the project."));
        QTest::keyClick(application->window(), Qt::Key_S, Qt::ControlModifier);
    }
    ASSERT_FALSE(ModalResponder::instance()->seen().empty()) << "the save claimed success";
    EXPECT_EQ(ModalResponder::instance()->seen().back().title, QStringLiteral("Save Project"));
    EXPECT_EQ(readBytes(projectFile), before);
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"project.xml"});

    // With room again the edit is saved.
    ASSERT_TRUE(view.saveProject());
    EXPECT_NE(readBytes(projectFile), before);
}

// The save button writes the layers on a worker; when a write fails, the question is asked on
// the window's thread and Retry writes the label map.
TEST_F(MainViewTest, TheSaveButtonWritesTheLayersOnAWorkerAndAsksHere)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    DataDescriptor &record = *project.descriptors().front();
    ASSERT_TRUE(project.loadDataSet(record, nullptr));
    DataSet &dataSet = *project.currentDataSet();
    paintVoxel(dataSet, 1);
    const QString labelPath = record.pixelwise()->dataPath();

    const std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<int> attempts{0};
    std::atomic<bool> writtenHere{false};
    AtomicFile::setWriteHookForTesting([&](const std::string &target, size_t written, size_t) {
        if (target.find("/labels/") == std::string::npos
            || !QString::fromStdString(target).endsWith(QStringLiteral(".qvf")) || written != 0)
            return true;
        if (std::this_thread::get_id() == windowThread)
            writtenHere = true;
        return ++attempts > 1;  // the first attempt fails
    });
    const auto unhook = qScopeGuard([] { AtomicFile::setWriteHookForTesting({}); });
    auto *responder = ModalResponder::instance();
    responder->pressButton(QStringLiteral("The layers could not be saved"),
                           QStringLiteral("Retry"));
    control<QPushButton>(view, "SaveProject")->click();

    EXPECT_FALSE(writtenHere);
    EXPECT_EQ(attempts, 2);
    const auto &seen = responder->seen();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const auto &window) {
                                return window.title == QStringLiteral("Could not save");
                            }),
              1);
    EXPECT_EQ(responder->pendingAnswers(), 0u);
    auto stored = IO::loadSharedImageSetFromPath(labelPath, QString(), nullptr, nullptr);
    ASSERT_TRUE(stored);
    const SharedImage &frame = *stored->get(0);
    EXPECT_EQ(frame.mem()->as<uint8_t>()->at(1, 1, 0), 1);
    EXPECT_TRUE(record.pixelwise()->hasData());
}

// "Discarding the changes will reset all layers to the last saved version!": after the save
// button's failure is answered with Discard or an export, the dataset shows its stored label map
// again, and neither the next save nor the switch to another dataset writes or asks about what
// was given up.
TEST_F(MainViewTest, LayersGivenUpAtTheSaveButtonAreResetToTheStoredVersion)
{
    struct Row
    {
        const char *name;
        const char *answer;
        bool exported;
    };
    const Row rows[] = {{"discard", "Discard", false}, {"export", "Export", true}};
    std::atomic<int> labelWrites{0};
    std::atomic<int> failuresLeft{0};
    AtomicFile::setWriteHookForTesting([&](const std::string &target, size_t written, size_t) {
        if (target.find("/labels/") == std::string::npos
            || !QString::fromStdString(target).endsWith(QStringLiteral(".qvf")) || written != 0)
            return true;
        ++labelWrites;
        return failuresLeft.fetch_sub(1) <= 0;
    });
    const auto unhook = qScopeGuard([] { AtomicFile::setWriteHookForTesting({}); });
    auto *responder = ModalResponder::instance();

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        responder->reset();
        auto application = open();
        MainView &view = *application->mainView();
        Project &project = *application->project();
        DataDescriptor &record = *project.descriptors().front();
        ASSERT_TRUE(project.loadDataSet(record, nullptr));
        DataSet &painted = *project.currentDataSet();
        const int before = painted.pixelwise()->labelMap()->mem()->as<uint8_t>()->at(1, 1, 0);
        ASSERT_NE(before, 7);
        paintVoxel(painted, 7);
        const QString labelPath = record.pixelwise()->dataPath();
        const QByteArray storedBytes = readBytes(labelPath);
        FileDialogAnswers files;
        if (row.exported)
            files.choose(m_folder + QStringLiteral("-given-up.qvf"));

        failuresLeft = 1;
        labelWrites = 0;
        responder->pressButton(QStringLiteral("The layers could not be saved"),
                               QString::fromLatin1(row.answer));
        responder->accept(QStringLiteral("Errors when saving the project."));
        control<QPushButton>(view, "SaveProject")->click();
        EXPECT_EQ(labelWrites, 1);
        EXPECT_EQ(responder->pendingAnswers(), 0u);

        // The same dataset, loaded again from its stored label map.
        const DataSet *shown = project.currentDataSet();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(&shown->descriptor(), &record);
        EXPECT_EQ(shown->pixelwise()->labelMap()->mem()->as<uint8_t>()->at(1, 1, 0), before);

        // Nothing given up is written or asked about later.
        const std::size_t boxes = responder->seen().size();
        EXPECT_TRUE(view.saveProject());
        UI::switchDataSetWithProgress(project, *project.descriptors().back(), &view);
        ASSERT_EQ(&project.currentDataSet()->descriptor(), project.descriptors().back().get());
        EXPECT_EQ(labelWrites, 1);
        EXPECT_EQ(responder->seen().size(), boxes);
        QFile file(labelPath);
        ASSERT_EQ(file.open(QIODevice::ReadOnly), !storedBytes.isEmpty());
        EXPECT_EQ(file.readAll(), storedBytes);
    }
}

TEST_F(MainViewTest, FailureDialogAnswersDiscardRetryOrAnExportFile)
{
    auto application = open();
    MainView &view = *application->mainView();
    auto *responder = ModalResponder::instance();

    responder->pressButton(QStringLiteral("disk full"), QStringLiteral("Discard"));
    EXPECT_EQ(std::get<0>(view.showFailureDialog("disk full")), Project::FailureAction::Discard);

    responder->reject(QStringLiteral("disk full"));  // Escape answers retry
    EXPECT_EQ(std::get<0>(view.showFailureDialog("disk full")), Project::FailureAction::Retry);

    FileDialogAnswers files;
    files.cancel();
    files.choose(QStringLiteral("/tmp/rescued.qvf"));
    responder->pressButton(QStringLiteral("disk full"), QStringLiteral("Export"));
    responder->pressButton(QStringLiteral("disk full"), QStringLiteral("Export"));
    const auto [action, path] = view.showFailureDialog("disk full");
    EXPECT_EQ(action, Project::FailureAction::Export);
    EXPECT_EQ(path, "/tmp/rescued.qvf");
    ASSERT_EQ(files.requests().size(), 2u);
    EXPECT_EQ(files.requests().front().caption, QStringLiteral("Select export file"));
}

TEST_F(MainViewTest, StatePersistsInThePagesBlocks)
{
    auto application = open();
    Properties state("uiSettings");
    state.setParam("lastImportTab", "dicom");
    state.addSubProperties("experiments")->setParam("preferPythonOverWorkspaces", false);
    state.addSubProperties("export")->setParam("outputFolder", "/tmp/exported");
    application->mainView()->configure(&state);

    Properties written("uiSettings");
    application->mainView()->configuration(&written);
    EXPECT_EQ(written.param("lastImportTab", std::string()), "dicom");
    ASSERT_NE(written.subProperties("experiments"), nullptr);
    EXPECT_FALSE(written.subProperties("experiments")->param("preferPythonOverWorkspaces", true));
    EXPECT_NE(written.subProperties("annotation"), nullptr);
    // The export page keeps its options in its own block.
    ASSERT_NE(written.subProperties("export"), nullptr);
    EXPECT_EQ(written.subProperties("export")->param("outputFolder", std::string()),
              "/tmp/exported");

    ASSERT_TRUE(application->serializeToFile());
    const auto reread = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
    ASSERT_NE(reread.uiSettings.subProperties("experiments"), nullptr);
    ASSERT_NE(reread.uiSettings.subProperties("export"), nullptr);
}

TEST_F(MainViewTest, TheExportPageIsBuiltWhenFirstShownAndKeepsItsBlockUntilThen)
{
    auto application = open();
    MainView &view = *application->mainView();
    view.show();
    // The first window comes without the export page.
    EXPECT_EQ(view.findChild<QTableWidget *>(QStringLiteral("projectSummaryWidget")), nullptr);
    EXPECT_EQ(view.findChild<QLineEdit *>(QStringLiteral("lineEditPath")), nullptr);

    // Its block of the project file goes back as it came, also what the page does not know.
    Properties state("uiSettings");
    Properties *stored = state.addSubProperties("export");
    stored->setParam("outputFolder", "/tmp/exported");
    stored->setParam("optionOfALaterVersion", "kept");
    view.configure(&state);
    Properties written("uiSettings");
    view.configuration(&written);
    ASSERT_NE(written.subProperties("export"), nullptr);
    EXPECT_EQ(written.subProperties("export")->param("outputFolder", std::string()),
              "/tmp/exported");
    EXPECT_EQ(written.subProperties("export")->param("optionOfALaterVersion", std::string()),
              "kept");
    EXPECT_EQ(view.findChild<QLineEdit *>(QStringLiteral("lineEditPath")), nullptr);

    // Shown, the page is there with the stored options.
    control<QPushButton>(view, "SwitchToExport")->click();
    QWidget *page = control<QStackedWidget>(view, "FrameStack")->currentWidget();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("Export"));
    auto *path = page->findChild<QLineEdit *>(QStringLiteral("lineEditPath"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text(), QStringLiteral("/tmp/exported"));
    EXPECT_EQ(control<QStackedWidget>(view, "FrameStack")->count(), 4);
    Properties afterShown("uiSettings");
    view.configuration(&afterShown);
    ASSERT_NE(afterShown.subProperties("export"), nullptr);
    EXPECT_EQ(afterShown.subProperties("export")->param("outputFolder", std::string()),
              "/tmp/exported");

    // Back to the gallery and again to the page: the same page.
    view.switchToGallery();
    view.switchToExport();
    EXPECT_EQ(control<QStackedWidget>(view, "FrameStack")->currentWidget(), page);
}

TEST_F(MainViewTest, AToolsPageIsBuiltWhenFirstNeededAndShowsTheStoredSettings)
{
    auto application = open();
    MainView &view = *application->mainView();
    view.show();
    auto *standard = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(standard, nullptr);
    AnnotationPanel &panel = *standard->panel();
    auto *pages = control<QStackedWidget>(panel, "ToolPages");
    auto *chooser = control<QComboBox>(panel, "ToolChooser");
    const auto waitingPages = [&panel, pages] {
        int waiting = 0;
        for (int index = 0; index < pages->count(); ++index)
            waiting += panel.pageWaits(index) ? 1 : 0;
        return waiting;
    };
    // The first window shows the gallery: of the tools' pages only the first one is made.
    ASSERT_GT(pages->count(), 10);
    EXPECT_FALSE(panel.pageWaits(0));
    EXPECT_EQ(waitingPages(), pages->count() - 1);
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("AnnotationActionRefine")), nullptr);

    // A tool's stored settings reach it meanwhile and go back as they came.
    Properties state("uiSettings");
    view.configuration(&state);
    Properties *annotation = state.subProperties("annotation");
    ASSERT_NE(annotation, nullptr);
    Properties *refine = annotation->subProperties("Refine");
    ASSERT_NE(refine, nullptr);
    refine->setParam("removeComponentsSize", 77);
    view.configure(&state);
    Properties written("uiSettings");
    view.configuration(&written);
    ASSERT_NE(written.subProperties("annotation"), nullptr);
    ASSERT_NE(written.subProperties("annotation")->subProperties("Refine"), nullptr);
    EXPECT_EQ(
        PropertiesIO::saveToString(*written.subProperties("annotation")->subProperties("Refine")),
        PropertiesIO::saveToString(*refine));
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("AnnotationActionRefine")), nullptr);

    // Chosen, the tool's page is made at once and shows the stored value; the others wait.
    const int row = chooser->findText(QStringLiteral("Refine"));
    ASSERT_GE(row, 0);
    chooser->setCurrentIndex(row);
    EXPECT_FALSE(panel.pageWaits(pages->currentIndex()));
    EXPECT_EQ(waitingPages(), pages->count() - 2);
    QWidget *page = pages->currentWidget();
    auto *spin = page->findChild<QSpinBox *>(QStringLiteral("SmallComponentsSizeSpinBox"));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 77);

    // Every page is there before the tools get a dataset.
    control<DatabaseView>(view, "Database")->openDataSet(*shownDatasets(view)[0]);
    waitForOpening(view);
    EXPECT_EQ(waitingPages(), 0);
    EXPECT_EQ(pages->currentWidget(), page);
    EXPECT_EQ(spin->value(), 77);
}

TEST_F(MainViewTest, TheWaitingToolPagesAreBuiltAfterTheFirstPaintWhileTheGalleryShows)
{
    auto application = open();
    MainView &view = *application->mainView();
    view.show();
    auto *standard = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(standard, nullptr);
    AnnotationPanel &panel = *standard->panel();
    auto *pages = control<QStackedWidget>(panel, "ToolPages");
    const auto waiting = [&panel, pages] {
        int count = 0;
        for (int index = 0; index < pages->count(); ++index)
            count += panel.pageWaits(index) ? 1 : 0;
        return count;
    };
    ASSERT_GT(waiting(), 0);

    // Nobody chooses a tool or opens a dataset: the event loop alone makes every page, and the
    // gallery stays in front.
    QWidget *gallery = control<QStackedWidget>(view, "FrameStack")->currentWidget();
    processEventsUntil([&] { return waiting() == 0; });
    EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("AnnotationActionRefine")), nullptr);
    EXPECT_EQ(control<QStackedWidget>(view, "FrameStack")->currentWidget(), gallery);
}

TEST_F(MainViewTest, AProjectWithoutAnExportBlockGetsThePagesOwn)
{
    auto application = open();
    MainView &view = *application->mainView();
    // Never shown and never configured, the page still writes its block: the same as once shown.
    Properties written("uiSettings");
    view.configuration(&written);
    ASSERT_NE(written.subProperties("export"), nullptr);
    EXPECT_FALSE(written.subProperties("export")->params().empty());
    EXPECT_EQ(view.findChild<QLineEdit *>(QStringLiteral("lineEditPath")), nullptr);
    control<QPushButton>(view, "SwitchToExport")->click();
    ASSERT_NE(view.findChild<QLineEdit *>(QStringLiteral("lineEditPath")), nullptr);
    Properties afterShown("uiSettings");
    view.configuration(&afterShown);
    ASSERT_NE(afterShown.subProperties("export"), nullptr);
    EXPECT_EQ(PropertiesIO::saveToString(*afterShown.subProperties("export")),
              PropertiesIO::saveToString(*written.subProperties("export")));
}

TEST_F(MainViewTest, TheGallerysFilterListsAskForTheRoomOfTheirLongestEntry)
{
    // With the application's style, as users see it. The window's first size follows the pages'
    // minimum sizes: a list that asks for less than its longest entry (a size kept from before
    // it was filled or styled) gives a window too narrow for the filter row, which then cuts
    // its lists' texts short.
    UI::applyApplicationStyle(*qApp);
    const auto plainStyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    auto application = open();
    MainView &view = *application->mainView();
    QWidget *window = application->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();

    int checked = 0;
    for (const char *name : {"Sort", "GroupComboBox", "AnnotationFilter", "CommentFilter"}) {
        const auto *list
            = control<DatabaseView>(view, "Database")->findChild<QComboBox *>(QLatin1String(name));
        ASSERT_NE(list, nullptr) << name;
        if (!list->isVisible())
            continue;
        ++checked;
        ASSERT_GT(list->count(), 0) << name;
        int widest = 0;
        for (int row = 0; row < list->count(); ++row)
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->itemText(row)));
        EXPECT_GT(list->minimumSizeHint().width(), widest) << name;
        EXPECT_EQ(list->minimumSizeHint().width(), list->sizeHint().width()) << name;
    }
    EXPECT_GE(checked, 2);
    // The window is never narrower than what the pages ask for.
    EXPECT_GE(window->width(),
              control<QStackedWidget>(view, "FrameStack")->minimumSizeHint().width());
}

TEST_F(MainViewTest, TheFirstWindowIsShownAtTheSizeItKeeps)
{
    // With the application's style. The window manager places a window by the size it has when
    // it is shown: a window that grows afterwards (its pages' minimum sizes settling late)
    // stands off-centre and is resized before the user's eyes.
    UI::applyApplicationStyle(*qApp);
    const auto plainStyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    QSize shown;
    UI::LambdaFilter filter(nullptr, [&shown](QObject *watched, QEvent *event) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // MainView has no meta-object of its own: found by its name, not by its class.
        if (event->type() == QEvent::Show && widget && widget->isWindow() && !shown.isValid()
            && widget->findChild<QWidget *>(QStringLiteral("Main")))
            shown = widget->size();
        return false;
    });
    qApp->installEventFilter(&filter);
    auto application = open();
    qApp->removeEventFilter(&filter);
    QWidget *window = application->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown.isValid());
    EXPECT_EQ(window->size(), shown);
    EXPECT_GE(window->width(), window->minimumSizeHint().width());
    EXPECT_GE(window->height(), window->minimumSizeHint().height());
}

TEST_F(MainViewTest, TheExportButtonShowsTheExportPage)
{
    auto application = open();
    MainView &view = *application->mainView();
    view.show();
    ASSERT_FALSE(control<QPushButton>(view, "SwitchToExport")->isHidden());
    control<QPushButton>(view, "SwitchToExport")->click();
    auto *page = control<QStackedWidget>(view, "FrameStack")->currentWidget();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("Export"));
    // Shown, the page counts the project's datasets in its summary.
    auto *summary = page->findChild<QTableWidget *>("projectSummaryWidget");
    ASSERT_NE(summary, nullptr);
    ASSERT_GT(summary->rowCount(), 0);
    EXPECT_EQ(summary->item(0, 1)->text(),
              QString::number(application->project()->descriptors().size()));
}

TEST_F(MainViewTest, SettingsDialogRenamesTheOpenProject)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    ASSERT_TRUE(project.loadDataSet(*project.descriptors().front(), nullptr));

    // Cancelling changes nothing.
    ModalResponder::instance()->reject();
    control<QPushButton>(view, "Settings")->click();
    EXPECT_EQ(project.settings().name, QStringLiteral("Sample project"));

    ModalResponder::instance()->run("Settings", [](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("NameEdit")->setText(QStringLiteral("Renamed"));
        dialog->findChild<QPushButton *>("Accept")->click();
    });
    control<QPushButton>(view, "Settings")->click();
    EXPECT_EQ(project.settings().name, QStringLiteral("Renamed"));
    EXPECT_EQ(control<QLabel>(view, "ProjectName")->text(), QStringLiteral("Renamed"));
    const auto reread = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
    EXPECT_EQ(reread.project.param("name", std::string()), "Renamed");
}

TEST_F(MainViewTest, TheExperimentsPageIsOfferedWhileTheSettingsEnableIt)
{
    VindraSettings().enableExperiments = true;
    auto application = open();
    MainView &view = *application->mainView();
    view.show();
    ASSERT_FALSE(control<QPushButton>(view, "SwitchToExperiments")->isHidden());
    control<QPushButton>(view, "SwitchToExperiments")->click();
    EXPECT_EQ(control<QStackedWidget>(view, "FrameStack")->currentWidget()->objectName(),
              QStringLiteral("Experiments"));

    // Turned off while shown: back to the database page, and the button goes.
    VindraSettings().enableExperiments = false;
    VindraSettings::settingsChanged();
    EXPECT_EQ(shownPage(view), MainView::DatabasePage);
    EXPECT_TRUE(control<QPushButton>(view, "SwitchToExperiments")->isHidden());
}

// The experiments page comes when it is first shown: until then its block of the project file
// goes back as it came (or as the page would write it, for a file without one), and a page
// asked for by name (the command line's) is there with the stored choice.
TEST_F(MainViewTest, TheExperimentsPageIsBuiltWhenFirstShownAndKeepsItsBlockUntilThen)
{
    VindraSettings().enableExperiments = true;
    struct Case
    {
        const char *name;
        bool stored;
        bool byName;
    };
    for (const Case &c :
         {Case{"stored block, button", true, false}, Case{"stored block, by name", true, true},
          Case{"no block, button", false, false}}) {
        SCOPED_TRACE(c.name);
        {
            // Each case starts from a project file without the page's block.
            auto content
                = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
            while (Properties *kept = content.uiSettings.subProperties("experiments"))
                content.uiSettings.removeSubProperties(kept);
            ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, std::move(content)));
        }
        auto application = open();
        MainView &view = *application->mainView();
        view.show();
        EXPECT_EQ(view.findChild<ExperimentsView *>(), nullptr) << "not in the first window";

        Properties state("uiSettings");
        if (c.stored) {
            Properties *stored = state.addSubProperties("experiments");
            stored->setParam("preferPythonOverWorkspaces", false);
            stored->setParam("optionOfALaterVersion", "kept");
        }
        view.configure(&state);
        Properties before("uiSettings");
        view.configuration(&before);
        ASSERT_NE(before.subProperties("experiments"), nullptr);
        EXPECT_EQ(before.subProperties("experiments")->param("preferPythonOverWorkspaces", true),
                  !c.stored);
        EXPECT_EQ(
            before.subProperties("experiments")->param("optionOfALaterVersion", std::string()),
            c.stored ? "kept" : "");
        EXPECT_EQ(view.findChild<ExperimentsView *>(), nullptr);

        if (c.byName)
            application->switchToTab(MainView::ExperimentsPage);
        else
            control<QPushButton>(view, "SwitchToExperiments")->click();
        auto *page = view.findChild<ExperimentsView *>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(control<QStackedWidget>(view, "FrameStack")->currentWidget(), page);
        EXPECT_EQ(control<QStackedWidget>(view, "FrameStack")->count(), 4);
        EXPECT_EQ(page->logic().preferPythonOverWorkspaces(), !c.stored);
        Properties after("uiSettings");
        view.configuration(&after);
        ASSERT_NE(after.subProperties("experiments"), nullptr);
        EXPECT_EQ(after.subProperties("experiments")->param("preferPythonOverWorkspaces", true),
                  !c.stored);
        if (!c.stored) {
            EXPECT_EQ(PropertiesIO::saveToString(*after.subProperties("experiments")),
                      PropertiesIO::saveToString(*before.subProperties("experiments")));
        }

        // Back to the gallery and again to the page: the same page.
        view.switchToGallery();
        view.switchToExperiments();
        EXPECT_EQ(control<QStackedWidget>(view, "FrameStack")->currentWidget(), page);
    }
}

// A project without pixelwise segmentation has nothing to run experiments on: the page is
// never offered, whatever the settings say and whenever they change.
TEST_F(MainViewTest, AProjectWithoutLabelMapsNeverOffersExperiments)
{
    {
        auto content = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
        content.project.setParam("projectType", int32_t(ProjectType::GeometricAnnotations));
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, std::move(content)));
    }
    VindraSettings().enableExperiments = true;
    auto application = open();
    MainView &view = *application->mainView();
    ASSERT_FALSE(application->project()->settings().projectType.testFlag(
        ProjectType::PixelwiseSegmentation));
    view.show();
    EXPECT_TRUE(control<QPushButton>(view, "SwitchToExperiments")->isHidden());
    VindraSettings::settingsChanged();
    EXPECT_TRUE(control<QPushButton>(view, "SwitchToExperiments")->isHidden())
        << "not even after a settings change";
    // Asked for by name (the command line's page): the window stays where it is.
    application->switchToTab(MainView::ExperimentsPage);
    EXPECT_EQ(shownPage(view), MainView::DatabasePage);
}

TEST_F(MainViewTest, StoredAnimationModeHoldsFromTheFirstWindow)
{
    struct Row
    {
        int mode;
        bool enabled;
        int speed;
    };
    for (const Row &row : {Row{0, false, 0}, Row{1, true, 0}, Row{5, true, 4}}) {
        SCOPED_TRACE(row.mode);
        {
            VindraSettings settings;
            settings.animationsMode = row.mode;
        }
        Animations::enableAnimations(!row.enabled);
        Animations::setAnimationDurationFactor(7.0);
        auto application = open();
        EXPECT_EQ(Animations::animationsEnabled(), row.enabled);
        EXPECT_DOUBLE_EQ(Animations::animationDurationFactor(),
                         row.enabled ? Settings::animationDurationScale(row.speed) : 7.0);
    }
    VindraSettings().animationsMode = 4;
}

/// Error boxes are shown (and answered by the responder) while it lives, not only logged.
class ShownErrorBoxes
{
public:
    ShownErrorBoxes() { ::setenv("TEAMCITY_VERSION", "", 1); }
    ~ShownErrorBoxes() { ::setenv("TEAMCITY_VERSION", "1", 1); }
};

TEST_F(MainViewTest, SettingsChangesThatCouldNotHappenAreShown)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    // The first two datasets hold a Lesion (2); the second's file is damaged.
    for (std::size_t i = 0; i < 2; ++i) {
        DataDescriptor &record = *project.descriptors()[i];
        auto image = record.loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        auto labels = Seg::createCompatibleLabelMap(*image);
        labels->mem(0)->setValueAt(3, 3, 3, 0, 2);
        ASSERT_TRUE(record.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
    }
    QFile damaged(project.descriptors()[1]->pixelwise(0)->dataPath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a label map");
    damaged.close();

    // Deleting the Lesion label rewrites the stored label maps; the folder move is refused.
    ProjectFolder::setRenameFunction([](const QString &, const QString &) { return EACCES; });
    const auto restoreRename = qScopeGuard([] { ProjectFolder::setRenameFunction({}); });
    const QString target = QString::fromStdString(m_root.file("moved"));
    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        auto *page = static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
        control<QLineEdit>(page, "DirectoryEdit")->setText(target);
        deleteLesionAndAccept(dialog, page);
    });
    QStringList errors;
    ModalResponder::instance()->run("Error in Project Settings", [&](QWidget *box) {
        errors << static_cast<QMessageBox *>(box)->text();
        static_cast<QDialog *>(box)->accept();
    });
    ModalResponder::instance()->run("Error in Project Settings", [&](QWidget *box) {
        errors << static_cast<QMessageBox *>(box)->text();
        static_cast<QDialog *>(box)->accept();
    });
    {
        ShownErrorBoxes shown;
        control<QPushButton>(view, "Settings")->click();
    }
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], QStringLiteral("The project folder could not be moved."));
    EXPECT_TRUE(errors[1].contains(QStringLiteral("\n - Case 002"))) << errors[1].toStdString();
    EXPECT_FALSE(errors[1].contains(QStringLiteral("Case 001")));
    EXPECT_EQ(project.settings().path, m_folder);
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/project.xml")));
    ASSERT_EQ(project.pixelwiseLayers()[0]->types().size(), 2u);  // Background and Liver
}

// The gallery draws label thumbnails from the window's loader, which keeps them in memory. A
// deleted label's pixels are gone from the files and their thumbnails, and from the tiles too:
// a new label that takes over the freed value would otherwise show up where the old one was.
TEST_F(MainViewTest, ADeletedLabelsPixelsLeaveTheGallerysThumbnails)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    DataDescriptor &record = *project.descriptors()[0];
    {
        auto image = record.loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        auto labels = Seg::createCompatibleLabelMap(*image);
        // Label maps hold one byte per voxel.
        std::memset(labels->mem(0)->rawPointer(), 2, labels->mem(0)->byteSize());  // Lesion
        ASSERT_TRUE(record.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
    }
    const QString thumbnail = record.pixelwise(0)->thumbnailPath();
    ThumbnailLoader *loader = control<DatasetStrip>(view, "DatasetStrip")->thumbnailLoader();
    ASSERT_NE(loader, nullptr);
    // The largest value in the thumbnail the gallery would paint now, once it has one.
    const auto shownValue = [&] {
        std::optional<QImage> shown;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shown = loader->getThumbnail(thumbnail, record.identifier(), true,
                                             ThumbnailLoader::LoadLast);
                return shown.has_value();
            },
            kFailsafeMs));
        int largest = -1;
        if (shown)
            for (int y = 0; y < shown->height(); ++y)
                for (int x = 0; x < shown->width(); ++x)
                    largest = std::max(largest, qGray(shown->pixel(x, y)));
        return largest;
    };
    ASSERT_EQ(shownValue(), 2);

    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        deleteLesionAndAccept(
            dialog, static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings")));
    });
    control<QPushButton>(view, "Settings")->click();
    ASSERT_EQ(project.pixelwiseLayers()[0]->types().size(), 2u);  // Background and Liver
    EXPECT_EQ(shownValue(), 0);
}

TEST_F(MainViewTest, ARenamedLayerIsNamedInTheLabelListsHeader)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    control<DatabaseView>(view, "Database")->openDataSet(*project.descriptors().front());
    waitForOpening(view);
    // The header bands of the label lists in the tool pages, one per layer.
    const auto headers = [&view] {
        QStringList names;
        for (LabelSelector *list : view.findChildren<LabelSelector *>())
            for (int row = 0; row < list->rowCount(); ++row)
                if (QTableWidgetItem *name = list->item(row, 3);
                    name && name->data(LabelSelector::LayerStartRole).toBool())
                    names << name->data(LabelSelector::LayerNameRole).toString();
        return names;
    };
    ASSERT_TRUE(headers().contains(QStringLiteral("Organs")));

    // A second layer makes the lists show a header band per layer; the first is renamed.
    ModalResponder::instance()->run("Settings", [](QWidget *dialog) {
        auto *page = static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
        LayersEditor *editor = control<LayersEditor>(page, "PixelwiseLayersEditor");
        control<QComboBox>(page, "NormalAdvancedExpert")
            ->setCurrentIndex(int(ProjectPage::FeatureLevel::Expert));
        editor->addNewLayer();
        editor->layersModel()->item(0)->setText(QStringLiteral("Body"));
        dialog->findChild<QPushButton *>("Accept")->click();
    });
    control<QPushButton>(view, "Settings")->click();
    ASSERT_EQ(project.pixelwiseLayers().size(), 2u);
    ASSERT_EQ(project.pixelwiseLayers()[0]->name(), QStringLiteral("Body"));
    EXPECT_TRUE(headers().contains(QStringLiteral("Body"))) << headers().join(",").toStdString();
    EXPECT_FALSE(headers().contains(QStringLiteral("Organs")));

    // A rename alone.
    ModalResponder::instance()->run("Settings", [](QWidget *dialog) {
        auto *page = static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
        control<LayersEditor>(page, "PixelwiseLayersEditor")
            ->layersModel()
            ->item(1)
            ->setText(QStringLiteral("Tumour"));
        dialog->findChild<QPushButton *>("Accept")->click();
    });
    control<QPushButton>(view, "Settings")->click();
    ASSERT_EQ(project.pixelwiseLayers()[1]->name(), QStringLiteral("Tumour"));
    EXPECT_TRUE(headers().contains(QStringLiteral("Tumour"))) << headers().join(",").toStdString();
}

// Paint, Save, back to the database page: the preview and the tile show the saved pictures at
// once, the tile with its new labels.
TEST_F(MainViewTest, AfterASaveTheDatabasePageShowsTheSavedThumbnails)
{
    auto application = open();
    MainView &view = *application->mainView();
    application->window()->resize(1400, 900);
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));
    Project &project = *application->project();
    DataDescriptor &record = *shownDatasets(view)[0];
    ASSERT_TRUE(clickTile(view, record));
    control<DatabaseView>(view, "Database")->openDataSet(record);
    waitForOpening(view);
    DataSet *dataSet = project.currentDataSet();
    ASSERT_NE(dataSet, nullptr);

    // Label 1 ("Liver") on a block through the middle slices.
    SharedImageSet &labels = *dataSet->pixelwise()->labelMap();
    auto *voxels = labels.mem()->as<uint8_t>();
    const ImageDescriptor &d = labels.get()->descriptor();
    for (int z = d.slices / 3; z < 2 * d.slices / 3; ++z)
        for (int y = d.height / 4; y < 3 * d.height / 4; ++y)
            for (int x = d.width / 4; x < 3 * d.width / 4; ++x)
                voxels->at(x, y, z) = 1;
    labels.get()->setDirtyMem();
    dataSet->pixelwise()->incrementDataTimestamp();
    dataSet->pixelwise()->refreshFlagsByHistogram(0);
    control<QPushButton>(view, "SaveProject")->click();
    ASSERT_TRUE(record.pixelwise()->hasData());
    const QImage saved(record.thumbnailPath());
    ASSERT_FALSE(saved.isNull());

    control<QPushButton>(view, "SwitchToLibrary")->click();
    ASSERT_EQ(shownPage(view), MainView::DatabasePage);

    // The tile: the label colour (0.85, 0.35, 0.25) over the middle of the image.
    GalleryWidget<DataDescriptor> *gallery
        = control<DatabaseView::Gallery>(view, "Gallery")->galleries().front();
    const QRect tile = gallery->visualRect(gallery->model()->index(0, 0));
    const auto labelled = [&] {
        const QImage picture = gallery->viewport()->grab(tile).toImage();
        int reddish = 0;
        for (int y = picture.height() / 3; y < 2 * picture.height() / 3; ++y)
            for (int x = picture.width() / 3; x < 2 * picture.width() / 3; ++x) {
                const QColor c = picture.pixelColor(x, y);
                reddish += c.red() > c.green() + 40 && c.red() > c.blue() + 40;
            }
        return reddish > tile.width() * tile.height() / 40;
    };
    processEventsUntil(labelled);

    // The preview, also once the labels' thumbnail has come in: the saved image, not blank.
    const QImage shown = control<QLabel>(view, "PreviewImage")->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_GT(shown.width(), 10);
    const QImage expected
        = saved.scaled(shown.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(shown.format());
    int samples = 0, differing = 0;
    for (int y = 0; y < shown.height(); y += 4)
        for (int x = 0; x < shown.width(); x += 4, ++samples)
            differing += std::abs(qGray(shown.pixel(x, y)) - qGray(expected.pixel(x, y))) > 24;
    EXPECT_LT(differing, samples / 20);
}

TEST_F(MainViewTest, InstructionsPanelFollowsTheProjectFile)
{
    auto application = open();
    MainView &view = *application->mainView();
    EXPECT_TRUE(control<QScrollArea>(view, "InstructionsScrollArea")->isHidden());

    ASSERT_TRUE(QDir(m_folder).mkpath(QStringLiteral("img")));
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(m_folder + QStringLiteral("/img/a.png")));
    QFile html(m_folder + QStringLiteral("/instructions.html"));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<h1>Paint the liver</h1><img src=\"img/a.png\">");
    html.close();

    view.loadInstructions();
    EXPECT_FALSE(control<QScrollArea>(view, "InstructionsScrollArea")->isHidden());
    QTextDocument *document = control<QTextEdit>(view, "InstructionsPanel")->document();
    EXPECT_TRUE(document->toPlainText().contains(QStringLiteral("Paint the liver")));
    const QImage shown
        = document->resource(QTextDocument::ImageResource, QUrl("img/a.png")).value<QImage>();
    EXPECT_EQ(shown.size(), QSize(4, 3));

    ASSERT_TRUE(QFile::remove(html.fileName()));
    view.loadInstructions();
    EXPECT_TRUE(control<QScrollArea>(view, "InstructionsScrollArea")->isHidden());
}

}  // namespace
}  // namespace Quarvex::Testing
