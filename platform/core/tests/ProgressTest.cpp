/*
 * Checks how progress tasks relate to each other and how stoppable threads end. A sub-progress
 * maps its own steps onto a part of a parent task, while a nested progress mirrors its tasks into
 * another progress object and signals each change. Cancel requests have to travel in both
 * directions, and tasks must go on working with no progress object or after it is destroyed. A
 * recording progress stands in for the user interface and keeps the events in order for
 * comparison. The thread tests rely on scopes: leaving one runs the destructor whose effect is
 * checked next.
 */
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace Quarvex;
using Testing::RecordingProgress;
using Event = RecordingProgress::Event;

TEST(Progress, SubProgressMapsItsFractionOntoTheParentRange)
{
    RecordingProgress progress;
    auto parent = progress.addTask(100, "Download");
    parent->setCurrentStep(80);
    {
        // The range 0.8 to 1.0 of the parent's 100 steps covers steps 80 to 100. One of four inner
        // steps is a quarter of those 20, so the parent moves to 85.
        SubProgress sub(*parent, 0.8, 1.0, 100);
        auto task = sub.addTask(4, "Unpack");
        EXPECT_EQ(parent->currentStep(), 80);
        task->setCurrentStep(1);
        EXPECT_EQ(parent->currentStep(), 85);
        task->setCurrentStep(4);
        EXPECT_EQ(parent->currentStep(), 100);
        EXPECT_EQ(parent->totalSteps(), 100);
        // Step 9 of 4 would map to 125 without clamping.
        task->setCurrentStep(9);
        EXPECT_EQ(parent->currentStep(), 100) << "overshooting steps stay inside the range";
    }
    EXPECT_EQ(progress.tasks().size(), 1u) << "a sub-progress adds no task of its own";
}

TEST(Progress, SubProgressCancelFlowsBothWays)
{
    auto parent = std::make_unique<Progress::Task>(nullptr, 10, "Outer");
    SubProgress sub(*parent, 0.0, 0.5, 10);
    auto task = sub.addTask(3, "Inner");
    EXPECT_FALSE(task->wasCanceled());
    parent->setWasCanceled(true);
    EXPECT_TRUE(task->wasCanceled());

    // The flag is cleared first, so that the parent's next true value can only come from the inner
    // task.
    parent->setWasCanceled(false);
    task->setWasCanceled(true);
    EXPECT_TRUE(parent->wasCanceled());
}

TEST(Progress, NestedProgressMirrorsTasksAndReportsChanges)
{
    RecordingProgress parent;
    NestedProgress nested(&parent);
    std::vector<const Progress::Task *> changes;
    nested.signalTaskChanged.connect([&](const Progress::Task *task) { changes.push_back(task); });

    // Kept to compare addresses after the task is destroyed; it must not be dereferenced once the
    // scope below ends.
    const Progress::Task *seen = nullptr;
    {
        auto task = nested.addTask(10, "Load");
        seen = task.get();
        task->setCurrentStep(3);
        task->setDescription("Reading");
        ASSERT_EQ(parent.tasks().size(), 1u);
        EXPECT_EQ(parent.tasks().front()->description(), "Reading");
    }
    EXPECT_TRUE(parent.tasks().empty());
    // Adding, stepping and renaming each signal the task itself. Its removal signals null, so
    // handlers have to check the pointer before using it.
    EXPECT_EQ(changes, (std::vector<const Progress::Task *>{seen, seen, seen, nullptr}));
    using R = RecordingProgress::Record;
    // The new description shows up as a second update with an unchanged step, because a record
    // keeps the name "Load" that the task was added with.
    EXPECT_EQ(parent.records(), (std::vector<R>{{Event::Added, "Load", 0, 10},
                                                {Event::Updated, "Load", 3, 10},
                                                {Event::Updated, "Load", 3, 10},
                                                {Event::Removed, "Load", 3, 10}}));
}

