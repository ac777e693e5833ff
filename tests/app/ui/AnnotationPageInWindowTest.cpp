// The annotation page as the project window builds it, with the product's tools in its tool
// panel: what the tools give the page (frame marks) and what the window gives the tools (the
// thumbnails of other datasets) reaches the user.
#include "ShellFixture.h"
#include "ShownInWindow.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/DataSetOpener.h"
#include "support/Controls.h"
#include "support/SampleImages.h"
#include "support/SampleProjectOnDisk.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/annotation/ui/DatasetStrip.h"
#include "views/annotation/ui/NotchedScrollBar.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Seg/Contour.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Quarvex::Testing {
namespace {

constexpr int kPageWaitMs = 10000;

class ViewUser;

class AnnotationPageInWindowTest : public ShellTest
{
protected:
    MainView &showWindow()
    {
        m_application = open();
        MainView &view = *m_application->mainView();
        m_application->window()->resize(1400, 900);
        m_application->window()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_application->window()));
        return view;
    }
    AnnotationPanel &panel() const
    {
        auto *standard = dynamic_cast<StandardToolPanel *>(
            Testing::control<AnnotationView>(m_application->mainView(), "Annotation")->toolPanel());
        if (!standard || !standard->panel())
            throw std::runtime_error("no standard tool panel");
        return *standard->panel();
    }
    /// Chooses the tool in the panel's chooser, as the user picks it.
    ::testing::AssertionResult chooseTool(const QString &text) const
    {
        QComboBox *chooser = Testing::control<QComboBox>(panel(), "ToolChooser");
        const int row = chooser->findText(text);
        if (row < 0)
            return ::testing::AssertionFailure() << text.toStdString() << " is not offered";
        chooser->setCurrentIndex(row);
        QCoreApplication::processEvents();
        return ::testing::AssertionSuccess();
    }
    /// The window on a project of `datasets` 2D images (96 x 96, a bright disc in a darker body,
    /// in a different place in each), the first dataset open on the annotation page and the
    /// pointer over the 2D view, which has the keyboard; null (with the failure) when the page
    /// did not come.
    std::unique_ptr<ViewUser> openFlatImage(int datasets = 1);
    template <class T> T *control(const char *name) const
    {
        QWidget *page = Testing::control<QStackedWidget>(panel(), "ToolPages")->currentWidget();
        return page ? page->findChild<T *>(name) : nullptr;
    }

    std::unique_ptr<QuarvexVindra> m_application;
};

/// A user of the page's 2D view: image pixels at their window positions, clicks, keys and tools
/// chosen by their function keys, all delivered as the window system delivers them (a right
/// press there also asks the canvas for its context menu).
class ViewUser
{
public:
    ViewUser(AnnotationView &page, AnnotationPanel &panel, DataSet &dataSet)
        : m_panel(panel)
        , m_dataSet(dataSet)
        , m_canvas(Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->canvas())
        , m_window(m_canvas->window()->windowHandle())
        , m_view(page.display().view2D())
    {
    }

