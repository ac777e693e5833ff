/*
 * Drives the application's main window from opening to closing, and the creation of local
 * projects. Tests open an application object through the fixture, act on its window, and then
 * compare stored settings, message boxes or files on disk with what is expected. The closing tests
 * run each scenario once per way of closing and share helpers that set up a project, change one
 * voxel in memory and read it back from the file. Answers to message boxes are queued before the
 * action that opens them, because that action returns only once the boxes are gone. Write hooks
 * and the replaced project file writer are shared by the whole process, so a test that sets one
 * puts it back.
 */
#include "ShellFixture.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/TagType.h"
#include "io/ImageLoading.h"
#include "project/Project.h"
#include "settings/SettingsDialogResult.h"
#include "support/PrintQString.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace Quarvex::Testing {
namespace {

using QuarvexVindraTest = ShellTest;

TEST_F(QuarvexVindraTest, WindowOpensAtSeventyPercentAndKeepsItsGeometry)
{
    auto application = open();
    VindraMainWindow &window = *application->window();
    const QRect available = QApplication::desktop()->availableGeometry(&window);
    // On a screen too small for the content (the offscreen one) its minimum size wins.
    const QSize least = window.minimumSizeHint();
    // With 1920x1040 available this gives 1344x728.
    const QSize wanted(qRound(available.width() * 0.7), qRound(available.height() * 0.7));
    // Width and height are judged separately. With 1000x1200 available and a minimum of 900x700,
    // 700x840 is wanted: the width need only be at least 900, the height must be exactly 840.
    if (least.width() < wanted.width())
        EXPECT_EQ(window.width(), wanted.width());
    else
        EXPECT_GE(window.width(), least.width());
    if (least.height() < wanted.height())
        EXPECT_EQ(window.height(), wanted.height());
    else
        EXPECT_GE(window.height(), least.height());
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(SettingsMigration::version("WindowStateGeometry"), 1);
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral("not for diagnostic use")));

    // Uneven steps make the size differ from the default one, so a second window that merely took
    // its default would fail. Growing also keeps it above the minimum size.
    const QSize chosen = window.size() + QSize(31, 17);
    window.resize(chosen);
    // Everything below reads what the close stored, so the test stops here if the window refuses.
    ASSERT_TRUE(window.close());
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowGeometry").empty());
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowState").empty());
    EXPECT_FALSE(GlobalSettings::hasValue("maximized")) << "closing never writes it";
    EXPECT_FALSE(application->returnToWizard());
    // The first application goes before the second opens, which leaves the stored settings as the
    // source of the second window's size.
    application.reset();

    auto again = open();
    EXPECT_EQ(again->window()->size(), chosen);
}

TEST_F(QuarvexVindraTest, ARememberedWindowPartlyOffTheScreenComesBackOnIt)
{
    // Remembered on a wider screen: wider than this one and starting at its middle.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Never shown: it serves to produce bytes in the format of saveGeometry().
    QWidget remembered;
    // On a screen of 1920x1040 at 0,0 the centre is x = 959 and the width 2120, so the rectangle
    // covers columns 959 to 3078, far past the right edge at 1919.
    remembered.setGeometry(QRect(available.center().x(), available.top() + 40,
                                 available.width() + 200, available.height() / 2));
    // Has to be stored before open(), since the window is placed while it opens. The bytes go in
    // as Base64 because the settings hold text.
    GlobalSettings::storeValue("mainWindowGeometry",
                               QtHelpers::toBase64(remembered.saveGeometry()).toStdString());

    auto application = open();
    const VindraMainWindow &window = *application->window();
    const QRect placed = window.geometry();
    // The larger of the two minimums in each dimension, which is the smallest size the window can
    // really take.
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    SCOPED_TRACE(QStringLiteral("placed %1,%2 %3x%4, least %5x%6")
                     .arg(placed.x())
                     .arg(placed.y())
                     .arg(placed.width())
                     .arg(placed.height())
                     .arg(least.width())
                     .arg(least.height())
                     .toStdString());
    // On the screen from its left edge; as wide as the screen when the window can be (the
    // offscreen test screen is smaller than the window's least size).
    EXPECT_EQ(window.frameGeometry().left(), available.left());
    // Just the corner is tested: a window whose minimum exceeds the screen cannot lie inside it as
    // a whole.
    EXPECT_TRUE(available.contains(window.frameGeometry().topLeft()));
    if (least.width() <= available.width()) {
        EXPECT_EQ(window.frameGeometry().width(), available.width());
    }
}

