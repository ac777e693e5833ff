// The application opened on a dataset (`open-project <folder> -d <id>`), and a user who works in
// its project window on a real X screen while RealScreenUseTest.cpp watches the screen and, for
// the keys, types and clicks through the X server. $VINDRA_REAL_SCREEN_SCENARIO picks what the
// user does once the annotation page shows the dataset:
// - "keys": says where the axial view and the interpolation mode's list are and which tools the
//   chooser offers and where the chooser is ("driver: tools A|B|...", "driver: chooser x,y,w,h",
//   "driver: ready ..."), then reports after every key
//   the test types which tool is current and whether a list is open ("driver: after F6 popup=0
//   tool=Brush"), after every click ("driver: clicked"), and when a list opens or closes
//   ("driver: popup shown|hidden"); it goes on
//   once "keys.done" exists.
// - "grow": moves the window to the bottom right corner of the screen ("driver: placed ..."),
//   chooses the dataset's related dataset in the "Related Data" tool, which takes more room,
//   and says so once the window has settled ("driver: grown ..."); goes on at "grown.done".
// - "seeds": chooses "Interactive Segmentation", whose run at activation finds no background
//   seed, and once its bar says so tells where the bar is on the screen and whether it lies in
//   the visible part of the tool page ("driver: seeds ..."); goes on at "seeds.done".
// - "import" and "settings": opens the import dialog (from the database page, on its "Data
//   List" tab, with the list file $VINDRA_DATA_LIST read) or the settings dialog, says where it
//   is ("driver: dialog 0x<id> x,y,w,h") and then, after every Tab, names the control that has
//   the keyboard focus, with its place ("driver: focus <name> x,y,w,h"); closes the dialog at
//   "<scenario>.done".
// - "contour": chooses "Draw Contour" and says where, in the axial view, the corners of a square
//   around the middle of the shown slice are, where the 3D view is and which voxels lie inside
//   and outside the square ("driver: contour ..."); then, after every key and every click the test
//   sends, says what the tool and the label map hold ("driver: after <what> drawing=... closed=...
//   rows=... inside=<label> outside=<label>"), the window painted; goes on at "contour.done".
// Then the user closes the project and leaves the project wizard that follows.
#include "ScriptedUser.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

using e2e::findWidget;
using e2e::mainWindow;
using e2e::released;
using e2e::say;

QComboBox *chooser()
{
    return qobject_cast<QComboBox *>(findWidget("ToolChooser"));
}