    QWidget *canvas() const { return m_canvas; }
    GUI::SliceView &view() const { return m_view; }
    /// The window position of an image pixel, as the 2D view shows it.
    QPoint at(int x, int y) const
    {
        const Eigen::Vector3d world
            = m_dataSet.image()->get(0)->pixelToWorld({double(x), double(y), 0.0});
        const Eigen::Vector3d shown = m_view.glSliceView().viewState().project(world);
        const QPoint onCanvas(m_view.viewport().x() + int(std::lround(shown.x())),
                              m_view.viewport().y() + int(std::lround(shown.y())));
        return m_canvas->mapTo(m_canvas->window(), onCanvas);
    }
    void moveTo(QPoint where) const { QTest::mouseMove(m_window, where); }
    void click(QPoint where, Qt::MouseButton button = Qt::LeftButton) const
    {
        QTest::mouseMove(m_window, where);
        QTest::mouseClick(m_window, button, {}, where);
        QCoreApplication::processEvents();
    }
    /// A right click as the window system delivers it: a menu that the press opens takes the
    /// release, which the view then does not hear.
    void rightClick(QPoint where) const
    {
        QTest::mouseMove(m_window, where);
        auto released = std::make_shared<bool>(false);
        // Runs in the loop of a menu the press opens, before anything answers the menu.
        QTimer::singleShot(0, m_canvas, [this, where, released] {
            QWidget *menu = QApplication::activePopupWidget();
            if (!menu || std::exchange(*released, true))
                return;
            QTest::mouseRelease(menu->windowHandle(), Qt::RightButton, {},
                                menu->mapFromGlobal(m_window->mapToGlobal(where)));
        });
        QTest::mousePress(m_window, Qt::RightButton, {}, where);
        if (!std::exchange(*released, true))
            QTest::mouseRelease(m_window, Qt::RightButton, {}, where);
        QCoreApplication::processEvents();
    }
    /// A drag with the right button from `from` through `to`, the button still held.
    void rightDrag(QPoint from, QPoint to) const
    {
        QTest::mouseMove(m_window, from);
        QTest::mousePress(m_window, Qt::RightButton, {}, from);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(m_window, from + (to - from) * step / 4);
        QCoreApplication::processEvents();
    }
    void releaseRight(QPoint at) const
    {
        QTest::mouseRelease(m_window, Qt::RightButton, {}, at);
        QCoreApplication::processEvents();
    }
    /// The 2D view as the screen shows the window now (what the window last painted).
    QImage shownView() const
    {
        const QRect viewport
            = m_view.viewport().translated(m_canvas->mapTo(m_canvas->window(), {}));
        return m_window->screen()->grabWindow(m_window->winId()).toImage().copy(viewport);
    }
    void type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(m_window, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }
    /// Chooses a tool with its function key (the first twelve tools have one).
    ::testing::AssertionResult chooseTool(const QString &text) const
    {
        const int row = Testing::control<QComboBox>(m_panel, "ToolChooser")->findText(text);
        if (row < 0 || row >= 12)
            return ::testing::AssertionFailure() << text.toStdString() << " has no key";
        type(Qt::Key_F1 + row);
        return ::testing::AssertionSuccess();
    }
    int labelAt(int x, int y) const
    {
        return int(m_dataSet.pixelwise()->labelMap()->get(0)->mem()->valueAt(x, y, 0));
    }

private:
    AnnotationPanel &m_panel;
    DataSet &m_dataSet;
    QWidget *m_canvas;
    QWindow *m_window;
    GUI::SliceView &m_view;
};

std::unique_ptr<ViewUser> AnnotationPageInWindowTest::openFlatImage(int datasets)
{
    m_folder = QString::fromStdString(m_root.path()) + QStringLiteral("/flat");
    writeSampleProjectOnDisk(m_folder, datasets, SampleLayers::Labels, 1);
    MainView &view = showWindow();
    QApplication::setActiveWindow(m_application->window());
    Project &project = *m_application->project();
    Testing::control<DatabaseView>(view, "Database")->openDataSet(*project.descriptors().front());
    waitForOpening(view);
    if (!project.currentDataSet() || shownPage(view) != MainView::AnnotationPage) {
        ADD_FAILURE() << "the dataset did not open on the annotation page";
        return nullptr;
    }
    auto user = std::make_unique<ViewUser>(*Testing::control<AnnotationView>(view, "Annotation"),
                                           panel(), *project.currentDataSet());
    if (!user->view().isVisible()) {
        ADD_FAILURE() << "no 2D view";
        return nullptr;
    }
    user->moveTo(user->at(48, 48));
    if (!QTest::qWaitFor([&] { return user->canvas()->hasFocus(); }, Testing::kFailsafeMs)) {
        ADD_FAILURE() << "the view did not take the keyboard";
        return nullptr;
    }
    return user;
}

/// The colour the frame scroll bar shows in the middle of a frame's stretch of its groove.
QColor shownAtFrame(NotchedScrollBar &bar, int frame)
{
    const QImage picture = bar.grab().toImage();
    const QRectF track = bar.trackRect();
    const double perFrame = track.width() / (bar.maximum() - bar.minimum() + 1);
    const int x = int(track.left() + (frame + 0.5) * perFrame);
    return picture.pixelColor(x, int(track.center().y()));
}