TEST_F(QuarvexVindraTest, OldWindowSettingsAreCopiedOnceAndOpenMaximized)
{
    {
        // The old store is the default QSettings. The inner scope destroys the object, which
        // writes out its values, before the application looks for them.
        QSettings old;
        old.setValue(QStringLiteral("maximized"), true);
        // Bytes that restoreGeometry() cannot read, so opening also has to cope with a useless old
        // value.
        old.setValue(QStringLiteral("mainWindowGeometry"), QByteArray("not a geometry"));
    }
    auto application = open();
    // The old boolean arrives as text, true becoming "1".
    EXPECT_EQ(GlobalSettings::loadValue("maximized"), "1");
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowGeometry").empty());
    EXPECT_TRUE(application->window()->windowState() & Qt::WindowMaximized);

    // F11 toggles full screen and leaves it for the stored maximised state.
    application->toggleFullscreen(true);
    // A bit test, as the maximised flag may be set beside the full screen one. After leaving full
    // screen the comparison is exact, so a leftover full screen bit would fail it.
    EXPECT_TRUE(application->window()->windowState() & Qt::WindowFullScreen);
    application->toggleFullscreen(false);
    EXPECT_EQ(application->window()->windowState(), Qt::WindowMaximized);
    // Empties the old store so that later tests do not find these values and copy them.
    QSettings().clear();
}

/// The two ways a user ends an open project: the window's close and the Close Project button.
struct CloseWay
{
    // Goes into the test trace, so a failure tells which way of closing it came from.
    const char *name;
    bool viaButton;
};
// viaButton is also the expected value of returnToWizard() after a close that went through: the
// button leads back to the wizard, closing the window quits.
const CloseWay kCloseWays[] = {{"quit (window close)", false}, {"Close Project", true}};

/// Closes as `way` does; whether the window went away.
bool closeBy(const CloseWay &way, QuarvexVindra &application)
{
    // Either call returns only when the close is finished or was cancelled, so answers to its
    // boxes must be queued beforehand.
    if (way.viaButton)
        control<QPushButton>(application.mainView(), "CloseProject")->click();
    else
        application.window()->close();
    // Visibility serves both ways, since click() returns nothing. The application must still hold
    // its window after the close.
    return !application.window()->isVisible();
}

/// A new sample project in a folder of its own, opened by open() from now on.
void useFreshProject(QString &folder, const TemporaryDirectory &root, const CloseWay &way,
                     const char *purpose)
{
    // Purpose "blocked" gives "blocked-0" for the window close and "blocked-1" for the button. A
    // purpose must be used once per root, or the second project would land in the folder of the
    // first.
    folder = QString::fromStdString(root.path())
             + QStringLiteral("/%1-%2").arg(QLatin1String(purpose)).arg(way.viaButton ? 1 : 0);
    writeSampleProjectOnDisk(folder, 3);
}

