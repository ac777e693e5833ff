#pragma once

// The project window on a sample project with the annotation layer "Marks" (Tip and Apex
// landmarks, a Box type and a Ruler line type), driven as a user drives it: the tool chosen in
// the tool panel's chooser, types chosen in the tool's list, buttons and views clicked with
// real mouse events.

#include "ShownInWindow.h"
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <stdexcept>

namespace Quarvex::Testing {

/// The open project window with its first dataset loaded.
class GeometricShell
{
public:
    explicit GeometricShell(const QString &folder)
    {
        application
            = QuarvexVindra::openProject(folder, ProjectHelpers::readRootProperties(folder), false);
        if (!application)
            throw std::runtime_error("the project did not open");
        view = application->mainView();
        application->window()->resize(1600, 1000);
        application->window()->show();
        if (!QTest::qWaitForWindowExposed(application->window()))
            throw std::runtime_error("the window was not shown");
        QApplication::setActiveWindow(application->window());
        Testing::control<DatabaseView>(view, "Database")->openDataSet(*shownDatasets(*view)[0]);
        const DataSetOpener *opener = annotationPage().dataSetOpener();
        processEventsUntil([&] { return !opener || opener->pending().isEmpty(); });
        processEventsUntil([&] { return application->project()->currentDataSet() != nullptr; });
    }

    /// The window's annotation page, found by its object name.
    AnnotationView &annotationPage() const
    {
        return *Testing::control<AnnotationView>(view, "Annotation");
    }
    AnnotationPanel &panel() const
    {
        auto *standard = dynamic_cast<StandardToolPanel *>(annotationPage().toolPanel());
        if (!standard)
            throw std::runtime_error("no standard tool panel");
        return *standard->panel();
    }
    /// Chooses the tool in the panel's chooser, as the user picks it; false when not offered.
    bool chooseTool(const QString &text) const
    {
        QComboBox *chooser = Testing::control<QComboBox>(panel(), "ToolChooser");
        const int row = chooser->findText(text);
        if (row < 0)
            return false;
        chooser->setCurrentIndex(row);
        QCoreApplication::processEvents();
        return true;
    }
    QWidget *page() const
    {
        return Testing::control<QStackedWidget>(panel(), "ToolPages")->currentWidget();
    }
    template <class T> T *control(const char *name) const
    {
        return page() ? page()->findChild<T *>(name) : nullptr;
    }
    void clickButton(const char *name) const
    {
        auto *button = control<QAbstractButton>(name);
        if (!button)
            throw std::runtime_error(std::string("no button ") + name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    /// Clicks the type row `row` of the Geometric Annotations tool's list.
    void chooseType(int row) const
    {
        auto *tree = control<QTreeView>("AnnotationsView");
        if (!tree)
            throw std::runtime_error("no annotation list");
        const QModelIndex index = tree->model()->index(row, 0);
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    }

    DataSet &dataSet() const { return *application->project()->currentDataSet(); }
    DataSet::GeometricAnnotationData &layer() const { return *dataSet().geometricAnnotations(); }
    GUI::QtDisplayWidget &displayWidget() const
    {
        return *Testing::control<GUI::QtDisplayWidget>(annotationPage(), "DisplayWidget");
    }
    GUI::SliceView &sliceView(int plane) const
    {
        return annotationPage().display().sliceView(plane);
    }

    /// The canvas position of a view's pixel `offset` from its viewport's centre.
    static QPoint canvasPoint(const GUI::View &v, const QPoint &offset)
    {
        const auto &port = v.viewport();
        return QPoint(int(port.x() + port.width() / 2), int(port.y() + port.height() / 2)) + offset;
    }
    /// The world point under a canvas position of the view.
    static Eigen::Vector3d worldAt(const GUI::View &v, const QPoint &canvas)
    {
        return v.glView().viewState().unproject(canvas.x() - v.viewport().x(),
                                                canvas.y() - v.viewport().y());
    }
    /// Moves the mouse there and clicks, as a hand does.
    void clickCanvas(const QPoint &at) const
    {
        QWidget *canvas = displayWidget().canvas();
        QTest::mouseMove(canvas, at);
        QTest::mousePress(canvas, Qt::LeftButton, {}, at);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    void dragCanvas(const QPoint &from, const QPoint &to) const
    {
        QWidget *canvas = displayWidget().canvas();
        QTest::mouseMove(canvas, from);
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
        QCoreApplication::processEvents();
    }
    void save() const
    {
        auto *button = view->findChild<QAbstractButton *>("SaveProject");
        if (!button)
            throw std::runtime_error("no save button");
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<QuarvexVindra> application;
    MainView *view = nullptr;
};

}  // namespace Quarvex::Testing