// A frame with a contour drawn by hand shows the contour tool's mark on the frame scroll bar,
// for a series of 2D images and for a series of volumes; without one, the frame stays plain.
TEST_F(AnnotationPageInWindowTest, HandDrawnContoursMarkTheirFramesOnTheScrollBar)
{
    const struct
    {
        const char *what;
        int slices;
    } cases[] = {{"2D frames", 1}, {"volume frames", 8}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        MainView &view = showWindow();
        Project &project = *m_application->project();
        project.setCurrentDataSet(
            DataSet::load(*project.descriptors().front(), makeCt(6, 32, 24, row.slices), {}, true));
        ASSERT_NE(project.currentDataSet(), nullptr);
        ASSERT_EQ(shownPage(view), MainView::AnnotationPage);
        ASSERT_TRUE(chooseTool(QStringLiteral("Draw Contour")));

        // A contour drawn by hand on frame 4, and a frame without anything for comparison.
        SharedImageSet &labels = *project.currentDataSet()->pixelwise()->labelMap();
        Seg::Contour contour;
        contour.frame = 4;
        contour.label = 1;
        contour.creationMode = Seg::Contour::Manual;
        contour.type = Seg::Contour::Type::ClosedPolyLine;
        contour.points = {{2, 2, 0}, {10, 2, 0}, {10, 10, 0}};
        labels.components().getOrCreate<Seg::ContoursStorageComponent>()->add(contour);

        // The mouse moves over the views: the page puts its frame marks on the scroll bar.
        AnnotationView &page = *Testing::control<AnnotationView>(view, "Annotation");
        QWidget *canvas = Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->canvas();
        QTest::mouseMove(canvas, canvas->rect().center());
        QTest::mouseMove(canvas, canvas->rect().center() + QPoint(5, 5));
        QCoreApplication::processEvents();

        NotchedScrollBar &bar = *Testing::control<NotchedScrollBar>(page, "FrameScrollBar");
        ASSERT_TRUE(bar.isVisible());
        ASSERT_EQ(bar.maximum(), 5);
        const QColor marked = shownAtFrame(bar, 4);
        const QColor plain = shownAtFrame(bar, 2);
        // The mark is the contour colour (red and green, no blue) over the groove.
        EXPECT_NE(marked.rgb(), plain.rgb());
        EXPECT_GT(marked.red(), marked.blue() + 30) << marked.name().toStdString();
        EXPECT_GT(marked.green(), marked.blue() + 30) << marked.name().toStdString();
        EXPECT_FALSE(plain.red() > plain.blue() + 30 && plain.green() > plain.blue() + 30)
            << plain.name().toStdString();
        m_application.reset();
    }
}

