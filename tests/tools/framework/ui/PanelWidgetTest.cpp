/*
 * Checks the annotation panel and its parts: the tool chooser with its open list and help button,
 * the stack of tool pages and the label selector. Tools are registered as factories before a panel
 * is built, and the tests then send Qt events and look at the controller's index, the painted
 * pixels or the log the tools write. The label selector is tested without a panel: a shared state
 * takes its place, and its callback passes a layer switch to the project and reads the project
 * back.
 */
#include "../TestPages.h"
#include "../ToolFixture.h"
#include "common/ui/UiHelpers.h"
#include "project/ThumbnailLoader.h"
#include "support/Controls.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolChooser.h"

#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/OpenedLinks.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

// ---- Tool panel -------------------------------------------------------------------------------

class PanelWidget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        using AnnotationActionHelpers::registerAction;
        // The order of registration is the order in the chooser: Pointer is 0, Brush 1 and Erase
        // 2. The tests rely on these indices and on the keys F1 to F3 that go with them.
        for (const char *name : {"Pointer", "Brush", "Erase"})
            registerAction(
                [this, name](bool) {
                    // The tools write to one common log that belongs to the fixture, so it can
                    // still be read after the panel and its tools are gone.
                    auto tool = std::make_unique<RecordingAction>(name, &m_calls);
                    // Only Pointer counts as read-only, which lets the tests tell it from tools
                    // that need editable data.
                    tool->readOnly = QString(name) == "Pointer";
                    return tool;
                },
                10);
    }

    std::unique_ptr<AnnotationPanel> panel(bool compact)
    {
        // The panel refers to the fixture's project and thumbnail loader, so it has to be
        // destroyed before them; a local variable in a test is.
        return std::make_unique<AnnotationPanel>(*m_project, DisplayWidgetMultiAdapter(),
                                                 &m_thumbnails, compact, false, nullptr);
    }

    bool sendKey(QObject *target, int key)
    {
        // The event goes straight to the target, so neither keyboard focus nor an active window is
        // needed.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        return QApplication::sendEvent(target, &event);
    }

    RegistryGuard m_registry;
    CallLog m_calls;
    std::unique_ptr<Project> m_project = toolProject();
    ThumbnailLoader m_thumbnails{16, false};
};