TEST_F(QuarvexVindraTest, ClosingWithAnUnwritableProjectFileLetsTheUserCancel)
{
    for (const CloseWay &way : kCloseWays) {
        SCOPED_TRACE(way.name);
        useFreshProject(m_folder, m_root, way, "blocked");
        auto application = open();
        // Blocked after opening, so that loading works and only the save at the close fails.
        blockProjectFile();
        auto *responder = ModalResponder::instance();
        // Drops answers and boxes left from the previous round, on which the checks of seen() and
        // pendingAnswers() would otherwise trip.
        responder->reset();

        responder->pressButton(QStringLiteral("Errors when saving the project."),
                               QStringLiteral("Cancel"));
        EXPECT_FALSE(closeBy(way, *application)) << "Cancel keeps the project open";
        EXPECT_FALSE(application->returnToWizard());
        ASSERT_FALSE(responder->seen().empty());
        // Compares the first two buttons and their order; the box may have more.
        EXPECT_EQ(responder->seen().back().buttons.mid(0, 2),
                  (QStringList{QStringLiteral("Close anyway"), QStringLiteral("Cancel")}));

        // The same application is closed again: after a Cancel the next close has to ask the
        // question anew.
        responder->pressButton(QStringLiteral("Errors when saving the project."),
                               QStringLiteral("Close anyway"));
        EXPECT_TRUE(closeBy(way, *application));
        EXPECT_EQ(application->returnToWizard(), way.viaButton);
        // Both queued answers were used, so the box did appear each time.
        EXPECT_EQ(responder->pendingAnswers(), 0u);
    }
}

/// Loads the first dataset and paints voxel (1, 1, 0) of its label map with label 1; returns
/// the label map's file.
QString paintFirstDataset(Project &project)
{
    DataDescriptor &record = *project.descriptors().front();
    const auto loaded = project.loadDataSet(record, nullptr);
    if (!loaded)
        ADD_FAILURE() << loaded.error();
    DataSet::PixelwiseData &layer = *project.currentDataSet()->pixelwise();
    // Written straight into the image memory, past the layer, which is why the data timestamp and
    // the flags taken from the histogram are updated by hand below.
    layer.labelMap()->mem()->as<uint8_t>()->at(1, 1, 0) = 1;
    layer.incrementDataTimestamp();
    layer.refreshFlagsByHistogram(0);
    return record.pixelwise()->dataPath();
}

/// Voxel (1, 1, 0) of the label map stored at `path`; nothing when no label map is there.
std::optional<int> storedVoxel(const QString &path)
{
    // Reads the file itself and not the open project, so a change that exists only in memory does
    // not show.
    auto stored = IO::loadSharedImageSetFromPath(path, QString(), nullptr, nullptr);
    if (!stored)
        return std::nullopt;
    return int(stored->get(0)->mem()->as<uint8_t>()->at(1, 1, 0));
}

/// Whether the write AtomicFile is about to make is the start of a project's label map.
bool startsALabelMap(const std::string &target, size_t written)
{
    // The hook is told how much has been written so far; zero picks one call per attempt to write
    // a file. The folder test leaves out a label map exported beside the project, which also ends
    // in .qvf.
    return written == 0 && target.find("/labels/") != std::string::npos
           && QString::fromStdString(target).endsWith(QStringLiteral(".qvf"));
}