// On a 2D image the contours of a frame make its labels: accepting a contour writes the frame
// anew, and a disc painted there with the brush is gone. The brush work is not lost: the accept
// records no undo level of its own, so Ctrl+Z steps back over the brush stroke and Ctrl+Y forward
// to it again, and the disc is back. Tools, points and keys all come as the window system
// delivers a user's keys and clicks.
TEST_F(AnnotationPageInWindowTest, BrushWorkOverwrittenByAContourComesBackThroughUndoAndRedo)
{
    std::unique_ptr<ViewUser> user = openFlatImage();
    ASSERT_TRUE(user);

    // A disc painted with the brush on the left.
    ASSERT_TRUE(user->chooseTool(QStringLiteral("Brush")));
    user->click(user->at(22, 48));
    const int label = user->labelAt(22, 48);
    ASSERT_NE(label, 0) << "the brush painted nothing";

    // A closed contour on the right: Space, four corners clicked, Enter.
    ASSERT_TRUE(user->chooseTool(QStringLiteral("Draw Contour")));
    user->type(Qt::Key_Space);
    user->click(user->at(56, 32));
    user->click(user->at(80, 32));
    user->click(user->at(80, 64));
    user->click(user->at(56, 64));
    user->type(Qt::Key_Return);
    ASSERT_EQ(user->labelAt(68, 48), label) << "the contour was not written";
    EXPECT_EQ(user->labelAt(22, 48), 0) << "accepting the contour writes the whole frame";

    user->type(Qt::Key_Z, Qt::ControlModifier);
    user->type(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(user->labelAt(22, 48), label) << "the disc is back";
    m_application.reset();
}

// A right click that a tool uses is the tool's alone: the one that closes a contour being
// placed adds its last point and closes it, and the slice view's context menu stays shut (the
// modal responder fails the test on any menu it did not expect). A right click no tool uses
// still brings up the view's menu with "Reset", and once the menu is gone the view is left as
// it was: moving the mouse does not go on with a zoom that the right press began.
TEST_F(AnnotationPageInWindowTest, ARightClickOpensTheViewsMenuOnlyWhenNoToolUsesIt)
{
    std::unique_ptr<ViewUser> user = openFlatImage();
    ASSERT_TRUE(user);
    // The entries of each menu that came up.
    const auto menusSeen = [] {
        std::vector<QStringList> menus;
        for (const ModalResponder::Seen &seen : ModalResponder::instance()->seen())
            if (seen.className == QLatin1String("QMenu"))
                menus.push_back(seen.buttons);
        return menus;
    };

    // A contour placed with three left clicks and closed with a right click at its fourth
    // corner: no menu came up, and once accepted the contour is the square of the four corners
    // (three would have made a triangle without the lower left).
    ASSERT_TRUE(user->chooseTool(QStringLiteral("Draw Contour")));
    user->type(Qt::Key_Space);
    user->click(user->at(56, 32));
    user->click(user->at(80, 32));
    user->click(user->at(80, 64));
    user->rightClick(user->at(56, 64));
    EXPECT_TRUE(menusSeen().empty()) << menusSeen().front().join(QLatin1Char(' ')).toStdString();
    user->type(Qt::Key_Return);
    EXPECT_NE(user->labelAt(68, 48), 0) << "no contour was written";
    EXPECT_NE(user->labelAt(60, 58), 0) << "the right click added no last point";
    EXPECT_EQ(user->labelAt(40, 48), 0);

    // The pointer tool uses no right click: the view's menu comes up, with "Reset", and is
    // closed without a choice. The mouse then moves up over the view, no button held.
    ASSERT_TRUE(user->chooseTool(QStringLiteral("Pointer")));
    const double zoom = user->view().glSliceView().zoom();
    ModalResponder::instance()->reject();
    user->rightClick(user->at(20, 80));
    ASSERT_EQ(menusSeen().size(), 1u);
    EXPECT_TRUE(menusSeen().front().contains(QStringLiteral("Reset")))
        << menusSeen().front().join(QLatin1Char(' ')).toStdString();
    user->moveTo(user->at(20, 50));
    user->moveTo(user->at(20, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(user->view().glSliceView().zoom(), zoom);
    m_application.reset();
}

// The press of a right click that brings up the view's menu ends with the menu, which takes its
// release: moving the mouse with Alt held and no button afterwards blends nothing, while an Alt
// drag with the left button held still moves the related data's blending. Mouse and modifiers
// come as the window system delivers them.
TEST_F(AnnotationPageInWindowTest, AfterTheViewsMenuOnlyAnAltDragWithAButtonHeldBlends)
{
    std::unique_ptr<ViewUser> user = openFlatImage(2);
    ASSERT_TRUE(user);
    Project &project = *m_application->project();
    const auto &records = project.descriptors();
    ASSERT_TRUE(records[0]->addRelatedData({records[1]->identifier(), std::nullopt}));
    ASSERT_TRUE(chooseTool(QStringLiteral("Related Data")));
    auto *list = control<QListWidget>("RelatedDataListWidget");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setSelected(true);
    auto *blending = Testing::control<QSlider>(*m_application->mainView(), "BlendingSlider");
    ASSERT_TRUE(QTest::qWaitFor([&] { return blending->isVisible(); }, kPageWaitMs))
        << "the related image's controls did not come";
    const int shown = blending->value();

    // The pointer tool uses no right click: the view's menu comes up and is closed unanswered.
    ASSERT_TRUE(user->chooseTool(QStringLiteral("Pointer")));
    ModalResponder::instance()->reject();
    user->rightClick(user->at(20, 80));
    ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u);
    const auto altTo = [&](QTest::MouseAction action, Qt::MouseButton button, QPoint where) {
        QTest::mouseEvent(action, user->canvas()->window()->windowHandle(), button, Qt::AltModifier,
                          where);
        QCoreApplication::processEvents();
    };
    for (int x : {30, 50, 70, 90})
        altTo(QTest::MouseMove, Qt::NoButton, user->at(x, 80));
    EXPECT_EQ(blending->value(), shown) << "the menu's press went on as a drag";

    altTo(QTest::MousePress, Qt::LeftButton, user->at(20, 60));
    for (int x : {30, 50, 70, 90})
        altTo(QTest::MouseMove, Qt::NoButton, user->at(x, 60));
    altTo(QTest::MouseRelease, Qt::LeftButton, user->at(90, 60));
    EXPECT_GT(blending->value(), shown) << "an Alt drag no longer blends";
    m_application.reset();
}

// The Related Data tool's manual alignment drags the related image with the right button: the
// drag brings up no menu, and the 2D view shows the image where the drag has taken it before
// the button is let go.
TEST_F(AnnotationPageInWindowTest, ManualAlignmentDragsTheRelatedImageInSightWithNoMenu)
{
    std::unique_ptr<ViewUser> user = openFlatImage(2);
    ASSERT_TRUE(user);
    Project &project = *m_application->project();
    const auto &records = project.descriptors();
    ASSERT_TRUE(records[0]->addRelatedData({records[1]->identifier(), std::nullopt}));
    ASSERT_TRUE(chooseTool(QStringLiteral("Related Data")));
    auto *list = control<QListWidget>("RelatedDataListWidget");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setSelected(true);
    auto *move = control<QPushButton>("ButtonMove");
    ASSERT_NE(move, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return move->isEnabled(); }, kPageWaitMs))
        << "the related image did not come";
    move->click();
    ASSERT_EQ(move->text(), "Hold right click and move");

    user->moveTo(user->at(48, 48));
    QCoreApplication::processEvents();
    const QImage before = user->shownView();
    ASSERT_FALSE(before.isNull());
    user->rightDrag(user->at(48, 48), user->at(68, 60));
    const QImage during = user->shownView();
    user->releaseRight(user->at(68, 60));
    EXPECT_TRUE(ModalResponder::instance()->seen().empty());
    EXPECT_TRUE(during != before) << "the view did not show the drag";
    m_application.reset();
}

