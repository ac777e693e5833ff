/*
 * Checks when work handed to UI::AfterFirstPaint runs: after an ordinary window has painted, at
 * once through runNow(), and not at all once its owner is gone. Each test counts runs in a local
 * captured by the work's lambda, then pumps the event loop by hand between showing, repainting and
 * checking.
 */
#include "common/ui/AfterFirstPaint.h"

#include "support/EventLoop.h"

#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

TEST(AfterFirstPaint, RunsOnceAfterAWindowHasPaintedAndNeverOnceDestroyed)
{
    int runs = 0;
    int runsOfDestroyed = 0;
    QObject owner;
    // QPointer turns null when the object is destroyed, so the test can later see the object go
    // while its owner still lives.
    const QPointer<UI::AfterFirstPaint> work = new UI::AfterFirstPaint(&owner, [&runs] { ++runs; });
    {
        // The owner dies at the end of this scope, before any event is processed or window
        // painted.
        QObject gone;
        new UI::AfterFirstPaint(&gone, [&runsOfDestroyed] { ++runsOfDestroyed; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "no window has painted";

    QWidget window;
    window.resize(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&runs] { return runs > 0; }, Testing::kFailsafeMs));
    window.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1) << "a second paint runs nothing";
    EXPECT_EQ(runsOfDestroyed, 0);
    EXPECT_TRUE(QTest::qWaitFor([&work] { return work.isNull(); }, Testing::kFailsafeMs))
        << "it goes once it ran";
}

TEST(AfterFirstPaint, RunNowRunsTheWorkAtOnceAndOnlyOnce)
{
    int runs = 0;
    QObject owner;
    const QPointer<UI::AfterFirstPaint> work = new UI::AfterFirstPaint(&owner, [&runs] { ++runs; });
    work->runNow();
    EXPECT_EQ(runs, 1);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer: the object must
    // still exist right after its run.
    ASSERT_TRUE(work);
    work->runNow();
    EXPECT_EQ(runs, 1);

    QWidget window;
    window.resize(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1) << "a paint after the run runs nothing";
}

TEST(AfterFirstPaint, AProgressWindowsPaintIsNoFirstPaint)
{
    int runs = 0;
    QObject owner;
    new UI::AfterFirstPaint(&owner, [&runs] { ++runs; });

    ProgressDialog progress;
    progress.resize(40, 40);
    progress.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
    progress.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "work waiting for the first window ran in the progress window's turn";
    progress.hide();

    // The work must still be pending after the progress window's paint, so an ordinary window can
    // set it off.
    QWidget window;
    window.resize(40, 40);
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&runs] { return runs == 1; }, Testing::kFailsafeMs));
}

}  // namespace