// The close saves the painted dataset before the window goes: the label map's write is held on
// its thread until a timer of the window's thread lets it go, which happens only while the event
// loop turns, behind the "Saving..." window. The voxel is in the file and the dataset unloaded
// before the application object is destroyed.
TEST_F(QuarvexVindraTest, ClosingWritesThePaintedLabelMapWhileTheEventLoopTurns)
{
    for (const CloseWay &way : kCloseWays) {
        SCOPED_TRACE(way.name);
        useFreshProject(m_folder, m_root, way, "gated");
        auto application = open();
        const QString labelPath = paintFirstDataset(*application->project());

        // Shared by the writing thread and the window's thread under its mutex. The writer sets
        // reached and waits; the timer sees reached, sets open and wakes the writer.
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool reached = false;
            bool open = false;
            bool onWindowThread = false;
        };
        // The hook keeps its own reference, so the gate lives as long as a writer may still be
        // using it.
        const auto gate = std::make_shared<Gate>();
        const std::thread::id windowThread = std::this_thread::get_id();
        AtomicFile::setWriteHookForTesting(
            [gate, windowThread](const std::string &target, size_t written, size_t) {
                if (!startsALabelMap(target, written))
                    return true;
                std::unique_lock lock(gate->mutex);
                // Waiting here would block the very thread whose timer opens the gate, so the fact
                // is recorded for the check after the close and the write goes on.
                if (std::this_thread::get_id() == windowThread) {
                    gate->onWindowThread = true;
                    return true;
                }
                gate->reached = true;
                // The wait gives the mutex back, so the timer can take it. If the event loop never
                // turns, the time limit lets the write proceed and the test fails on
                // openedByEventLoop instead of hanging.
                gate->changed.wait_for(lock, std::chrono::milliseconds(kFailsafeMs),
                                       [&] { return gate->open; });
                return true;
            });
        // Declared inside the loop, so the hook is removed at the end of each round, also when an
        // assertion leaves early.
        const auto unhook = qScopeGuard([] { AtomicFile::setWriteHookForTesting({}); });
        bool openedByEventLoop = false;
        bool savingShown = false;
        QTimer opener;
        // An interval of zero fires on each turn of the event loop, so the timer keeps trying
        // until the writer has arrived.
        opener.setInterval(0);
        QObject::connect(&opener, &QTimer::timeout, &opener, [&] {
            {
                const std::lock_guard lock(gate->mutex);
                if (!gate->reached)
                    return;
                gate->open = true;
            }
            // Called after the lock's scope has ended, so the woken writer does not run into a
            // mutex still held here.
            gate->changed.notify_all();
            openedByEventLoop = true;
            // Looking after the release is no race: widgets are handled on this thread, so the
            // "Saving..." window cannot vanish while this callback runs.
            for (const QWidget *widget : QApplication::topLevelWidgets())
                savingShown = savingShown
                              || (widget->objectName() == QStringLiteral("DataSetSaveDialog")
                                  && widget->isVisible());
            opener.stop();
        });
        // Must run before the close starts, as closeBy() returns only after the save.
        opener.start();

        EXPECT_TRUE(closeBy(way, *application));
        EXPECT_FALSE(gate->onWindowThread) << "the label map was written on the window's thread";
        EXPECT_TRUE(openedByEventLoop) << "the event loop did not turn during the write";
        EXPECT_TRUE(savingShown) << "no \"Saving...\" window while the label map was written";
        EXPECT_EQ(application->project()->currentDataSet(), nullptr);
        EXPECT_EQ(storedVoxel(labelPath), 1);
        EXPECT_EQ(application->returnToWizard(), way.viaButton);
    }
}

