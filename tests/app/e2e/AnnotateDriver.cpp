// The application as the launcher starts it, with a user of the single-image window: waits for
// the loaded image, presses Save, reads and closes the box that reports the outcome, and closes
// the window. Every wait is on a condition of the widgets, checked as the event loop runs. Each
// step prints one "driver: ..." line. With $VINDRA_SCREENSHOTS set, the user first picks the
// Brush and paints a stroke across the axial view, and the window is saved there as
// single-image-window.png before Save. With $VINDRA_DRIVER_DISCARD set, the user paints a stroke
// and closes the window without saving instead: answers Cancel to the question about unsaved
// edits, closes again and answers Discard. With $VINDRA_DRIVER_INTERACTIVE set (and an image of
// several frames), the user picks Interactive Segmentation, paints label and background seeds on
// the first frame, runs it, turns to the next frame with the frame scroll bar, and closes without
// saving; the window is saved as interactive-segmentation-result.png before the frame change and
// as interactive-segmentation-next-frame.png after it. With $VINDRA_DRIVER_COMPONENTS set, the
// user picks Connected Components, starts its analysis and closes without saving; the window is
// saved as connected-components-started.png right after the start and as
// connected-components-analysed.png once the analysis has ended.
#include "ScriptedUser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using e2e::findWidget;
using e2e::say;

/// Picks `tool` in the tool chooser; false when no chooser offers it.
bool pickTool(QWidget *window, const QString &tool)
{
    bool picked = false;
    for (auto *chooser : window->findChildren<QComboBox *>()) {
        const int index = chooser->findText(tool);
        if (index >= 0) {
            chooser->setCurrentIndex(index);
            picked = true;
        }
    }
    return picked;
}

/// Sets the brush size fields shown (in mm).
void setBrushSize(QWidget *window, double millimetres)
{
    for (auto *size : window->findChildren<QDoubleSpinBox *>())
        if (size->isVisible() && size->suffix().contains(QStringLiteral("mm")))
            size->setValue(millimetres);
}

/// Drags with the left button across the display from `from` to `to`, given in hundredths of
/// its width and height, and rests the pointer beside the end.
bool drag(QPoint from, QPoint to)
{
    QWidget *display = findWidget("DisplayWidget");
    QWidget *canvas = display ? display->findChild<QWidget *>() : nullptr;
    if (!canvas)
        return false;
    from = QPoint(canvas->width() * from.x() / 100, canvas->height() * from.y() / 100);
    to = QPoint(canvas->width() * to.x() / 100, canvas->height() * to.y() / 100);
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    for (int i = 1; i <= 10; ++i) {
        const QPoint at = from + (to - from) * i / 10;
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(canvas, &release);
    // The pointer rests beside the stroke, where the brush outline is previewed.
    QMouseEvent rest(QEvent::MouseMove, to + QPoint(0, canvas->height() / 12), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &rest);
    return true;
}

/// Picks the Brush, a brush of 15 mm, and drags across the upper left (axial) view.
bool paintStroke()
{
    QWidget *display = findWidget("DisplayWidget");
    if (!display)
        return false;
    pickTool(display->window(), QStringLiteral("Brush"));
    setBrushSize(display->window(), 15.0);
    return drag({18, 22}, {32, 30});
}

/// Clicks the row of the label list whose name is `name`; false while there is none.
bool clickLabel(const QString &name)
{
    QWidget *display = findWidget("DisplayWidget");
    if (!display)
        return false;
    for (auto *table : display->window()->findChildren<QTableWidget *>()) {
        if (!table->isVisible())
            continue;
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                const QTableWidgetItem *item = table->item(row, column);
                if (!item || item->text() != name)
                    continue;
                const QRect cell = table->visualItemRect(item);
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
                return true;
            }
        }
    }
    return false;
}

/// The progress bar of the interactive segmentation page, when it shows `format`.
bool progressShows(const QString &format)
{
    QWidget *display = findWidget("DisplayWidget");
    if (!display)
        return false;
    const auto bars = display->window()->findChildren<QProgressBar *>();
    return std::any_of(bars.begin(), bars.end(), [&](const QProgressBar *bar) {
        return bar->isVisible() && bar->format() == format;
    });
}

QPushButton *buttonWithText(const QString &text)
{
    QWidget *display = findWidget("DisplayWidget");
    if (!display)
        return nullptr;
    for (auto *button : display->window()->findChildren<QPushButton *>())
        if (button->isVisible() && button->text() == text)
            return button;
    return nullptr;
}

