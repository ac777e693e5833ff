// Opening a dataset whose files take long to read shows that it is being opened within the first
// moments, whichever way the user opens it: from the gallery and from the command line in a
// progress window, from the strip under the views in the page's own indicator while the loaded
// dataset stays on screen. A gate holds the read, as the decode of a large volume does.
#include "ShellFixture.h"
#include "ShownInWindow.h"
#include "app/ProjectLock.h"
#include "app/ui/ShellLoopHost.h"
#include "common/ui/BackgroundWorkDialog.h"
#include "common/ui/ElidedLabel.h"
#include "dataset/AutomaticWindow.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project/ui/DataSetOpener.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/GatedReads.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Views/Display.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

namespace Quarvex::Testing {
namespace {

// What the user waits before seeing that something happens.
static_assert(BackgroundWorkDialog::kShowAfterMs < 300, "progress shows within 300 ms");

constexpr int kFeedbackWaitMs = 10000;

/// The progress window on screen, or null.
ProgressDialog *shownProgressWindow()
{
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *dialog = qobject_cast<ProgressDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

/// The image every view of the annotation page shows; null when they differ or show none.
const SharedImageSet *shownImage(AnnotationView &page)
{
    const SharedImageSet *shown = nullptr;
    for (const auto &view : page.display().views()) {
        const SharedImageSet *data = view->primaryData();
        if (!data || (shown && shown != data))
            return nullptr;
        shown = data;
    }
    return shown;
}

class OpeningFeedbackTest : public ShellTest
{
protected:
    GatedReads m_gate;
};

TEST_F(OpeningFeedbackTest, CancelInTheProgressWindowLeavesTheOpenDatasetAsItWas)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    AnnotationView &page = *control<AnnotationView>(view, "Annotation");
    const auto records = shownDatasets(view);
    const auto release = qScopeGuard([this] { m_gate.open(); });  // before the window goes
    application->window()->resize(1400, 900);
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));
    control<DatabaseView>(view, "Database")->openDataSet(*records[0]);
    waitForOpening(view);
    DataSet *open = project.currentDataSet();
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(&open->descriptor(), records[0]);
    const SharedImageSet *image = open->image();
    ASSERT_EQ(shownImage(page), image);
    int loads = 0;
    SignalReceiver receiver;
    project.signalDataSetLoaded.connect(&receiver, [&loads](DataSet &) { ++loads; });
    project.signalDataSetUnloading.connect(&receiver, [&loads](DataSet &) { ++loads; });

    // Back in the gallery, another dataset is chosen and its large volume takes a while.
    view.switchToGallery();
    m_gate.hold(*records[1]);
    control<DatabaseView>(view, "Database")->openDataSet(*records[1]);
    m_gate.waitForARead();
    ASSERT_TRUE(QTest::qWaitFor([] { return shownProgressWindow() != nullptr; }, kFeedbackWaitMs));
    QPushButton *cancel = nullptr;
    for (auto *button : shownProgressWindow()->findChildren<QPushButton *>())
        if (button->isVisible() && button->text() == QStringLiteral("Cancel"))
            cancel = button;
    ASSERT_NE(cancel, nullptr) << "the progress window offers no Cancel";
    QTest::mouseClick(cancel, Qt::LeftButton);

    // The decode stops, the window closes, and what was open stays open where it was.
    EXPECT_TRUE(eventuallyHolds([this] { return m_gate.canceled() == 1; }))
        << "the read goes on after Cancel";
    EXPECT_TRUE(eventuallyHolds([] { return shownProgressWindow() == nullptr; }));
    waitForOpening(view);
    m_gate.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(project.currentDataSet(), open);
    EXPECT_EQ(loads, 0) << "the open dataset was unloaded or another one loaded";
    EXPECT_EQ(shownPage(view), MainView::DatabasePage);
    EXPECT_EQ(shownImage(page), image);
    EXPECT_EQ(control<QLabel>(view, "ImageName")->text(), records[0]->name());

    // Chosen again, the dataset opens.
    control<DatabaseView>(view, "Database")->openDataSet(*records[1]);
    waitForOpening(view);
    ASSERT_NE(project.currentDataSet(), nullptr);
    EXPECT_EQ(&project.currentDataSet()->descriptor(), records[1]);
    EXPECT_EQ(shownImage(page), project.currentDataSet()->image());
}