// A label map whose first write fails at the close asks the failure question once. What the
// user answered there settles the dataset: Discard and an export to a file close without a
// second question, a retry that succeeds writes the label map. "Errors when saving the
// project." comes only for what is still unanswered, a project file that cannot be written,
// and Enter there (Cancel) keeps the project open.
TEST_F(QuarvexVindraTest, ClosingAsksOnceAboutALabelMapThatCannotBeWritten)
{
    struct Row
    {
        const char *name;
        const char *failureAnswer;  // the button of "Could not save"
        bool projectFileBlocked;
        QStringList boxes;  // the titles of the boxes shown, in order
        bool closes;
        // Whether voxel (1, 1, 0) is 1 in the project's file afterwards; otherwise the file must
        // be as it was before the close.
        bool labelMapWritten;
        // Also decides whether a file name is prepared for the export's file dialog.
        bool exported;
    };
    // Boxes are answered by their text but compared by their title, hence these two beside the
    // texts used below.
    const QString failed = QStringLiteral("Could not save");
    const QString errors = QStringLiteral("Save Project");
    const Row rows[] = {
        {"discard", "Discard", false, {failed}, true, false, false},
        {"export", "Export", false, {failed}, true, false, true},
        {"retry", "Retry", false, {failed}, true, true, false},
        {"discard, project file unwritable",
         "Discard",
         true,
         {failed, errors},
         false,
         false,
         false},
    };

    // Atomic because the test sets it on the window's thread while the hook counts it down on the
    // thread that writes.
    std::atomic<int> failuresLeft{0};
    AtomicFile::setWriteHookForTesting(
        [&failuresLeft](const std::string &target, size_t written, size_t) {
            // fetch_sub returns the old value. Starting from 1, the first attempt sees 1 and
            // fails, a retry sees 0 and passes. Other files do not use up the count, because the
            // left side is tested first.
            return !(startsALabelMap(target, written) && failuresLeft.fetch_sub(1) > 0);
        });
    const auto unhook = qScopeGuard([] { AtomicFile::setWriteHookForTesting({}); });
    auto *responder = ModalResponder::instance();

    int run = 0;
    for (const Row &row : rows)
        for (const CloseWay &way : kCloseWays) {
            SCOPED_TRACE(std::string(row.name) + ", " + way.name);
            responder->reset();
            useFreshProject(m_folder, m_root, way,
                            (std::string("answered") + std::to_string(++run)).c_str());
            auto application = open();
            const QString labelPath = paintFirstDataset(*application->project());
            // The painted voxel is still only in memory here. It must not be 1 on disk already, or
            // a label map left unwritten could not be told from a written one.
            const std::optional<int> before = storedVoxel(labelPath);
            ASSERT_NE(before, 1);
            if (row.projectFileBlocked)
                blockProjectFile();
            const QString exportPath = m_folder + QStringLiteral("-exported.qvf");
            FileDialogAnswers files;
            if (row.exported)
                files.choose(exportPath);

            // Set anew each run, since retries take the counter below zero.
            failuresLeft = 1;
            responder->pressButton(QStringLiteral("The layers could not be saved"),
                                   QString::fromLatin1(row.failureAnswer));
            // No button is named, so this also checks which one is the default: were it "Close
            // anyway", the window would go and the row would fail.
            if (row.boxes.contains(errors))
                responder->accept(QStringLiteral("Errors when saving the project."));
            EXPECT_EQ(closeBy(way, *application), row.closes);
            EXPECT_EQ(application->returnToWizard(), row.closes && way.viaButton);
            // No answer left over means each expected question came; the list of titles below
            // shows that no further one did.
            EXPECT_EQ(responder->pendingAnswers(), 0u);
            QStringList titles;
            for (const auto &seen : responder->seen())
                titles << seen.title;
            EXPECT_EQ(titles, row.boxes);
            if (row.boxes.contains(errors)) {
                EXPECT_EQ(responder->seen().back().buttons.mid(0, 2),
                          (QStringList{QStringLiteral("Close anyway"), QStringLiteral("Cancel")}));
            }
            // Holds for the row that stays open too: the discarded dataset is unloaded before the
            // project file's failure is asked about.
            EXPECT_EQ(application->project()->currentDataSet(), nullptr);

            // Destroyed before the files are read, so a write made during destruction would be
            // noticed as well.
            application.reset();
            EXPECT_EQ(storedVoxel(labelPath), row.labelMapWritten ? std::optional<int>(1) : before);
            EXPECT_EQ(storedVoxel(exportPath), row.exported ? std::optional<int>(1) : std::nullopt);
        }
}