TEST_F(PanelWidget, ShowsTheControllersDecisions)
{
    auto p = panel(false);
    FatDropdown *chooser = control<FatDropdown>(*p, "ToolChooser");
    QStackedWidget *pages = control<QStackedWidget>(*p, "ToolPages");
    EXPECT_EQ(chooser->count(), 3);
    EXPECT_EQ(pages->count(), 3);
    // The full-size panel wraps each tool page in a scroll area; the compact one does not.
    EXPECT_TRUE(qobject_cast<QScrollArea *>(pages->widget(0)));
    // No data is loaded yet, so even the page of the current tool is disabled.
    EXPECT_FALSE(pages->widget(0)->isEnabled());
    EXPECT_GE(p->minimumWidth(), 500);
    EXPECT_TRUE(control<QGroupBox>(*p, "WarningBox")->isHidden());

    auto dataSet = toolDataSet(*m_project);
    // The descriptor is made read-only before the data set is handed over, so the panel meets it
    // in that state on loading.
    m_project->descriptors()[0]->requestReadOnlyChange(true);
    p->dataLoaded(*dataSet);
    EXPECT_FALSE(control<QGroupBox>(*p, "WarningBox")->isHidden());
    EXPECT_EQ(control<QLabel>(*p, "WarningLabel")->text(),
              "This dataset is read-only and cannot be edited.");
    EXPECT_TRUE(pages->widget(0)->isEnabled()) << "the read-only pointer works";

    // The open list greys writing tools and explains why; a read-only tool is not greyed.
    QStyleOptionViewItem option;
    // The rows are painted into an image, which exercises the delegate without opening the list.
    // The tool tips are read after that.
    option.rect = QRect(0, 0, 400, 60);
    QImage canvas(400, 60, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    QAbstractItemDelegate *delegate = chooser->itemDelegate();
    for (int row = 0; row < 3; ++row)
        delegate->paint(&painter, option, chooser->model()->index(row, 0));
    EXPECT_EQ(chooser->itemData(0, Qt::ToolTipRole).toString(), "");
    EXPECT_EQ(chooser->itemData(1, Qt::ToolTipRole).toString(),
              "This tool is not compatible with the current data");
    EXPECT_EQ(delegate->sizeHint(option, chooser->model()->index(0, 0)).height(), 60);

    // A tool key on the open list switches the tool (the chooser follows) and closes the list.
    chooser->showPopup();
    // The key goes to the open list, which receives the keyboard input while it is shown. F2
    // stands for the second tool, index 1.
    EXPECT_TRUE(sendKey(chooser->view(), Qt::Key_F2));
    EXPECT_EQ(p->controller().currentIndex(), 1);
    EXPECT_EQ(chooser->currentIndex(), 1);
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_FALSE(chooser->view()->isVisible());

    // Choosing in the list goes through the controller.
    m_project->descriptors()[0]->requestReadOnlyChange(false);
    // The data set is unloaded and loaded again after the change, so the panel starts afresh with
    // editable data.
    p->dataUnloaded();
    p->dataLoaded(*dataSet);
    EXPECT_TRUE(control<QGroupBox>(*p, "WarningBox")->isHidden());
    chooser->setCurrentIndex(2);
    EXPECT_EQ(p->controller().currentIndex(), 2);
    EXPECT_TRUE(pages->widget(2)->isEnabled());
    // Brush could work on this data too, but its page is disabled because it is not the current
    // tool.
    EXPECT_FALSE(pages->widget(1)->isEnabled());
    // Destroying the panel has to take the data set away from the active tool first; the log,
    // which outlives the panel, shows that as its last entry.
    p.reset();
    EXPECT_EQ(m_calls.back(), "Erase:noDataSet");
}

// A tool key shows the chosen tool on the screen before the tool is activated: an activation
// that keeps the window busy (a large volume's first run) must not leave the old tool showing
// meanwhile, or the user presses the key again, and the second press switches back.
TEST_F(PanelWidget, TheChosenToolIsOnTheScreenBeforeItIsActivated)
{
    auto p = panel(false);
    p->resize(520, 360);
    p->show();
    // Pixels can be grabbed from the screen only once the window system has really shown the
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.get()));
    auto dataSet = toolDataSet(*m_project);
    p->dataLoaded(*dataSet);
    // What the screen shows: the panel window's flushed pixels, not a fresh rendering. The
    // chooser names the tool (the test tools' pages are alike).
    const auto onScreen = [&p] { return p->screen()->grabWindow(p->winId()).toImage(); };
    // repaint() draws at once instead of queueing an update, so the picture taken next shows
    // Pointer with the data already loaded.
    p->repaint();
    const QImage before = onScreen();
    QImage whileActivating;
    // The controller holds its tools by a base class, so the cast is needed to reach the hook of
    // the recording tool.
    auto *erase = dynamic_cast<RecordingAction *>(p->controller().actions()[2].action.get());
    ASSERT_NE(erase, nullptr);
    // Runs in the middle of the activation and so records what a user would be looking at while a
    // slow tool starts.
    erase->onActivate = [&] { whileActivating = onScreen(); };

    QKeyEvent key(QEvent::KeyPress, Qt::Key_F3, Qt::NoModifier);
    EXPECT_TRUE(p->inputEvent(&key));
    ASSERT_EQ(p->controller().currentIndex(), 2);
    // The image stays null if the hook never ran, and the comparison below would then say nothing
    // about the order.
    ASSERT_FALSE(whileActivating.isNull()) << "Erase was not activated";
    const QRect chooser = control<FatDropdown>(*p, "ToolChooser")->geometry();
    // The comparison is limited to the chooser's rectangle, where the tool name is drawn, so
    // changes elsewhere in the window do not count.
    EXPECT_NE(whileActivating.copy(chooser), before.copy(chooser))
        << "the chooser still shows Pointer";
}

TEST_F(PanelWidget, CompactPanelIsSmaller)
{
    auto p = panel(true);
    FatDropdown *chooser = control<FatDropdown>(*p, "ToolChooser");
    QStackedWidget *pages = control<QStackedWidget>(*p, "ToolPages");
    // The scale applies to the heights as well: 41.25 is 0.75 x 55, and the tile height of 45
    // below is 0.75 x 60.
    EXPECT_EQ(chooser->scale, 0.75);
    EXPECT_EQ(chooser->styleSheet(), "min-height: 41.25");
    EXPECT_FALSE(qobject_cast<QScrollArea *>(pages->widget(0)));
    QStyleOptionViewItem option;
    EXPECT_EQ(chooser->itemDelegate()->sizeHint(option, chooser->model()->index(0, 0)).height(),
              45);
}

/// A tool whose name and description are longer than any tile.
class WordyAction : public RecordingAction
{
public:
    // No call log is passed on, since these tests look at the drawing and not at what the tool was
    // told.
    WordyAction(QString name, QString description)
        : RecordingAction(std::move(name))
        , m_description(std::move(description))
    {
    }
    QString description() const override { return m_description; }

private:
    QString m_description;
};