/// Waits `passes` turns of the steps, so the views draw their frames.
std::function<bool()> settle(int passes)
{
    auto left = std::make_shared<int>(passes);
    return [left] { return --*left <= 0; };
}

bool closeWindow();

/// Questions about a pending result or unsaved edits: leaves without keeping them. Never done:
/// it answers every question that comes until the window has closed.
bool answerDiscard()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return false;
    QAbstractButton *discard = box->button(QMessageBox::Discard);
    if (!discard)
        discard = box->button(QMessageBox::No);
    say(QStringLiteral("question ") + box->text() + QStringLiteral(" -> ")
        + (discard ? discard->text() : QStringLiteral("close")));
    if (discard)
        discard->click();
    else
        box->reject();
    return false;
}

/// Seeds on the first frame, a run, the next frame; pictures before and after the turn.
std::vector<std::function<bool()>> interactiveSegmentationSteps(std::function<bool()> imageShown)
{
    return {
        imageShown,
        [] {
            QWidget *display = findWidget("DisplayWidget");
            if (!display
                || !pickTool(display->window(), QStringLiteral("Interactive Segmentation")))
                return false;
            setBrushSize(display->window(), 6.0);
            say(QStringLiteral("interactive segmentation"));
            return true;
        },
        [] {
            // The liver (right of the body's centre in the axial view) gets the label, the air
            // above and below the body the background.
            if (!clickLabel(QStringLiteral("Label 1")))
                return false;
            return drag({29, 23}, {33, 27});
        },
        [] {
            if (!clickLabel(QStringLiteral("Background")))
                return false;
            drag({8, 7}, {42, 7});
            drag({8, 42}, {42, 42});
            say(QStringLiteral("seeds painted"));
            return true;
        },
        [] {
            QPushButton *run = buttonWithText(QStringLiteral("Run Segmentation"));
            if (!run || !run->isEnabled())
                return false;
            if (!run->isChecked())
                run->click();
            say(QStringLiteral("run"));
            return true;
        },
        [] {
            QPushButton *run = buttonWithText(QStringLiteral("Run Segmentation"));
            if (!run || run->isChecked())
                return false;
            QWidget *display = findWidget("DisplayWidget");
            for (auto *bar : display->window()->findChildren<QProgressBar *>())
                if (bar->isVisible())
                    say(QStringLiteral("progress ") + bar->format());
            return true;
        },
        settle(25),
        [] {
            QPushButton *accept = buttonWithText(QStringLiteral("Accept Result"));
            say(QStringLiteral("result on frame 1, Accept ")
                + (accept && accept->isEnabled() ? QStringLiteral("enabled")
                                                 : QStringLiteral("disabled")));
            e2e::screenshot(findWidget("AnnotationOnlyView"),
                            QStringLiteral("interactive-segmentation-result.png"));
            return true;
        },
        [] {
            auto *frames = qobject_cast<QScrollBar *>(findWidget("FrameScrollBar"));
            if (!frames || !frames->isVisible())
                return false;
            // A click on the scroll bar's forward arrow.
            frames->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            say(QStringLiteral("frame %1").arg(frames->value() + 1));
            return true;
        },
        settle(25),
        [] {
            QPushButton *accept = buttonWithText(QStringLiteral("Accept Result"));
            say(QStringLiteral("after the frame change, Accept ")
                + (accept && accept->isEnabled() ? QStringLiteral("enabled")
                                                 : QStringLiteral("disabled"))
                + QStringLiteral(", progress ")
                + (progressShows(QStringLiteral("Completed")) ? QStringLiteral("Completed")
                                                              : QStringLiteral("reset")));
            e2e::screenshot(findWidget("AnnotationOnlyView"),
                            QStringLiteral("interactive-segmentation-next-frame.png"));
            return true;
        },
        closeWindow,
        answerDiscard,
    };
}

/// Connected Components: the analysis started by its button, pictures while it runs and after.
std::vector<std::function<bool()>> connectedComponentsSteps(std::function<bool()> imageShown)
{
    const auto startButton
        = [] { return qobject_cast<QAbstractButton *>(findWidget("StartAnalysis")); };
    return {
        imageShown,
        [] {
            QWidget *display = findWidget("DisplayWidget");
            if (!display || !pickTool(display->window(), QStringLiteral("Connected Components")))
                return false;
            say(QStringLiteral("connected components"));
            return true;
        },
        [startButton] {
            QAbstractButton *start = startButton();
            if (!start || !start->isVisible() || !start->isEnabled())
                return false;
            start->click();
            say(QStringLiteral("analysis started"));
            e2e::screenshot(findWidget("AnnotationOnlyView"),
                            QStringLiteral("connected-components-started.png"));
            return true;
        },
        [startButton] {
            QAbstractButton *start = startButton();
            if (!start || start->isChecked())
                return false;
            say(QStringLiteral("analysis ended"));
            return true;
        },
        settle(25),
        [] {
            e2e::screenshot(findWidget("AnnotationOnlyView"),
                            QStringLiteral("connected-components-analysed.png"));
            return true;
        },
        closeWindow,
        answerDiscard,
    };
}