// The Related Data tool shows the related dataset's thumbnail, from the window's loader.
TEST_F(AnnotationPageInWindowTest, RelatedDataShowsTheThumbnailOfTheRelatedDataset)
{
    const QColor picture(200, 40, 160);
    {
        // The first dataset has the second as related data, whose thumbnail is a plain colour.
        auto probe = open();
        const auto &records = probe->project()->descriptors();
        ASSERT_TRUE(records[0]->addRelatedData({records[1]->identifier(), std::nullopt}));
        const QString path = records[1]->thumbnailPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QImage thumbnail(128, 128, QImage::Format_RGB32);
        thumbnail.fill(picture);
        ASSERT_TRUE(thumbnail.save(path, "PNG")) << path.toStdString();
    }  // the window saves the project as it closes

    MainView &view = showWindow();
    Project &project = *m_application->project();
    DataDescriptor &current = *project.descriptors()[0];
    DataDescriptor &related = *project.descriptors()[1];
    ASSERT_EQ(current.relatedData().size(), 1u);
    Testing::control<DatabaseView>(view, "Database")->openDataSet(current);
    waitForOpening(view);
    ASSERT_NE(project.currentDataSet(), nullptr);
    ASSERT_TRUE(chooseTool(QStringLiteral("Related Data")));
    auto *list = control<QListWidget>("RelatedDataListWidget");
    auto *shown = control<QLabel>("LabelRelatedThumbnail");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(list->count(), 1);

    // Selected: the thumbnail is asked for; once the loader has it, selected again.
    list->item(0)->setSelected(true);
    ThumbnailLoader *loader
        = Testing::control<DatasetStrip>(view, "DatasetStrip")->thumbnailLoader();
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return loader
                ->getThumbnail(related.thumbnailPath(), related.identifier(), false,
                               ThumbnailLoader::DoNotLoad)
                .has_value();
        },
        kPageWaitMs));
    list->clearSelection();
    list->item(0)->setSelected(true);
    QCoreApplication::processEvents();

    const QImage image = shown->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(image.isNull()) << "no thumbnail shown";
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_NEAR(centre.red(), picture.red(), 8);
    EXPECT_NEAR(centre.green(), picture.green(), 8);
    EXPECT_NEAR(centre.blue(), picture.blue(), 8);
}

}  // namespace
}  // namespace Quarvex::Testing