/// A tool panel whose only tool is a `WordyAction` with the given texts.
struct WordyToolPanel
{
    WordyToolPanel(const QString &name, const QString &description)
    {
        // The texts are captured by value, so the factory does not depend on the constructor's
        // arguments. It has to be registered before the panel is built, because the panel takes
        // its tools from the registry.
        AnnotationActionHelpers::registerAction(
            [=](bool) { return std::make_unique<WordyAction>(name, description); }, 10);
        panel = std::make_unique<AnnotationPanel>(*project, DisplayWidgetMultiAdapter(),
                                                  &thumbnails, false, false, nullptr);
    }
    FatDropdown &chooser() const { return *control<FatDropdown>(*panel, "ToolChooser"); }

    // Members are destroyed in reverse order, so the panel goes first, while the project and the
    // thumbnail loader it refers to still exist. Keep the panel last.
    RegistryGuard registry;
    std::unique_ptr<Project> project = toolProject();
    ThumbnailLoader thumbnails{16, false};
    std::unique_ptr<AnnotationPanel> panel;
};

TEST(ToolChooser, LongTextsStopShortOfTheKeyBadge)
{
    // The first open-list tile of a tool with a short name and description, and of one whose
    // texts are longer than the tile: the long texts end before the F1 badge, which looks the same.
    const auto firstTile = [](const QString &name, const QString &description) {
        // Each call has a panel of its own with a single tool, so both pictures carry the same key
        // badge.
        WordyToolPanel panel(name, description);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 420, 60);
        QImage canvas(420, 60, QImage::Format_ARGB32);
        // A new QImage has undefined contents; a common fill makes pixels that are not painted
        // equal in both pictures.
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        FatDropdown &chooser = panel.chooser();
        chooser.itemDelegate()->paint(&painter, option, chooser.model()->index(0, 0));
        return canvas;
    };
    // Four repetitions are far wider than a tile of 420 pixels, so the delegate has to shorten
    // both texts.
    const QString longText
        = QString("Interpolates the label between annotated slices ").repeated(4);
    const QImage brief = firstTile("Tool", "Short"), wordy = firstTile(longText, longText);

    // The badge's frame is the leftmost drawing in the right half of the short tile.
    const QRgb background = brief.pixel(417, 5);
    int badgeLeft = -1;
    // Goes column by column from the middle to the right, leaving out two pixels at the top and
    // bottom edges. Both loops test badgeLeft, so the first differing pixel ends the search.
    for (int x = 210; x < 420 && badgeLeft < 0; ++x)
        for (int y = 2; y < 58 && badgeLeft < 0; ++y)
            if (brief.pixel(x, y) != background)
                badgeLeft = x;
    // Fails both when nothing was found (-1) and when the first drawing lies too far left to be
    // the badge, since the areas below are computed from this position.
    ASSERT_GT(badgeLeft, 300);

    const QRect badge(badgeLeft, 0, 420 - badgeLeft, 60);
    EXPECT_EQ(brief.copy(badge), wordy.copy(badge)) << "text runs under the key badge";
    // The four columns before the badge must be plain background, so the text keeps a gap and does
    // not merely end where the badge begins.
    for (int x = badgeLeft - 4; x < badgeLeft; ++x)
        for (int y = 2; y < 58; ++y)
            ASSERT_EQ(wordy.pixel(x, y), background)
                << "text touches the badge at " << x << "," << y;
    // The area starts at x = 120 and ends 20 pixels before the badge. The pictures must differ
    // there, otherwise the gap could come from texts that are not drawn in that part of the tile.
    const QRect middle(120, 0, badgeLeft - 140, 60);
    EXPECT_NE(brief.copy(middle), wordy.copy(middle)) << "the long texts are drawn up to the badge";
}