QString rect(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

/// `logical` (Qt's coordinates on the screen of `widget`) in the screen's own pixels, which the
/// test reads and clicks: Qt scales by the screen's pixel ratio (Xvfb's 100 dots per inch).
QRect inScreenPixels(const QWidget &widget, const QRect &logical)
{
    const qreal ratio = widget.devicePixelRatioF();
    return QRect(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
                 QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
}

QRect screenRect(const QWidget &widget)
{
    return inScreenPixels(widget, QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

/// The window with its frame.
QRect screenFrame(const QWidget &window)
{
    return inScreenPixels(window, window.frameGeometry());
}

/// A new `Reporter` that lives as long as the application, which deletes it.
template <class Reporter> Reporter *ownedByTheApplication()
{
    auto *reporter = new Reporter;
    reporter->setParent(QCoreApplication::instance());
    return reporter;
}

/// Reports every key the user types and every click (after the application has handled it),
/// and every list that opens or closes.
class KeyReporter final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool popup
            = watched->isWidgetType() && static_cast<QWidget *>(watched)->windowType() == Qt::Popup;
        if (popup && event->type() == QEvent::Show)
            say(QStringLiteral("popup shown"));
        else if (popup && event->type() == QEvent::Hide)
            say(QStringLiteral("popup hidden"));
        // A key from the keyboard reaches a window first, then the control it goes to.
        if (event->type() == QEvent::KeyPress && event->spontaneous() && watched->isWindowType()) {
            const QString key = QKeySequence(static_cast<QKeyEvent *>(event)->key()).toString();
            QTimer::singleShot(0, this, [key] {
                // What the window shows then is on the screen when the test hears of it.
                if (QWidget *window = mainWindow())
                    window->repaint();
                QGuiApplication::sync();
                QComboBox *tools = chooser();
                say(QStringLiteral("after %1 popup=%2 tool=%3")
                        .arg(key)
                        .arg(QApplication::activePopupWidget() ? 1 : 0)
                        .arg(tools ? tools->currentText() : QString()));
            });
        }
        // A click likewise, once the window has painted what it changed.
        if (event->type() == QEvent::MouseButtonRelease && event->spontaneous()
            && watched->isWindowType()) {
            QTimer::singleShot(0, this, [] {
                if (QWidget *window = mainWindow())
                    window->repaint();
                QGuiApplication::sync();
                say(QStringLiteral("clicked"));
            });
        }
        return false;
    }
};

/// A step that holds until the annotation page shows the opened dataset and the window has
/// had some turns of the event loop to paint it.
std::function<bool()> datasetShown()
{
    auto passes = std::make_shared<int>(0);
    return [passes] {
        QWidget *window = mainWindow();
        QWidget *name = findWidget("ImageName");
        if (!window || !window->windowHandle() || !window->windowHandle()->isExposed() || !name
            || !name->isVisible() || static_cast<QLabel *>(name)->text().isEmpty())
            return false;
        return ++*passes >= 25;
    };
}

/// A step that holds until the window has kept its place and size for some turns of the event
/// loop: it grows once the tool pages built after its first paint are laid out.
std::function<bool()> steady()
{
    auto last = std::make_shared<QRect>();
    auto passes = std::make_shared<int>(0);
    return [last, passes] {
        const QRect now = mainWindow()->frameGeometry();
        *passes = now == *last ? *passes + 1 : 0;
        *last = now;
        return *passes >= 25;
    };
}

/// A step that lets `passes` turns of the event loop go by.
std::function<bool()> settle(int passes)
{
    auto left = std::make_shared<int>(passes);
    return [left] { return --*left <= 0; };
}

std::vector<std::function<bool()>> keys()
{
    return {
        [] {
            QApplication::instance()->installEventFilter(ownedByTheApplication<KeyReporter>());
            QWidget *display = findWidget("DisplayWidget");
            QWidget *interpolation = findWidget("InterpolationMode");
            QComboBox *tools = chooser();
            if (!display || !interpolation || !tools)
                return false;
            // The axial view is the upper left one of the four.
            const QRect views = screenRect(*display);
            const QPoint axial = views.topLeft() + QPoint(views.width() / 4, views.height() / 4);
            const QPoint list = screenRect(*interpolation).center();
            QStringList names;
            for (int row = 0; row < tools->count(); ++row)
                names << tools->itemText(row);
            say(QStringLiteral("tools ") + names.join(QLatin1Char('|')));
            say(QStringLiteral("chooser ") + rect(screenRect(*tools)));
            say(QStringLiteral("ready axial %1 %2 list %3 %4")
                    .arg(axial.x())
                    .arg(axial.y())
                    .arg(list.x())
                    .arg(list.y()));
            return true;
        },
        [] { return released("keys"); },
    };
}

std::vector<std::function<bool()>> grow()
{
    auto target = std::make_shared<QPoint>();
    return {
        [target] {
            // Where a user may well have put it: in the bottom right corner, frame and all.
            QWidget *window = mainWindow();
            const QRect available = window->screen()->availableGeometry();
            const QSize framed = window->frameGeometry().size();
            *target = QPoint(available.right() + 1 - framed.width(),
                             available.bottom() + 1 - framed.height());
            window->move(*target);
            return true;
        },
        [target] { return mainWindow()->frameGeometry().topLeft() == *target; },
        settle(10),
        [] {
            QWidget *window = mainWindow();
            say(QStringLiteral("placed 0x%1 %2")
                    .arg(window->winId(), 0, 16)
                    .arg(rect(screenFrame(*window))));
            QComboBox *tools = chooser();
            tools->setCurrentIndex(tools->findText(QStringLiteral("Related Data")));
            return true;
        },
        [] {
            // The user picks the related dataset in the tool's list.
            auto *list = qobject_cast<QListWidget *>(findWidget("RelatedDataListWidget"));
            if (!list || !list->isVisible() || list->count() == 0)
                return false;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(0)).center());
            return true;
        },
        [] {
            QWidget *related = findWidget("RelatedDataGroupBox");
            return related && related->isVisible();
        },
        settle(25),
        [] {
            QWidget *window = mainWindow();
            say(QStringLiteral("grown 0x%1 %2")
                    .arg(window->winId(), 0, 16)
                    .arg(rect(screenFrame(*window))));
            return true;
        },
        [] { return released("grown"); },
    };
}

