// The application on a project, and a user who opens, one after the other, what the main window
// opens over itself: a question box, a file dialog and the list of a combo box (the gallery's
// sort order). Each time the window is shown and has had time to paint, the driver prints
// "driver: shown <what> <window id>" and waits until the file "<what>.done" exists in
// $VINDRA_REAL_SCREEN_SYNC: the test grabs the X screen meanwhile. The main window alone comes
// first ("main"), as the background the others must not look like.
#include "ScriptedUser.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <vector>

namespace {

using e2e::findWidget;
using e2e::mainWindow;
using e2e::released;
using e2e::say;

/// A step that waits until `window` is shown on the screen and has had some passes of the
/// event loop to paint, says so with its id, and then waits for the test's grab.
std::function<bool()> showAndWait(const char *what, std::function<QWidget *()> window)
{
    struct State
    {
        int passes = 0;
        bool said = false;
    };
    auto state = std::make_shared<State>();
    return [what, window = std::move(window), state] {
        QWidget *shown = window();
        if (!shown || !shown->isVisible() || !shown->windowHandle()
            || !shown->windowHandle()->isExposed())
            return false;
        if (!state->said) {
            if (++state->passes < 25)
                return false;
            say(QStringLiteral("shown %1 0x%2")
                    .arg(QLatin1String(what))
                    .arg(shown->winId(), 0, 16));
            state->said = true;
        }
        return released(what);
    };
}

std::vector<std::function<bool()>> steps()
{
    std::vector<std::function<bool()>> all{
        [] {
            auto *library = qobject_cast<QPushButton *>(findWidget("SwitchToLibrary"));
            return mainWindow() && library && library->isChecked();
        },
        showAndWait("main", &mainWindow),
        [] {
            auto *box = new QMessageBox(
                QMessageBox::Question, QStringLiteral("Unsaved Changes"),
                QStringLiteral("The dataset has unsaved changes. Do you want to save them?"),
                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, mainWindow());
            box->setObjectName(QStringLiteral("RealScreenQuestion"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return true;
        },
        showAndWait("message-box", [] { return findWidget("RealScreenQuestion"); }),
        [] {
            static_cast<QDialog *>(findWidget("RealScreenQuestion"))->reject();
            // The product's own file chooser; it runs its loop until the next steps cancel it.
            QTimer::singleShot(0, mainWindow(), [] {
                const QString chosen = Quarvex::QtHelpers::getSaveFilename(
                    mainWindow(), QStringLiteral("realScreen"), QStringLiteral("Save Labels As"),
                    QStringLiteral("NIfTI (*.nii.gz);;MetaImage (*.mhd)"));
                say(QStringLiteral("file dialog closed") + chosen);
            });
            return true;
        },
        showAndWait("file-dialog",
                    []() -> QWidget * {
                        return qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                    }),
        [] {
            qobject_cast<QDialog *>(QApplication::activeModalWidget())->reject();
            auto *sort = qobject_cast<QComboBox *>(findWidget("Sort"));
            if (!sort)
                return false;
            sort->showPopup();
            return true;
        },
        showAndWait("popup-list",
                    [] {
                        auto *sort = qobject_cast<QComboBox *>(findWidget("Sort"));
                        return sort ? sort->view()->window() : static_cast<QWidget *>(nullptr);
                    }),
        [] {
            qobject_cast<QComboBox *>(findWidget("Sort"))->hidePopup();
            return true;
        },
    };
    for (auto &step : e2e::closeProjectSteps())
        all.push_back(std::move(step));
    return all;
}

}  // namespace

E2E_SCRIPTED_MAIN(steps)