TEST(ToolChooser, TheOpenListShowsEveryDescriptionWhole)
{
    // In a panel narrower than a tile's texts need, the open list is as wide as they need: the
    // row as shown in the list looks, up to the end of its texts, as the same row drawn with
    // room to spare.
    const QString description = "Propagate segmentations of 2D slices to a 3D volume";
    WordyToolPanel panel("Slice Interpolation", description);
    // At 360 pixels the chooser is too narrow for the description, so the list has to open wider
    // than the chooser.
    panel.panel->resize(360, 600);
    panel.panel->show();
    FatDropdown *chooser = &panel.chooser();
    QAbstractItemView *list = chooser->view();
    QFont descriptionFont = list->font();
    descriptionFont.setPointSize(11);
    // Where the description ends: its left edge at 56 plus its width, measured in the list's font
    // at 11 points.
    const int textEnd = 56 + QFontMetrics(descriptionFont).horizontalAdvance(description);

    // The list gets its final geometry on opening, so the row width is read after this.
    chooser->showPopup();
    ASSERT_TRUE(list->isVisible());
    const QModelIndex first = chooser->model()->index(0, 0);
    // Paints the first row at a given width with the list's own font and palette, so that two
    // pictures differ only through the width.
    const auto drawn = [&](int width) {
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = QRect(0, 0, width, 60);
        QImage canvas(width, 60, QImage::Format_ARGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        painter.setFont(list->font());
        chooser->itemDelegate()->paint(&painter, option, first);
        return canvas;
    };
    const int shown = list->visualRect(first).width();
    // Limited to the width shown, so that the copied area does not reach beyond the narrower
    // picture.
    const QRect texts(0, 0, std::min(textEnd, shown), 60);
    // Makes sure the test can tell the difference: at the chooser's own width the texts must come
    // out differently from the roomy drawing. If they did not, the check that follows would pass
    // for a list of any width.
    ASSERT_NE(drawn(chooser->width()).copy(texts), drawn(3 * shown).copy(texts))
        << "the chooser's own width leaves the texts room enough already";
    // Three times the width shown serves as the reference in which nothing needs shortening.
    EXPECT_EQ(drawn(shown).copy(texts), drawn(3 * shown).copy(texts))
        << "the description is cut short in the open list";
    // The popup is a window of its own, so it is closed before the panel goes.
    chooser->hidePopup();
}

/// A tool with a documentation page.
class DocumentedAction : public RecordingAction
{
public:
    DocumentedAction(QString name, QString docPath)
        : RecordingAction(std::move(name))
        , m_docPath(std::move(docPath))
    {
    }
    // The path may carry a fragment after a # sign, which is split off when the link is opened.
    QString docPath() const override { return m_docPath; }

private:
    QString m_docPath;
};

TEST(ToolChooser, HelpButtonOpensTheDocumentationPage)
{
    RegistryGuard registry;
    // An empty file means that no link is expected. The path then decides why: an empty one
    // belongs to a tool without a page, any other to a page that is not installed.
    struct Case
    {
        QString docPath;
        QString file;
        QString fragment;
    };
    // Pages of the installed documentation; a page that is not there says so instead.
    const Case cases[] = {
        {"index.html#brush", "index.html", "brush"},
        {"index.html#a#b", "index.html", ""},
        {"", "", ""},
        {"no-such-page.html#brush", "", ""},
    };
    Testing::OpenedLinks sink("file");
    Testing::LogCapture log;
    auto project = toolProject();
    ThumbnailLoader thumbnails(16, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.docPath.toStdString());
        // Drops the tool of the previous case, so that each panel holds exactly one tool and the
        // chooser shows it from the start.
        AnnotationActionHelpers::clearRegisteredActions();
        // The factory refers to the current case, so it must not run after this pass of the loop;
        // the panel that uses it is built just below.
        AnnotationActionHelpers::registerAction(
            [&](bool) { return std::make_unique<DocumentedAction>("Brush", c.docPath); }, 1);
        AnnotationPanel panel(*project, DisplayWidgetMultiAdapter(), &thumbnails, false, false,
                              nullptr);
        panel.resize(500, 400);
        panel.show();
        // Cleared right before the press, so each link found later comes from this case.
        sink.urls.clear();
        FatDropdown *chooser = control<FatDropdown>(panel, "ToolChooser");
        // Aims at the centre of the help button, whose right edge is at 86 % of the width and
        // whose size is 65 % of the height. For a chooser of 500 x 60 that is x = 430 - 39 / 2 =
        // 411 and y = 30.
        const QPoint help(int(0.86 * chooser->width()) - int(0.65 * chooser->height()) / 2,
                          chooser->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, help, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(chooser, &press);
        // The page is named but not there: nothing is opened, and the log gets an error with the
        // full path, without the fragment.
        if (!c.docPath.isEmpty() && c.file.isEmpty()) {
            EXPECT_TRUE(sink.urls.empty());
            EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils",
                                     (QDir::cleanPath(UI::getDocumentationDir())
                                      + "/no-such-page.html is not "
                                        "installed with this copy of the "
                                        "application.")
                                         .toStdString()));
            continue;
        }
        // Without a page there is no help button to hit, so the same press acts on the chooser
        // itself and opens the list.
        if (c.file.isEmpty()) {
            EXPECT_TRUE(sink.urls.empty());
            EXPECT_TRUE(chooser->view()->isVisible()) << "the press opens the list";
            chooser->hidePopup();
            continue;
        }
        ASSERT_EQ(sink.urls.size(), 1u);
        EXPECT_EQ(QFileInfo(sink.urls[0].toLocalFile()).fileName(), c.file);
        // A path with two # signs, such as index.html#a#b, still opens the page, but with an empty
        // fragment.
        EXPECT_EQ(sink.urls[0].fragment(), c.fragment);
        // A press on the help button is used up there and must not open the list as well.
        EXPECT_FALSE(chooser->view()->isVisible());
    }
}

