// The application as the launcher starts it, with a user of the single-image window: waits for
// the loaded image, presses Save, reads and closes the box that reports the outcome, and closes
// the window. Every wait is on a condition of the widgets, checked as the event loop runs. Each
// step prints one "driver: ..." line. With $VINDRA_SCREENSHOTS set, the user first picks the
// Brush and paints a stroke across the axial view, and the window is saved there as
// single-image-window.png before Save. With $VINDRA_DRIVER_DISCARD set, the user paints a stroke
// and closes the window without saving instead: answers Cancel to the question about unsaved
// edits, closes again and answers Discard.
#include "ScriptedUser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

using e2e::findWidget;
using e2e::say;

/// Picks the Brush in the tool chooser and drags across the upper left (axial) view.
bool paintStroke()
{
    QWidget *display = findWidget("DisplayWidget");
    if (!display)
        return false;
    for (auto *chooser : display->window()->findChildren<QComboBox *>()) {
        const int brush = chooser->findText(QStringLiteral("Brush"));
        if (brush >= 0)
            chooser->setCurrentIndex(brush);
    }
    // A brush of 15 mm.
    for (auto *size : display->window()->findChildren<QDoubleSpinBox *>())
        if (size->isVisible() && size->suffix().contains(QStringLiteral("mm")))
            size->setValue(15.0);
    QWidget *canvas = display->findChild<QWidget *>();
    if (!canvas)
        return false;
    const QPoint from(canvas->width() * 18 / 100, canvas->height() * 22 / 100);
    const QPoint to(canvas->width() * 32 / 100, canvas->height() * 30 / 100);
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