TEST_F(OpeningFeedbackTest, TheWindowAnswersWhileADatasetIsOpenedAndShowsItsAutomaticWindow)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    DataDescriptor &wanted = *shownDatasets(view)[2];
    ASSERT_FALSE(wanted.isWindowingInitialized()) << "the sample is windowed when first opened";
    const auto release = qScopeGuard([this] { m_gate.open(); });  // before the window goes
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));

    // While the volume is decoded (held at the gate), timers fire and the window repaints.
    m_gate.hold(wanted);
    control<DatabaseView>(view, "Database")->openDataSet(wanted);
    m_gate.waitForARead();
    const DataSetOpener &opener = *control<AnnotationView>(view, "Annotation")->dataSetOpener();
    bool timerFired = false;
    QTimer::singleShot(0, &view, [&] { timerFired = !opener.pending().isEmpty(); });
    EXPECT_TRUE(eventuallyHolds([&] { return timerFired; })) << "the GUI thread does not answer";
    QWidget *gallery = control<DatabaseView::Gallery>(view, "Gallery");
    bool repainted = false;
    struct PaintWatch : QObject
    {
        bool *seen;
        explicit PaintWatch(bool *s)
            : seen(s)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                *seen = true;
            return false;
        }
    } watch(&repainted);
    gallery->installEventFilter(&watch);
    gallery->update();
    EXPECT_TRUE(eventuallyHolds([&] { return repainted; })) << "the gallery does not repaint";
    gallery->removeEventFilter(&watch);
    EXPECT_EQ(project.currentDataSet(), nullptr);

    // Opened, the views show the window worked out with the read: the image's own automatic
    // window, as a load on this thread would set it.
    m_gate.open();
    waitForOpening(view);
    ASSERT_NE(project.currentDataSet(), nullptr);
    ASSERT_EQ(&project.currentDataSet()->descriptor(), &wanted);
    const auto expected = automaticWindow(*loadImageData(wanted, nullptr));
    ASSERT_TRUE(expected.has_value());
    const auto *shown = project.currentDataSet()->image()->components().get<DisplayOptions2d>();
    ASSERT_NE(shown, nullptr);
    EXPECT_DOUBLE_EQ(shown->window(), expected->first);
    EXPECT_DOUBLE_EQ(shown->level(), expected->second);
}

TEST_F(OpeningFeedbackTest, TheGalleryAndTheStripShowThatTheChosenDatasetIsRead)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = *application->project();
    const auto records = shownDatasets(view);
    const auto release = qScopeGuard([this] { m_gate.open(); });  // before the window goes
    application->window()->resize(1400, 900);
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));

    // The gallery: the progress window names the dataset while its files are read.
    m_gate.hold(*records[1]);
    control<DatabaseView>(view, "Database")->openDataSet(*records[1]);
    m_gate.waitForARead();
    ASSERT_TRUE(QTest::qWaitFor([] { return shownProgressWindow() != nullptr; }, kFeedbackWaitMs))
        << "nothing shows that the dataset is being opened";
    EXPECT_EQ(shownProgressWindow()->shownState().title,
              QStringLiteral("Loading %1...").arg(records[1]->name()));
    m_gate.open();
    waitForOpening(view);
    ASSERT_NE(project.currentDataSet(), nullptr);
    EXPECT_EQ(&project.currentDataSet()->descriptor(), records[1]);
    EXPECT_EQ(shownProgressWindow(), nullptr);

    // The strip under the views: the loaded dataset stays, and the page says what is read.
    AnnotationView &page = *control<AnnotationView>(view, "Annotation");
    ASSERT_EQ(shownPage(view), MainView::AnnotationPage);
    QFrame *indicator = control<QFrame>(page, "DataSetOpeningIndicator");
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->isVisible());
    m_gate.close();
    m_gate.hold(*records[2]);
    page.openDataSet(*records[2]);
    m_gate.waitForARead();
    ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->isVisible(); }, kFeedbackWaitMs))
        << "the page does not say that a dataset is being opened";
    EXPECT_EQ(control<QLabel>(page, "DataSetOpeningLabel")->text(),
              QStringLiteral("Loading %1...").arg(records[2]->name()));
    EXPECT_EQ(&project.currentDataSet()->descriptor(), records[1]) << "the views keep it";
    EXPECT_TRUE(control<GUI::QtDisplayWidget>(page, "DisplayWidget")
                    ->geometry()
                    .intersects(indicator->geometry()));
    m_gate.open();
    waitForOpening(view);
    EXPECT_EQ(&project.currentDataSet()->descriptor(), records[2]);
    EXPECT_FALSE(indicator->isVisible());
}

TEST_F(OpeningFeedbackTest, TheDatasetOfTheCommandLineShowsItsProgress)
{
    // The first dataset's image is read through the gate from the project file on.
    QString id;
    {
        auto probe = open();
        DataDescriptor &first = *probe->project()->descriptors().front();
        id = first.identifier();
        m_gate.hold(first);
    }  // the window saves the project as it closes
    const auto release = qScopeGuard([this] { m_gate.open(); });

    ShellLoopHost host(makeProjectWizard());
    Vindra::Args::Command command
        = Vindra::Args::OpenProjectCommand{m_folder.toStdString(), id.toStdString(), {}, false};
    Vindra::PassState pass;
    host.dispatch(command, pass);
    ASSERT_NE(pass.session, nullptr);
    host.prepareSession(pass);
    auto &application = static_cast<QuarvexVindra &>(*pass.session);
    application.window()->show();
    m_gate.waitForARead();
    EXPECT_TRUE(QTest::qWaitFor([] { return shownProgressWindow() != nullptr; }, kFeedbackWaitMs))
        << "the window shows nothing while the dataset of the command line is read";
    m_gate.open();
    waitForOpening(*application.mainView());
    ASSERT_NE(application.project()->currentDataSet(), nullptr);
    EXPECT_EQ(application.project()->currentDataSet()->descriptor().identifier(), id);
    EXPECT_EQ(shownProgressWindow(), nullptr);
    pass.session.reset();
    Vindra::removeProjectLock(m_folder);
}

}  // namespace
}  // namespace Quarvex::Testing