TEST(LessSillyStackedWidget, HintsFollowTheCurrentPage)
{
    LessSillyStackedWidget stack;
    // An empty stack has no page to ask and returns an invalid size, as a plain widget without a
    // layout does.
    EXPECT_EQ(stack.sizeHint(), QSize(-1, -1));
    // The pages are created without a parent; addWidget() makes the stack their owner, so they are
    // not deleted here.
    auto *small = new QWidget;
    small->setMinimumSize(10, 10);
    auto *large = new QWidget;
    large->setMinimumSize(300, 300);
    stack.addWidget(small);
    stack.addWidget(large);
    // The first page added becomes the current one. The larger second page must not count, whereas
    // a plain QStackedWidget would take the largest of them.
    EXPECT_EQ(stack.sizeHint(), small->sizeHint());
    stack.setCurrentIndex(1);
    // The minimum hint, too, comes from the current page's sizeHint(), so a page cannot be
    // squeezed below its preferred size.
    EXPECT_EQ(stack.minimumSizeHint(), large->sizeHint());
}

// ---- Label selector ---------------------------------------------------------------------------

using SelectorOption = LabelSelector::SelectorOption;

/// The shared state of a project kept in step with it, as the panel does.
class LabelSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The state keeps bare pointers to layers that the project owns, so the list has to be
        // renewed whenever the project is replaced.
        for (const auto &layer : m_project->pixelwiseLayers())
            m_state.labelMap.layers.push_back(layer.get());
        // The selector asks for another layer through this callback. The project is changed first,
        // because the state is then filled from the project's active layer.
        m_state.labelMap.setActiveLayer = [this](std::optional<std::size_t> index) {
            m_project->setActivePixelwise(index);
            m_state.synchronizeLayer(*m_project);
        };
        m_state.synchronizeLayer(*m_project);
    }

    std::unique_ptr<LabelSelector> selector(int options)
    {
        // The option numbers are sums of bits. As the cases show, 2 adds the lock column, 8 hides
        // the background, 16 allows several labels and 32 keeps the background from being chosen;
        // 23, for example, is 7 with multi-selection.
        auto s = std::make_unique<LabelSelector>(m_state.labelMap,
                                                 Flags<SelectorOption>::fromInt(options), nullptr);
        // Size and visibility matter because click() takes its positions from the laid-out rows.
        s->resize(300, 400);
        s->show();
        return s;
    }

    /// A key of the number row, by its scan code (QTest does not set one).
    bool pressNumber(QWidget *target, int digit, Qt::KeyboardModifiers modifiers = {},
                     bool repeat = false)
    {
        // The codes are those of X11, where keys 1 to 9 are 10 to 18 and 0 comes last with 19;
        // digit 3 gives 12. They name the physical key, so they stay the same when Shift or the
        // keyboard layout changes the character.
        const quint32 scanCode = digit == 0 ? 19 : quint32(9 + digit);
        QKeyEvent event(QEvent::KeyPress, Qt::Key_0 + digit, modifiers, scanCode, 0, 0, QString(),
                        repeat);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }

    void click(LabelSelector &s, int row, int column, int yInRow = -1)
    {
        const QRect cell = s.visualRect(s.model()->index(row, column));
        // By default the click lands 3 pixels above the bottom edge, because the first row of a
        // layer has its header band at the top. A yInRow of 5 hits that band instead.
        const QPoint at(cell.center().x(), yInRow < 0 ? cell.bottom() - 3 : cell.top() + yInRow);
        QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Item views handle the mouse in their viewport, so the events go there and not to the
        // selector itself.
        QApplication::sendEvent(s.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(s.viewport(), &release);
    }

    std::vector<int> selectedRows(LabelSelector &s)
    {
        std::vector<int> rows;
        for (const QModelIndex &index : s.selectionModel()->selectedRows())
            rows.push_back(index.row());
        // Qt does not promise an order for the selected rows, so they are sorted to be comparable.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The table lists the layers one below the other: Organs takes rows 0 to 3 and Lesions rows 4
    // to 6, so label 2 of Lesions is in row 6.
    std::unique_ptr<Project> m_project = toolProject();  // Organs (4 labels), Lesions (3)
    AnnotationActionSharedState m_state;
};

TEST_F(LabelSelectorTest, NumberKeysByScanCode)
{
    struct Case
    {
        const char *what;
        int options;
        // The keys are pressed one after another on the same selector; active and locked are the
        // state after the last one.
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        std::vector<uint64_t> active;
        std::vector<bool> locked;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier;
    // In the multi-selection case, label 1 is active at first: key 3 gives {1, 3}, key 2 gives {1,
    // 3, 2} and the second 3 removes it again, leaving {1, 2}.
    const Case cases[] = {
        {"single selection: key 3 only",
         7,
         {{2, none}, {3, none}},
         {3},
         {false, false, false, false}},
        {"multi selection adds and removes",
         23,
         {{3, none}, {2, none}, {3, none}},
         {1, 2},
         {false, false, false, false}},
        {"key 0 selects the background", 7, {{0, none}}, {0}, {false, false, false, false}},
        {"background hidden: key 0 does nothing",
         15,
         {{0, none}},
         {1},
         {false, false, false, false}},
        {"beyond the labels: nothing", 7, {{5, none}}, {1}, {false, false, false, false}},
        {"Shift + 2 locks", 7, {{2, shift}}, {1}, {false, false, true, false}},
        {"Shift + 2 without lock column changes nothing",
         5,
         {{2, shift}},
         {1},
         {false, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one state, so both fields are reset before the selector is built from
        // them.
        m_state.labelMap.active = {1};
        m_state.labelMap.locked.assign(4, false);
        auto s = selector(c.options);
        // A number key is accepted even where it changes nothing, so it does not go on to the
        // parent.
        for (const auto &[digit, modifiers] : c.keys)
            EXPECT_TRUE(pressNumber(s.get(), digit, modifiers));
        EXPECT_EQ(m_state.labelMap.active, c.active);
        EXPECT_EQ(m_state.labelMap.locked, c.locked);
        // The selection follows the settings through their change signal.
        std::vector<int> expectedRows(c.active.begin(), c.active.end());
        // In the first layer the row equals the label value, so the active values double as the
        // expected rows. selectedRows() returns them sorted, and a single-selection list has at
        // most one.
        if (c.options & 16)
            std::sort(expectedRows.begin(), expectedRows.end());
        else
            expectedRows.resize(std::min<std::size_t>(expectedRows.size(), 1));
        EXPECT_EQ(selectedRows(*s), expectedRows);
    }
    auto s = selector(7);
    EXPECT_FALSE(pressNumber(s.get(), 2, Qt::NoModifier, true)) << "repeats go to the parent";
    // Scan code 38 is outside the number row (10 to 19), so the key is left to the parent.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
    QApplication::sendEvent(s.get(), &letter);
    EXPECT_FALSE(letter.isAccepted());
}

TEST_F(LabelSelectorTest, IconClicksAndHiddenBackground)
{
    auto s = selector(7);
    // Background eye: no toggle; background lock: toggles.
    click(*s, 0, 0);
    // The background starts out hidden, and a click on its eye must leave it so.
    EXPECT_EQ(m_state.labelMap.visible, (std::vector<bool>{false, true, true, true}));
    click(*s, 0, 1);
    EXPECT_EQ(m_state.labelMap.locked, (std::vector<bool>{true, false, false, false}));
    click(*s, 2, 0);
    EXPECT_EQ(m_state.labelMap.visible, (std::vector<bool>{false, true, false, true}));
    // Icons cannot be compared with each other, so their drawn pixels are.
    auto pixels = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    EXPECT_EQ(pixels(s->item(2, 0)->icon()),
              pixels(QtHelpers::generateMultiSizeIcon("IconDataHidden.png")));
    EXPECT_EQ(pixels(s->item(1, 0)->icon()),
              pixels(QtHelpers::generateMultiSizeIcon("IconDataVisible.png")));

    // 15 adds the hidden background to the options. Each layer then starts at its second row,
    // which has to take over the header band.
    auto hiding = selector(15);
    EXPECT_TRUE(hiding->isRowHidden(0));
    EXPECT_FALSE(hiding->isRowHidden(1));
    EXPECT_TRUE(hiding->isRowHidden(4)) << "the second layer's background";
    EXPECT_TRUE(hiding->isLayerStart(1));
    EXPECT_TRUE(hiding->isLayerStart(5)) << "the first visible row of each layer";
    EXPECT_FALSE(hiding->isLayerStart(6));
}

TEST_F(LabelSelectorTest, ClickingALabelOfAnotherLayerSwitchesLayers)
{
    auto s = selector(7);
    // Row 6 is label 2 of the second layer. A single click both switches the layer and picks the
    // label.
    click(*s, 6, 3);  // Lesions: Cyst
    EXPECT_EQ(m_project->activePixelwiseIndex(), std::optional<std::size_t>(1));
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{2}));
    EXPECT_EQ(selectedRows(*s), std::vector<int>{6});
    EXPECT_EQ(s->item(6, 3)->data(LabelSelector::ActiveLayerRole).toBool(), true);
    EXPECT_FALSE(s->item(1, 3)->data(LabelSelector::ActiveLayerRole).toBool());

    // The lock column of another layer switches too, and makes the clicked label active.
    click(*s, 2, 1);
    EXPECT_EQ(m_project->activePixelwiseIndex(), std::optional<std::size_t>(0));
    // The 2 now stands for label 2 of Organs, the one clicked, and not for the earlier choice in
    // Lesions.
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{2}));
}

