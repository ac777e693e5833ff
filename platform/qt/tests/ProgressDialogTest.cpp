#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Quarvex;

namespace {

TEST(ProgressDialog, ShowsNewestTaskAndBusyBarForTaskWithoutSteps)
{
    ProgressDialog dialog;
    auto first = dialog.addTask(10, "Loading");
    first->setCurrentStep(3);
    auto *bar = dialog.findChild<QProgressBar *>();
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 3);
    {
        auto busy = dialog.addBusyIndicator("Checking server...");
        EXPECT_EQ(dialog.shownState().title, QStringLiteral("Checking server..."));
        EXPECT_EQ(bar->maximum(), 0);  // busy
    }
    // The older task comes back when the newer one ends.
    EXPECT_EQ(dialog.shownState().title, QStringLiteral("Loading"));
    first->setDescription("slice 4");
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("ProgressDescription"))->text(),
              QStringLiteral("slice 4"));
}

TEST(ProgressDialog, UpdatesFromFourWorkersArriveInOrderOnTheGuiThread)
{
    ProgressDialog dialog;
    constexpr int kWorkers = 4;
    constexpr int kSteps = 200;
    std::vector<std::unique_ptr<Progress::Task>> tasks;
    for (int w = 0; w < kWorkers; ++w) {
        tasks.push_back(dialog.addTask(kSteps, "worker " + std::to_string(w)));
        tasks.back()->requestThreadSafety();
    }
    std::map<QString, std::vector<int>> seen;
    bool offThread = false;
    QObject::connect(&dialog, &ProgressDialog::taskStateChanged, &dialog,
                     [&](const QString &title, const QString &, int current, int) {
                         offThread |= QThread::currentThread() != qApp->thread();
                         seen[title].push_back(current);
                     });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([task = tasks[w].get()] {
            for (int s = 1; s <= kSteps; ++s)
                task->setCurrentStep(s);
        });
    }
    for (std::thread &t : workers)
        t.join();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::size_t n = 0;
        for (auto &entry : seen)
            n += entry.second.size();
        return n == kWorkers * kSteps;
    }));
    EXPECT_FALSE(offThread);
    for (auto &[title, steps] : seen) {
        std::vector<int> expected(kSteps);
        for (int s = 0; s < kSteps; ++s)
            expected[s] = s + 1;
        EXPECT_EQ(steps, expected) << title.toStdString();
    }
}

TEST(ProgressDialog, CancelCancelsEveryTaskAndEscapeDoesTheSame)
{
    ProgressDialog dialog;
    auto a = dialog.addTask(5, "a");
    auto b = dialog.addBusyIndicator("b");
    dialog.findChild<QPushButton *>()->click();
    EXPECT_TRUE(a->wasCanceled());
    EXPECT_TRUE(b->wasCanceled());

    ProgressDialog other;
    auto c = other.addTask(1, "c");
    other.show();
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_TRUE(c->wasCanceled());
    EXPECT_TRUE(other.isVisible());  // the owner closes it

    // The owner's close() takes the window away and cancels nothing.
    ProgressDialog done;
    auto d = done.addTask(1, "d");
    done.show();
    EXPECT_TRUE(done.close());
    EXPECT_FALSE(done.isVisible());
    EXPECT_FALSE(d->wasCanceled());
}

TEST(RunInBackground, RunsOffTheGuiThreadAndRethrowsOnTheCaller)
{
    std::thread::id workerThread;
    QtHelpers::runInBackground([&] { workerThread = std::this_thread::get_id(); },
                               QStringLiteral("Working"), QStringLiteral("Title"));
    EXPECT_NE(workerThread, std::this_thread::get_id());

    EXPECT_THROW(QtHelpers::runInBackground([] { throw std::runtime_error("broken file"); },
                                            QStringLiteral("Reading"), QStringLiteral("Open")),
                 std::runtime_error);
}

