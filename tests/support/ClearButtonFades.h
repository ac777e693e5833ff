#pragma once

#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QPointer>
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
    // Held by guards: the waits run the event loop, in which a field may go (a closed dialog's).
    QList<QPointer<QLineEdit>> edits;
    for (QLineEdit *edit : root.findChildren<QLineEdit *>())
        edits.append(edit);
    for (const QPointer<QLineEdit> &edit : edits) {
        if (!edit)
            continue;
        const qreal end = edit->text().isEmpty() ? 0.0 : 1.0;
        QList<QPointer<QToolButton>> buttons;
        for (QToolButton *button : edit->findChildren<QToolButton *>())
            buttons.append(button);
        for (const QPointer<QToolButton> &button : buttons) {
            if (!button || !button->property("opacity").isValid())
                continue;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !button || qFuzzyCompare(button->property("opacity").toReal(), end); },
                kFailsafeMs));
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace Quarvex::Testing