std::vector<std::function<bool()>> seeds()
{
    return {
        [] {
            QComboBox *tools = chooser();
            tools->setCurrentIndex(tools->findText(QStringLiteral("Interactive Segmentation")));
            return true;
        },
        [] {
            auto *bar = qobject_cast<QProgressBar *>(findWidget("SegmentationProgress"));
            return bar && bar->format() == QLatin1String("Need background seeds");
        },
        settle(25),
        [] {
            auto *bar = qobject_cast<QProgressBar *>(findWidget("SegmentationProgress"));
            auto *pages = qobject_cast<QStackedWidget *>(findWidget("ToolPages"));
            auto *page = qobject_cast<QScrollArea *>(pages->currentWidget());
            const QRect inPage(bar->mapTo(page->viewport(), QPoint(0, 0)), bar->size());
            // What the window shows now is on the screen when the test hears of it.
            mainWindow()->repaint();
            QGuiApplication::sync();
            say(QStringLiteral("seeds 0x%1 bar %2 inside %3")
                    .arg(mainWindow()->winId(), 0, 16)
                    .arg(rect(screenRect(*bar)))
                    .arg(page->viewport()->rect().contains(inPage) ? 1 : 0));
            return true;
        },
        [] { return released("seeds"); },
    };
}

/// After every Tab the user types, names the control that has the keyboard focus then, with
/// its place, once it has painted itself so.
class FocusReporter final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !event->spontaneous() || !watched->isWindowType()
            || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Tab)
            return false;
        QTimer::singleShot(0, this, [] {
            QWidget *control = QApplication::focusWidget();
            if (!control)
                return;
            control->window()->repaint();
            QGuiApplication::sync();
            const QString name = control->objectName().isEmpty()
                                     ? QString::fromLatin1(control->metaObject()->className())
                                     : control->objectName();
            say(QStringLiteral("focus %1 %2").arg(name, rect(screenRect(*control))));
        });
        return false;
    }
};

/// Opens a dialog by the button named `opener` and reports the focus in it.
std::vector<std::function<bool()>> dialogFocus(const char *opener, const char *scenario)
{
    auto passes = std::make_shared<int>(0);
    return {
        [] {
            auto *library = qobject_cast<QPushButton *>(findWidget("SwitchToLibrary"));
            if (library && !library->isChecked())
                library->click();
            return true;
        },
        [opener] {
            auto *button = qobject_cast<QPushButton *>(findWidget(opener));
            if (!button || !button->isVisible())
                return false;
            // The dialog runs its own loop: opened from the next turn, not inside this step.
            QTimer::singleShot(0, button, [button] { button->click(); });
            return true;
        },
        [passes] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // The keys the test types go to the window that has the X input focus.
            if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()
                || !dialog->isActiveWindow())
                return false;
            // The import dialog on its "Data List" tab, with the list of $VINDRA_DATA_LIST read.
            if (auto *tab = dialog->findChild<QPushButton *>(QStringLiteral("SwitchToTextFile"));
                tab && !tab->isChecked()) {
                tab->click();
                auto *path = dialog->findChild<QLineEdit *>(QStringLiteral("dataListLineEdit"));
                QTimer::singleShot(
                    0, path, [path] { path->setText(qEnvironmentVariable("VINDRA_DATA_LIST")); });
            }
            if (auto *import = dialog->findChild<QPushButton *>(QStringLiteral("ListImport"));
                import && !import->isEnabled())
                return false;
            if (++*passes < 25)
                return false;
            QApplication::instance()->installEventFilter(ownedByTheApplication<FocusReporter>());
            say(QStringLiteral("dialog 0x%1 %2")
                    .arg(dialog->winId(), 0, 16)
                    .arg(rect(screenFrame(*dialog))));
            return true;
        },
        [scenario] {
            if (!released(scenario))
                return false;
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
            return true;
        },
    };
}