TEST_F(QuarvexVindraTest, CreatingALocalProjectWritesItsFileWithLayersTagsAndLicences)
{
    const QString folder = QString::fromStdString(m_root.path()) + QStringLiteral("/new");
    SettingsDialogResult request;
    request.settings.name = QStringLiteral("Fresh");
    request.settings.path = folder;
    request.settings.projectType
        = ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations;
    request.settings.dataType = Flags<ProjectDataType>::fromInt(15);
    request.pixelwiseLayers.push_back(
        labelLayer(QStringLiteral("Organs"), QStringLiteral("organs")));
    request.geometricAnnotationLayers.push_back(
        annotationLayer(QStringLiteral("Marks"), QStringLiteral("marks")));
    TagType tag;
    tag.name = QStringLiteral("Quality");
    request.tagTypes.push_back(tag);
    request.datasetLicenses.emplace_back();

    auto application = QuarvexVindra::createLocalProject(request);
    // Creating the project moves the layers out of the request but leaves tag types and licences
    // in it, so a request cannot be used for a second project as it stands.
    EXPECT_TRUE(request.pixelwiseLayers.empty());
    EXPECT_TRUE(request.geometricAnnotationLayers.empty());
    EXPECT_EQ(request.tagTypes.size(), 1u);
    EXPECT_EQ(request.datasetLicenses.size(), 1u);

    // Read while the application is still open: the file comes from the creation, not from a save
    // at the close.
    const Properties root = ProjectHelpers::readRootProperties(folder);
    EXPECT_EQ(ProjectHelpers::projectVersion(root), ProjectHelpers::ProjectVersionStatus::Current);
    const auto reopened
        = Project::loadLocalProject(folder, ProjectHelpers::readProjectDB(root).project, true);
    EXPECT_EQ(reopened->settings().name, QStringLiteral("Fresh"));
    ASSERT_EQ(reopened->pixelwiseLayers().size(), 1u);
    EXPECT_EQ(reopened->pixelwiseLayers()[0]->id(), QStringLiteral("organs"));
    ASSERT_EQ(reopened->geometricAnnotationLayers().size(), 1u);
    EXPECT_EQ(reopened->tagSystem().tagTypes().size(), 1u);
    EXPECT_EQ(reopened->datasetLicenseSystem().definedLicenses().size(), 1u);
}

TEST_F(QuarvexVindraTest, ANewProjectWithInvalidTagsIsRefusedBeforeAnythingIsWritten)
{
    SettingsDialogResult request;
    request.settings.name = QStringLiteral("Fresh");
    const QString folder = QString::fromStdString(m_root.path()) + QStringLiteral("/bad");
    request.settings.path = folder;
    request.settings.projectType = ProjectType::PixelwiseSegmentation;
    request.settings.dataType = Flags<ProjectDataType>::fromInt(15);
    request.pixelwiseLayers.push_back(
        labelLayer(QStringLiteral("Organs"), QStringLiteral("organs")));
    TagType choices;  // a choice tag without choices
    choices.name = QStringLiteral("Grade");
    choices.id = QStringLiteral("grade");
    choices.kind = TagType::Enum;
    request.tagTypes.push_back(choices);
    try {
        QuarvexVindra::createLocalProject(request);
        ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Invalid tag definitions");
    }
    // The tags are checked before the first write, so a refused request leaves no project file
    // behind.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/project.xml")));
}

TEST_F(QuarvexVindraTest, ANewProjectWhoseFileCannotBeWrittenOpensNoWindow)
{
    const auto previous = QuarvexVindra::setProjectFileWriter(
        [](const Project &, ProjectHelpers::ProjectDB) { return false; });
    SettingsDialogResult request;
    request.settings.name = QStringLiteral("Fresh");
    request.settings.path = QString::fromStdString(m_root.path()) + QStringLiteral("/new");
    request.settings.projectType = ProjectType::PixelwiseSegmentation;
    request.settings.dataType = Flags<ProjectDataType>::fromInt(15);
    request.pixelwiseLayers.push_back(
        labelLayer(QStringLiteral("Organs"), QStringLiteral("organs")));
    try {
        QuarvexVindra::createLocalProject(request);
        ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Could not write the project file");
    }
    // The writer is shared by the whole process; left in place, it would make project creation
    // fail in later tests.
    QuarvexVindra::setProjectFileWriter(previous);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()
                || std::none_of(QApplication::topLevelWidgets().begin(),
                                QApplication::topLevelWidgets().end(),
                                [](QWidget *w) { return w->isVisible(); }));
}

}  // namespace
}  // namespace Quarvex::Testing