TEST(Progress, CancelOfTheMirrorFlowsBackIntoTheNestedTask)
{
    RecordingProgress parent;
    NestedProgress nested(&parent);
    bool handlerSawCancel = false;
    // A connection without receiver and without a kept handle.
    nested.signalTaskChanged.connect([&](const Progress::Task *task) {
        if (task && task->wasCanceled())
            handlerSawCancel = true;
    });
    auto task = nested.addTask(5, "Load");
    parent.setWasCanceled(true);  // the dialog's cancel button
    EXPECT_TRUE(task->wasCanceled());
    // A step makes the nested progress signal a change, which lets the handler see the cancel flag
    // that came back from the mirror.
    task->setCurrentStep(1);
    EXPECT_TRUE(handlerSawCancel);
}

TEST(Progress, ScriptedCancelStopsACooperativeLoop)
{
    RecordingProgress progress;
    progress.cancelAt("Rows", 3);
    auto task = progress.addTask(10, "Rows");
    int done = 0;
    // The flag is read before each step. Steps 1, 2 and 3 are taken, the third fires the scripted
    // cancel, and the next check ends the loop with done at 3.
    for (; done < 10 && !task->wasCanceled(); ++done)
        task->incrementStep();
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(progress.cancelFired());
}

TEST(Progress, NullAndVanishedProgressAreSafe)
{
    Progress::Task detached(nullptr, 4, "Alone");
    // Step 2 of 4 plus one increment gives 3 of 4, hence the fraction 0.75 below.
    detached.setSteps(2, 4);
    detached.incrementStep();
    detached.setDescription("d");
    detached.requestThreadSafety();
    detached.update();
    EXPECT_DOUBLE_EQ(detached.fraction(), 0.75);
    EXPECT_TRUE(detached.isThreadSafe());
    EXPECT_FALSE(detached.wasCanceled());

    NestedProgress nested(nullptr);
    auto nestedTask = nested.addBusyIndicator("Busy");
    nestedTask->setCurrentStep(1);
    EXPECT_DOUBLE_EQ(nestedTask->fraction(), 0.0) << "a busy indicator has no fraction";

    std::unique_ptr<Progress::Task> orphan;
    {
        auto progress = std::make_unique<RecordingProgress>();
        // The task is owned by the test and outlives the progress that created it, so it must not
        // reach back to that object afterwards.
        orphan = progress->addTask(3, "Orphan");
    }
    orphan->incrementStep();  // the progress is gone: the task goes on alone
    EXPECT_EQ(orphan->currentStep(), 1);
}

TEST(StoppableThread, DestructorRequestsStopAndJoins)
{
    // Atomic because the thread writes both flags while the test's own thread reads them.
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
    // Outside a stoppable thread there is nothing to stop, so the answer is false.
    EXPECT_FALSE(Threading::StoppableThread::isStopRequested());
    {
        Threading::StoppableThread thread([&] {
            started = true;
            while (!Threading::StoppableThread::isStopRequested())
                std::this_thread::yield();
            sawStop = true;
        });
        // Waits until the body runs, so that isRunning is asked about a thread that is known to be
        // inside its loop.
        while (!started)
            std::this_thread::yield();
        EXPECT_TRUE(thread.isRunning());
    }
    // The body sets this only after its loop has ended. Reading true right after the scope shows
    // that the destructor asked for the stop and also waited for the thread.
    EXPECT_TRUE(sawStop);
}

TEST(StoppableThread, ExceptionIsLogged)
{
    Testing::LogCapture capture;
    {
        // An exception leaving the function of a plain std::thread would terminate the process.
        // Here it must end as a log entry, and joining first makes sure that the entry has been
        // written before it is looked up.
        Threading::StoppableThread thread([] { throw std::runtime_error("boom"); });
        thread.join();
        EXPECT_FALSE(thread.isRunning());
    }
    EXPECT_TRUE(capture.contains(Log::Error, "Threading", "Uncaught exception in thread: boom"));
}