/// The axial view of the page's display, or null.
Quarvex::GUI::SliceView *axialView()
{
    auto *widget = qobject_cast<Quarvex::GUI::QtDisplayWidget *>(findWidget("DisplayWidget"));
    auto *display
        = widget ? dynamic_cast<Quarvex::GUI::RadiologyDisplay *>(widget->display()) : nullptr;
    return display ? &display->sliceView(Quarvex::Slice::Axial) : nullptr;
}

/// Where the contour scenario's square lies: its corners on the screen and a voxel inside and
/// one outside of it, on the slice the axial view shows.
struct ContourSquare
{
    std::vector<QPoint> corners;
    Eigen::Vector3i inside = Eigen::Vector3i::Zero();
    Eigen::Vector3i outside = Eigen::Vector3i::Zero();
};

ContourSquare &contourSquare()
{
    static ContourSquare square;
    return square;
}

/// The label map's value at a voxel of its shown frame, or -1.
int labelAt(const Eigen::Vector3i &voxel)
{
    Quarvex::GUI::SliceView *axial = axialView();
    if (!axial)
        return -1;
    for (Quarvex::SharedImageSet *set : axial->visibleData())
        if (set->modality() == Quarvex::Modality::Label && set->mem()) {
            const Quarvex::MemImage &labels = *set->mem();
            const auto &d = labels.descriptor();
            if (voxel.x() < 0 || voxel.y() < 0 || voxel.z() < 0 || voxel.x() >= d.width
                || voxel.y() >= d.height || voxel.z() >= d.slices)
                return -1;
            return int(labels.valueAt(voxel.x(), voxel.y(), voxel.z()));
        }
    return -1;
}

/// After every key and click of the user (handled by then), what the contour tool and the label
/// map hold, once the window has painted it.
class ContourReporter final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!event->spontaneous() || !watched->isWindowType())
            return false;
        QString what;
        if (event->type() == QEvent::KeyPress)
            what = QKeySequence(static_cast<QKeyEvent *>(event)->key()).toString();
        else if (event->type() == QEvent::MouseButtonRelease)
            what = static_cast<QMouseEvent *>(event)->button() == Qt::RightButton
                       ? QStringLiteral("right-click")
                       : QStringLiteral("click");
        if (what.isEmpty())
            return false;
        QTimer::singleShot(0, this, [what] {
            if (QWidget *window = mainWindow())
                window->repaint();
            QGuiApplication::sync();
            auto *discard = qobject_cast<QPushButton *>(findWidget("DiscardContourButton"));
            auto *accept = qobject_cast<QPushButton *>(findWidget("AcceptContourButton"));
            auto *table = qobject_cast<QTableWidget *>(findWidget("ContoursTable"));
            say(QStringLiteral("after %1 drawing=%2 closed=%3 rows=%4 inside=%5 outside=%6 "
                               "popup=%7")
                    .arg(what)
                    .arg(discard && discard->isEnabled() ? 1 : 0)
                    .arg(accept && accept->isEnabled() ? 1 : 0)
                    .arg(table ? table->rowCount() : -1)
                    .arg(labelAt(contourSquare().inside))
                    .arg(labelAt(contourSquare().outside))
                    .arg(QApplication::activePopupWidget() ? 1 : 0));
        });
        return false;
    }
};