TEST_F(LabelSelectorTest, MouseSelection)
{
    // Multi-selection: each click toggles a label; a click in another layer starts over there.
    auto multi = selector(23);
    // Label 1 is active at the start, so this click adds 3; the next one, on label 1, takes it out
    // again.
    click(*multi, 3, 3);
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{1, 3}));
    click(*multi, 1, 3);
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{3}));
    // Row 5 is label 1 of Lesions. Label values have a meaning within one layer only, so the
    // choice made in Organs is dropped instead of being carried over.
    click(*multi, 5, 3);
    EXPECT_EQ(m_project->activePixelwiseIndex(), std::optional<std::size_t>(1));
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{1}));
    EXPECT_EQ(selectedRows(*multi), std::vector<int>{5});

    // Ctrl on a selected label keeps it selected; the background cannot be chosen when asked.
    m_project->setActivePixelwise(0);
    // Setting the layer on the project directly bypasses the callback, so the state has to be
    // synchronized by hand.
    m_state.synchronizeLayer(*m_project);
    auto single = selector(39);
    const QRect cell = single->visualRect(single->model()->index(1, 3));
    // Ctrl is what normally takes a selected row out of a Qt selection; here one label has to stay
    // chosen.
    QMouseEvent ctrlPress(QEvent::MouseButtonPress, cell.center(), Qt::LeftButton, Qt::LeftButton,
                          Qt::ControlModifier);
    QApplication::sendEvent(single->viewport(), &ctrlPress);
    EXPECT_EQ(selectedRows(*single), std::vector<int>{1});
    // The missing ItemIsSelectable flag is what keeps the background from being chosen.
    EXPECT_EQ(single->item(0, 3)->flags(), Qt::ItemIsEnabled);
    click(*single, 0, 3);
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{1}));
}