/// Closes the single-image window once no box is open. A question about unsaved edits runs its
/// own event loop: the steps after this one answer it.
bool closeWindow()
{
    if (QApplication::activeModalWidget())
        return false;
    QWidget *window = findWidget("AnnotationOnlyView");
    if (!window)
        return false;
    say(QStringLiteral("closing"));
    QTimer::singleShot(0, window, [window] { window->window()->close(); });
    return true;
}

/// What the user does, in order.
std::vector<std::function<bool()>> steps()
{
    const std::function<bool()> imageShown = [] {
        auto *name = qobject_cast<QLabel *>(findWidget("ImageName"));
        if (!name || name->text().isEmpty())
            return false;
        say(QStringLiteral("image ") + name->text());
        return true;
    };
    if (!qEnvironmentVariableIsEmpty("VINDRA_DRIVER_INTERACTIVE"))
        return interactiveSegmentationSteps(imageShown);
    if (!qEnvironmentVariableIsEmpty("VINDRA_DRIVER_COMPONENTS"))
        return connectedComponentsSteps(imageShown);
    if (!qEnvironmentVariableIsEmpty("VINDRA_DRIVER_DISCARD")) {
        const auto answer = [](QMessageBox::StandardButton button, const char *name) {
            return [button, name] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box)
                    return false;
                say(QStringLiteral("question ") + box->text() + QStringLiteral(" -> ")
                    + QLatin1String(name));
                box->button(button)->click();
                return true;
            };
        };
        return {
            imageShown,
            [] {
                if (!paintStroke())
                    return false;
                say(QStringLiteral("painted"));
                return true;
            },
            closeWindow,
            answer(QMessageBox::Cancel, "Cancel"),
            [] {
                QWidget *window = findWidget("AnnotationOnlyView");
                if (QApplication::activeModalWidget() || !window)
                    return false;
                say(QStringLiteral("still open"));
                return true;
            },
            closeWindow,
            answer(QMessageBox::Discard, "Discard"),
        };
    }
    return {
        imageShown,
        [] {
            if (qEnvironmentVariableIsEmpty("VINDRA_SCREENSHOTS"))
                return true;
            if (!paintStroke())
                return false;
            say(QStringLiteral("painted"));
            return true;
        },
        [] {
            // Let the views draw their first frames before the picture is taken.
            static int passes = 0;
            if (++passes < 25)
                return false;
            e2e::screenshot(findWidget("AnnotationOnlyView"),
                            QStringLiteral("single-image-window.png"));
            return true;
        },
        [] {
            // Every other tool's page, each picked in the chooser in turn.
            QWidget *window = findWidget("AnnotationOnlyView");
            if (qEnvironmentVariableIsEmpty("VINDRA_SCREENSHOTS") || !window)
                return true;
            for (auto *chooser : window->findChildren<QComboBox *>()) {
                if (chooser->findText(QStringLiteral("Brush")) < 0)
                    continue;
                for (int i = 0; i < chooser->count(); ++i) {
                    const QString tool = chooser->itemText(i);
                    if (tool == QStringLiteral("Brush"))
                        continue;
                    chooser->setCurrentIndex(i);
                    e2e::screenshot(window,
                                    QStringLiteral("single-image-")
                                        + tool.toLower().replace(QLatin1Char(' '), QLatin1Char('-'))
                                        + QStringLiteral(".png"));
                }
                chooser->setCurrentIndex(chooser->findText(QStringLiteral("Brush")));
            }
            return true;
        },
        [] {
            auto *save = qobject_cast<QToolButton *>(findWidget("SaveButton"));
            if (!save)
                return false;
            say(QStringLiteral("save"));
            // The outcome box runs its own event loop; the next steps run inside it.
            QTimer::singleShot(0, save, [save] { save->click(); });
            return true;
        },
        [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return false;
            say(QStringLiteral("box ") + box->windowTitle() + QStringLiteral(": ") + box->text());
            box->button(QMessageBox::Ok)->click();
            return true;
        },
        closeWindow,
    };
}

}  // namespace

E2E_SCRIPTED_MAIN(steps)