std::vector<std::function<bool()>> contour()
{
    return {
        [] {
            QComboBox *tools = chooser();
            tools->setCurrentIndex(tools->findText(QStringLiteral("Draw Contour")));
            return true;
        },
        [] {
            QWidget *draw = findWidget("DrawContourButton");
            return draw && draw->isVisible();
        },
        settle(25),
        [] {
            using namespace Quarvex;
            GUI::SliceView *axial = axialView();
            auto *widget = qobject_cast<GUI::QtDisplayWidget *>(findWidget("DisplayWidget"));
            SharedImageSet *image = axial ? axial->primaryData() : nullptr;
            if (!axial || !widget || !image || !image->get())
                return false;
            // A square of a third of the image's smaller side around the middle of the shown
            // slice, through voxel centres.
            const GlSliceView &camera = axial->glSliceView();
            const SharedImage &frame = *image->get();
            const Eigen::Vector3d middle = frame.worldToPixel(camera.slice().slice().center());
            const ImageDescriptor &d = frame.descriptor();
            const double half = std::floor(std::min(d.width, d.height) / 6.0);
            const Eigen::Vector3d centre(std::round(middle.x()), std::round(middle.y()),
                                         std::round(middle.z()));
            const Eigen::Vector3d h(half, 0, 0), v(0, half, 0);
            ContourSquare &square = contourSquare();
            square.corners.clear();
            QWidget *canvas = widget->canvas();
            const std::vector<Eigen::Vector3d> around{centre - h - v, centre + h - v,
                                                      centre + h + v, centre - h + v};
            for (const Eigen::Vector3d &corner : around) {
                const Eigen::Vector3d shown
                    = camera.viewState().project(frame.pixelToWorld(corner));
                const QPoint onCanvas(axial->viewport().x() + int(std::lround(shown.x())),
                                      axial->viewport().y() + int(std::lround(shown.y())));
                square.corners.push_back(
                    inScreenPixels(*canvas, QRect(canvas->mapToGlobal(onCanvas), QSize(1, 1)))
                        .topLeft());
            }
            square.inside = centre.cast<int>();
            square.outside = (centre - h * 1.5).cast<int>();
            QStringList corners;
            for (const QPoint &c : square.corners)
                corners << QStringLiteral("%1,%2").arg(c.x()).arg(c.y());
            QApplication::instance()->installEventFilter(ownedByTheApplication<ContourReporter>());
            const auto onScreen = [canvas](const GUI::View &view) {
                return rect(inScreenPixels(
                    *canvas, view.viewport().translated(canvas->mapToGlobal(QPoint()))));
            };
            auto *display = dynamic_cast<GUI::RadiologyDisplay *>(widget->display());
            say(QStringLiteral("contour 0x%1 axial %2 3d %7 corners %3 inside %4,%5,%6")
                    .arg(mainWindow()->winId(), 0, 16)
                    .arg(onScreen(*axial))
                    .arg(corners.join(QLatin1Char(' ')))
                    .arg(square.inside.x())
                    .arg(square.inside.y())
                    .arg(square.inside.z())
                    .arg(onScreen(display->view3D())));
            return true;
        },
        [] { return released("contour"); },
    };
}

std::vector<std::function<bool()>> steps()
{
    const QString scenario = qEnvironmentVariable("VINDRA_REAL_SCREEN_SCENARIO");
    std::vector<std::function<bool()>> all{datasetShown(), steady()};
    std::vector<std::function<bool()>> chosen;
    if (scenario == QLatin1String("keys"))
        chosen = keys();
    else if (scenario == QLatin1String("grow"))
        chosen = grow();
    else if (scenario == QLatin1String("import"))
        chosen = dialogFocus("AddDataButton", "import");
    else if (scenario == QLatin1String("settings"))
        chosen = dialogFocus("Settings", "settings");
    else if (scenario == QLatin1String("contour"))
        chosen = contour();
    else
        chosen = seeds();
    all.insert(all.end(), chosen.begin(), chosen.end());
    for (auto &step : e2e::closeProjectSteps())
        all.push_back(std::move(step));
    return all;
}

}  // namespace

E2E_SCRIPTED_MAIN(steps)