TEST_F(LabelSelectorTest, ActiveLabelsSetElsewhereAreShownNotChosenAgain)
{
    // The selection shows labels another part of the panel made active; that showing, and a
    // rebuild of the rows, is no choice of the user's: nothing is announced back.
    auto multi = selector(23);
    int announced = 0;
    SignalReceiver receiver;
    m_state.labelMap.changed.connect(&receiver, [&] { ++announced; });
    // The assignment alone announces nothing; the selector follows at the emission below.
    m_state.labelMap.active = {3, 2};
    m_state.labelMap.changed.emitSignal();
    EXPECT_EQ(selectedRows(*multi), (std::vector<int>{2, 3}));
    // The selection is held by rows, so writing it back could turn {3, 2} into {2, 3}. The
    // unchanged order shows that this did not happen.
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{3, 2})) << "kept as given";
    // The one call comes from the test's own emission; an answer from the selector would make it
    // two or more.
    EXPECT_EQ(announced, 1);

    // A rebuild clears the selection and sets it again, which must not count as a choice either.
    multi->refresh();
    EXPECT_EQ(selectedRows(*multi), (std::vector<int>{2, 3}));
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{3, 2}));
    EXPECT_EQ(announced, 1);
}

TEST_F(LabelSelectorTest, LayerHeadersFoldAndFollowTheLayerCount)
{
    auto s = selector(7);
    EXPECT_TRUE(dynamic_cast<QStyledItemDelegate *>(s->itemDelegate()));
    // The rectangle of a layer's first row includes the header band, which is why it is at least
    // 25 pixels taller than the row below.
    const QRect first = s->visualRect(s->model()->index(0, 3));
    EXPECT_GE(first.height(), s->visualRect(s->model()->index(1, 3)).height() + 25)
        << "the first row carries the header band";

    click(*s, 4, 3, 5);  // header band of "Lesions"
    EXPECT_TRUE(s->isCollapsed(1));
    EXPECT_TRUE(s->isRowHidden(5));
    EXPECT_TRUE(s->isRowHidden(6));
    // The first row of a folded layer stays visible to carry the header, shrunk to the band's 30
    // pixels, so that the layer can be opened again.
    EXPECT_EQ(s->visualRect(s->model()->index(4, 3)).height(), 30);
    EXPECT_EQ(m_project->activePixelwiseIndex(), std::optional<std::size_t>(0)) << "no switch";
    click(*s, 4, 3, 5);
    EXPECT_FALSE(s->isCollapsed(1));
    EXPECT_FALSE(s->isRowHidden(6));

    // One layer: no header band and no folding; back to two layers: the bands return.
    m_state.labelMap.layers.resize(1);
    // The layer list is plain data, so the selector learns of the change by this signal and
    // rebuilds its rows.
    m_state.labelMap.changed.emitSignal();
    EXPECT_EQ(s->rowCount(), 4);
    EXPECT_EQ(s->visualRect(s->model()->index(0, 3)).height(),
              s->visualRect(s->model()->index(1, 3)).height());
    // Without a band, a height of 5 lies within the label row itself, so the click must not fold
    // the layer.
    click(*s, 0, 3, 5);
    EXPECT_FALSE(s->isCollapsed(0));

    m_state.labelMap.layers.push_back(m_project->pixelwise(1));
    m_state.labelMap.changed.emitSignal();
    // 4 rows of Organs and 3 of Lesions.
    EXPECT_EQ(s->rowCount(), 7);
    EXPECT_GE(s->visualRect(s->model()->index(4, 3)).height(),
              s->visualRect(s->model()->index(5, 3)).height() + 25);
}

