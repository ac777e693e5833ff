// Opening a dataset whose files take long to read shows that it is being opened within the first
// moments, whichever way the user opens it: from the gallery and from the command line in a
// progress window, from the strip under the views in the page's own indicator while the loaded
// dataset stays on screen. A gate holds the read, as the decode of a large volume does.
#include "ShellFixture.h"
#include "app/ProjectLock.h"
#include "app/ui/ShellLoopHost.h"
#include "common/ui/BackgroundWorkDialog.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project/ui/DataSetOpener.h"
#include "support/GatedReads.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Qt/ProgressDialog.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>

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

class OpeningFeedbackTest : public ShellTest
{
protected:
    GatedReads m_gate;
};

TEST_F(OpeningFeedbackTest, TheGalleryAndTheStripShowThatTheChosenDatasetIsRead)
{
    auto application = open();
    MainView &view = *application->mainView();
    Project &project = view.project();
    const auto records = view.sortFilter().sortedFiltered();
    const auto release = qScopeGuard([this] { m_gate.open(); });  // before the window goes
    application->window()->resize(1400, 900);
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));

    // The gallery: the progress window names the dataset while its files are read.
    m_gate.hold(*records[1]);
    view.databaseView()->openDataSet(*records[1]);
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
    AnnotationView &page = *view.annotationView();
    ASSERT_EQ(view.currentPage(), MainView::AnnotationPage);
    QFrame *indicator = page.form().openingIndicator;
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->isVisible());
    m_gate.close();
    m_gate.hold(*records[2]);
    page.openDataSet(*records[2]);
    m_gate.waitForARead();
    ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->isVisible(); }, kFeedbackWaitMs))
        << "the page does not say that a dataset is being opened";
    EXPECT_EQ(page.form().openingLabel->text(),
              QStringLiteral("Loading %1...").arg(records[2]->name()));
    EXPECT_EQ(&project.currentDataSet()->descriptor(), records[1]) << "the views keep it";
    EXPECT_TRUE(page.displayWidget()->geometry().intersects(indicator->geometry()));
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
