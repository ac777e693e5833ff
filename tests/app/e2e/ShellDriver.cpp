// The application as the launcher starts it, plus a user who acts on what the windows show:
// waits for the main window, opens the first dataset of the gallery with a double click, saves
// with the save button, goes back to the database page, closes the project and closes the
// project wizard that follows. Every wait is on a condition of the widgets, checked as the event
// loop runs. Each step prints one "driver: ..." line; with $VINDRA_SCREENSHOTS set, both pages
// are saved there as PNGs, and the annotation page once more after the user pressed L over the
// views (label maps hidden in the slice views), before pressing L again.
#include "ScriptedUser.h"

#include <Quarvex/Qt/TransferFunctionDisplayWidget.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using e2e::findWidget;
using e2e::say;

void screenshot(const char *name)
{
    e2e::screenshot(findWidget("Main"), QLatin1String(name));
}

/// Whether the annotation page's window/level bar shows the histogram of the loaded image.
bool histogramShown()
{
    QWidget *main = findWidget("Main");
    if (!main)
        return false;
    const auto bars = main->window()->findChildren<Quarvex::TransferFunctionDisplayWidget *>();
    return std::any_of(bars.begin(), bars.end(), [](const auto *bar) {
        return bar->isVisible() && !bar->histogram().empty();
    });
}

/// Presses and releases `key` with the pointer over the views, where the page takes its keys.
void pressOverViews(Qt::Key key)
{
    QWidget *display = findWidget("DisplayWidget");
    if (!display)
        return;
    QWidget *canvas = display->findChild<QWidget *>();
    QWidget *target = canvas ? canvas : display;
    target->setFocus();
    QTest::keyClick(target, key);
}

/// What the user does, in order.
std::vector<std::function<bool()>> steps()
{
    return {
        [] {
            if (!findWidget("Main") || !findWidget("SwitchToLibrary"))
                return false;
            auto *button = static_cast<QPushButton *>(findWidget("SwitchToLibrary"));
            if (!button->isChecked())
                return false;
            say(QStringLiteral("database page"));
            return true;
        },
        [] {
            // With $VINDRA_OPEN set, the user first types that name into the filter, so that
            // the dataset of that name is the first tile.
            const QString wanted = qEnvironmentVariable("VINDRA_OPEN");
            auto *filter = qobject_cast<QLineEdit *>(findWidget("TextFilter"));
            if (!wanted.isEmpty() && filter && filter->text() != wanted) {
                filter->setFocus();
                QTest::keyClicks(filter, wanted);
                say(QStringLiteral("filter ") + wanted);
                return false;
            }
            QWidget *page = findWidget("Database");
            if (!page)
                page = findWidget("Main");
            for (auto *view : page->findChildren<QAbstractItemView *>()) {
                if (!view->isVisible() || !view->model() || view->model()->rowCount() == 0)
                    continue;
                const QRect tile = view->visualRect(view->model()->index(0, 0));
                if (tile.isEmpty())
                    continue;
                // Press, release, double click, release: what a mouse sends.
                QWidget *viewport = view->viewport();
                QTest::mouseClick(viewport, Qt::LeftButton, {}, tile.center());
                QTest::mouseDClick(viewport, Qt::LeftButton, {}, tile.center());
                say(QStringLiteral("double click on the first dataset"));
                return true;
            }
            return false;
        },
        [] {
            auto *name = static_cast<QLabel *>(findWidget("ImageName"));
            if (!name || !name->isVisible() || name->text().isEmpty())
                return false;
            // The picture waits for the histogram, which is counted on a worker.
            if (!qEnvironmentVariableIsEmpty("VINDRA_SCREENSHOTS") && !histogramShown())
                return false;
            say(QStringLiteral("annotation page: ") + name->text() + QStringLiteral(" | ")
                + name->window()->windowTitle());
            screenshot("annotation-page.png");
            return true;
        },
        [] {
            if (qEnvironmentVariableIsEmpty("VINDRA_SCREENSHOTS"))
                return true;
            pressOverViews(Qt::Key_L);
            say(QStringLiteral("L pressed"));
            return true;
        },
        [] {
            // Let the views draw their next frames before the picture is taken.
            static int passes = 0;
            if (qEnvironmentVariableIsEmpty("VINDRA_SCREENSHOTS") || ++passes >= 25) {
                screenshot("annotation-page-labels-hidden.png");
                return true;
            }
            return false;
        },
        [] {
            if (!qEnvironmentVariableIsEmpty("VINDRA_SCREENSHOTS"))
                pressOverViews(Qt::Key_L);
            return true;
        },
        [] {
            static_cast<QPushButton *>(findWidget("SaveProject"))->click();
            say(QStringLiteral("saved"));
            return true;
        },
        [] {
            static_cast<QPushButton *>(findWidget("SwitchToLibrary"))->click();
            return true;
        },
        [] {
            auto *name = findWidget("ImageName");
            if (name && name->isVisible())
                return false;
            screenshot("database-page.png");
            say(QStringLiteral("closing"));
            static_cast<QPushButton *>(findWidget("CloseProject"))->click();
            return true;
        },
        [] {
            // The project wizard comes back once the project is closed: leave it.
            auto *wizard = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!wizard)
                return false;
            say(QStringLiteral("cancel wizard ") + wizard->windowTitle());
            wizard->reject();
            return true;
        },
    };
}

}  // namespace

E2E_SCRIPTED_MAIN(steps)