TEST(RunInBackground, ShowsAModalDialogWhileLongWorkRuns)
{
    // The work ends only once the dialog was seen, so no timing assumption is made.
    std::atomic<bool> dialogSeen{false};
    QString title;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<ProgressDialog *>(w); dialog && dialog->isVisible()) {
                title = dialog->shownState().title;
                EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
                dialogSeen = true;
            }
        }
    });
    poll.start(5);
    QtHelpers::runInBackground(
        [&] {
            while (!dialogSeen)
                std::this_thread::yield();
        },
        QStringLiteral("Reading project"), QStringLiteral("Opening"));
    EXPECT_EQ(title, QStringLiteral("Reading project"));
}

TEST(RunInBackground, TheDialogShowsTheWorksOwnStepsAndCancels)
{
    // The work waits until the dialog on the parent shows its second step, then until Cancel.
    QWidget parent;
    std::atomic<bool> halfwaySeen{false};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        for (auto *dialog : parent.findChildren<ProgressDialog *>()) {
            const ProgressDialog::TaskState state = dialog->shownState();
            if (state.title == QStringLiteral("Writing labels") && state.current == 2
                && state.total == 4 && !halfwaySeen) {
                halfwaySeen = true;
                dialog->reject();  // what Escape or Cancel does
            }
        }
    });
    poll.start(5);
    bool canceled = false;
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            auto task = progress.addTask(4, "Writing labels");
            task->setCurrentStep(2);
            while (!task->wasCanceled())
                std::this_thread::yield();
            canceled = true;
        },
        &parent, Qt::FramelessWindowHint);
    EXPECT_TRUE(halfwaySeen);
    EXPECT_TRUE(canceled);
}

TEST(ProgressDialog, RunsTheEventLoopDuringGuiThreadWorkOnlyWhenAskedTo)
{
    // A queued call stands for a timer, a server event or a click that would run inside the
    // work if the dialog let the event loop run.
    const auto callsDuringWork = [](bool keepDrawing) {
        ProgressDialog dialog;
        if (keepDrawing)
            dialog.showWhileGuiThreadWorks();
        int ran = 0;
        QTimer::singleShot(0, &dialog, [&ran] { ++ran; });
        const auto task = dialog.addTask(3, "Copying...");
        for (int step = 0; step < 3; ++step) {
            QTest::qSleep(60);  // longer than the dialog's interval between event rounds
            task->incrementStep();
        }
        const int during = ran;
        QCoreApplication::processEvents();
        return during;
    };
    EXPECT_EQ(callsDuringWork(false), 0);
    EXPECT_EQ(callsDuringWork(true), 1);
}

// Work behind a deferred dialog that ends within the delay shows no window and is not
// interrupted by the event loop; work that goes on past the delay gets the window, and from
// then on the event loop runs between its updates as with a dialog shown at once.
TEST(ProgressDialog, ADeferredDialogComesOnlyForWorkThatLasts)
{
    struct Case
    {
        const char *what;
        int showAfterMs;
        bool shown;
        int eventsDuringWork;
    };
    const Case cases[] = {
        {"quick_work", 60000, false, 0},
        {"lasting_work", 1, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgressDialog dialog;
        dialog.showWhileGuiThreadWorks(c.showAfterMs);
        EXPECT_FALSE(dialog.isVisible());
        int ran = 0;
        QTimer::singleShot(0, &dialog, [&ran] { ++ran; });
        bool shownDuringWork = false;
        {
            const auto task = dialog.addTask(3, "Switching...");
            for (int step = 0; step < 3; ++step) {
                QTest::qSleep(5);  // the work, longer than the shorter delay
                task->incrementStep();
                shownDuringWork = shownDuringWork || dialog.isVisible();
            }
        }
        EXPECT_EQ(shownDuringWork, c.shown);
        EXPECT_EQ(ran, c.eventsDuringWork);
        EXPECT_EQ(dialog.shownState().title, QString());
        QCoreApplication::processEvents();
    }
}

}  // namespace