TEST_F(LabelSelectorTest, ListsGrowUpToSixRows)
{
    std::vector<std::pair<QString, uint8_t>> labels;
    for (uint8_t v = 1; v <= 9; ++v)
        labels.emplace_back(QString("Label %1").arg(v), v);
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(toolLayer("Many", labels));
    // This destroys the previous project along with the layers the state still points to, so the
    // pointers are replaced in the next statement, before the state is used.
    m_project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
    m_state.labelMap.layers = {m_project->pixelwise(0)};
    m_state.synchronizeLayer(*m_project);
    auto s = selector(7);
    // Nine labels and the background.
    ASSERT_EQ(s->rowCount(), 10);
    const int row = s->rowHeight(1);
    // Six rows with one pixel of grid line each, plus 4 pixels: rows of 30 pixels would give 31 x
    // 6 + 4 = 190.
    EXPECT_EQ(s->maximumHeight(), (row + 1) * 6 + 4);
    EXPECT_LT(s->height(), 10 * row) << "the list scrolls";
}

TEST_F(LabelSelectorTest, ContextMenuAndBlankOverride)
{
    auto s = selector(7);
    int customCalls = 0;
    s->addCustomContextMenuAction("Count", [&] { ++customCalls; });
    // The answer is prepared before the menu is requested, because the request runs the menu to
    // its end before it returns.
    ModalResponder::instance()->triggerMenu("Hide all labels");
    Q_EMIT s->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(m_state.labelMap.visible, std::vector<bool>(4, false));
    ModalResponder::instance()->triggerMenu("Show all labels");
    Q_EMIT s->customContextMenuRequested(QPoint(5, 5));
    // The menu also shows the background, which a click on its eye leaves alone.
    EXPECT_EQ(m_state.labelMap.visible, std::vector<bool>(4, true));
    ModalResponder::instance()->triggerMenu("Count");
    Q_EMIT s->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(customCalls, 1);

    auto blank = std::make_unique<Project::PixelwiseLabelType>();
    blank->name = "Eraser";
    blank->value = 0;
    // The selector takes ownership of the label and shows it in place of the background of both
    // layers, rows 0 and 4.
    s->setBlankOverride(std::move(blank));
    EXPECT_EQ(s->item(0, 3)->text(), "Eraser");
    EXPECT_EQ(s->item(4, 3)->text(), "Eraser");
    m_state.labelMap.active = {0};
    // The argument decides whether the replacement counts: with true the active label 0 is the
    // override, with false it is the project's own background label.
    EXPECT_EQ(s->activeLabel(true)->name, "Eraser");
    EXPECT_EQ(s->activeLabel(false)->name, "Background");
}

}  // namespace
}  // namespace Quarvex::Testing
