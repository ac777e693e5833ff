#pragma once

#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace Quarvex::Testing {

/// A line edit fades its clear button in or out over a few frames when its text turns empty or
/// not, its owner's own changes of the text too; the fade deletes itself when it ends, and one
/// still running when its line edit goes is left behind. Waits until every fade under `root`
/// (menus and their fields included) has ended and is deleted.
inline void settleClearButtonFades(QWidget &root)
{
    for (QLineEdit *edit : root.findChildren<QLineEdit *>()) {
        const qreal end = edit->text().isEmpty() ? 0.0 : 1.0;
        for (QToolButton *button : edit->findChildren<QToolButton *>()) {
            if (!button->property("opacity").isValid())
                continue;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return qFuzzyCompare(button->property("opacity").toReal(), end); },
                kFailsafeMs));
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace Quarvex::Testing
