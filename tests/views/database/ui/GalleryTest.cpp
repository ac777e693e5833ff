/*
 * Checks a tile gallery, its grouped variant and the functions that paint a tile, using real Qt
 * widgets. The gallery tests build a widget over plain elements, set sizes or send keys, and read
 * back geometry, selection or scroll position; the painting tests look at pixels, rectangles or
 * the hover box. Grouped galleries are fed a tree whose leaves hold element pointers, so the
 * elements must stay in place while the widget is in use. Where layout or loading finishes only in
 * the event loop, the test waits before it measures.
 */
#include "project/ui/Gallery.h"

#include "common/ui/FramedIconAndText.h"
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/GalleryPainter.h"
#include "support/EventLoop.h"
#include "support/FixtureProject.h"
#include "support/PrintQString.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

struct Item
{
    int value;
};

// Ignores the element and the three state flags and just fills the tile, so layout and selection
// can be tested without anything to load.
GalleryPainterFunction<Item> plainPainter()
{
    return [](QPainter &painter, const Item &, const QRect &rect, bool, bool, bool) {
        painter.fillRect(rect, Qt::darkGray);
    };
}

// Twelve elements and the pointers to them that galleries take. The pointers lead into the
// vector's own storage, so a test must not add or remove items.
class GalleryTest : public ::testing::Test
{
public:
    GalleryTest()
    {
        for (int i = 0; i < 12; ++i)
            items.push_back(Item{i});
        // Addresses are taken in a second loop because push_back may move the elements while the
        // vector still grows.
        for (Item &item : items)
            pointers.push_back(&item);
    }
    std::vector<Item> items;
    std::vector<Item *> pointers;
};

TEST_F(GalleryTest, TileSizeAndSpacingFollowTheElementSize)
{
    // The first flag chooses between a wrapping grid and a strip, the second between multiple and
    // single selection.
    GalleryWidget<Item> grid(pointers, plainPainter(), true, false, nullptr);
    grid.setElementSize(QSize(200, 200));
    EXPECT_EQ(grid.tileGeometry().spacing(), 15);
    grid.setElementSize(QSize(120, 120));
    EXPECT_EQ(grid.tileGeometry().spacing(), 12);
    EXPECT_EQ(grid.tileSize(), QSize(120, 120));

    // A strip shrinks tiles that are taller than its free height, keeping their aspect.
    GalleryWidget<Item> strip(pointers, plainPainter(), false, true, nullptr);
    strip.setElementSize(QSize(120, 120));
    EXPECT_EQ(strip.tileGeometry().spacing(), 3);
    // Leaves exactly 90 pixels for a tile once the spacing above and below and the scroll bar are
    // taken off. A 120 by 120 tile becomes 90 by 90, and a taller strip brings back the size that
    // was set.
    strip.resize(600,
                 90 + 2 * strip.tileGeometry().spacing() + strip.horizontalScrollBar()->height());
    EXPECT_EQ(strip.tileSize(), QSize(90, 90));
    strip.resize(600, 400);
    EXPECT_EQ(strip.tileSize(), QSize(120, 120));
}

TEST_F(GalleryTest, SelectingElementsThatAreNotShown)
{
    Item stranger{99};
    GalleryWidget<Item> multi(pointers, plainPainter(), true, false, nullptr);
    multi.setElementSize(QSize(100, 100));
    multi.setSelectedElements({pointers[2], &stranger, pointers[5]});
    EXPECT_EQ(multi.selection(), (std::vector<Item *>{pointers[2], pointers[5]}));
    multi.setSelectedElements({&stranger});
    EXPECT_TRUE(multi.selection().empty()) << "a multi-selection gallery clears";

    GalleryWidget<Item> single(pointers, plainPainter(), true, true, nullptr);
    single.setElementSize(QSize(100, 100));
    single.setSelectedElements({pointers[4]});
    // Nothing in this request can be selected, so the single-selection gallery stays with element
    // 4 and does not end up with none.
    single.setSelectedElements({&stranger});
    EXPECT_EQ(single.selection(), std::vector<Item *>{pointers[4]}) << "a single one keeps";
}

TEST_F(GalleryTest, KeysDeleteReturnAndLettersTravelToTheParent)
{
    QWidget parent;
    int parentKeys = 0;
    // Qt passes a key event that a child ignores on to its parent, where this filter counts the K
    // presses. Returning false lets the event go on.
    parent.installEventFilter(new UI::LambdaFilter(&parent, [&](QObject *, QEvent *event) {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_K)
            ++parentKeys;
        return false;
    }));
    GalleryWidget<Item> gallery(pointers, plainPainter(), true, false, &parent);
    gallery.setElementSize(QSize(100, 100));
    int deletes = 0;
    int activations = 0;
    gallery.deleteRequested.connect([&] { ++deletes; });
    gallery.activated.connect([&] { ++activations; });
    gallery.setSelectedElements({pointers[0]});

    QTest::keyClick(&gallery, Qt::Key_Delete);
    QTest::keyClick(&gallery, Qt::Key_Return);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(activations, 1);
    gallery.setDeleteKeyEnabled(false);
    QTest::keyClick(&gallery, Qt::Key_Delete);
    EXPECT_EQ(deletes, 1);

    // An item view normally takes a typed letter as a search for an item and keeps the event to
    // itself. Here the selection has to stay and the parent has to get the key.
    QTest::keyClick(&gallery, Qt::Key_K);
    EXPECT_EQ(gallery.selection(), std::vector<Item *>{pointers[0]}) << "no jump to a tile";
    EXPECT_EQ(parentKeys, 1) << "the letter reached the parent";
}

TEST_F(GalleryTest, GroupingKeepsTheSelectionInOneSectionAndRecordsPaintedTiles)
{
    // The tree has a leaf directly under the root, a titled node with a leaf, and a titled node
    // without one. Only the two leaves get a gallery.
    auto first = std::make_shared<GalleryGrouping::Leaf<Item>>();
    auto second = std::make_shared<GalleryGrouping::Leaf<Item>>();
    first->elements = {pointers[0], pointers[1]};
    second->elements = {pointers[2], pointers[3], pointers[4]};
    auto section = std::make_shared<GalleryGrouping::Node>();
    section->name = "Second";
    section->children = {second};
    auto empty = std::make_shared<GalleryGrouping::Node>();
    empty->name = "Nothing here";
    GalleryGrouping::Node root;
    root.children = {first, section, empty};

    GroupingGalleryWidget<Item> grouping(plainPainter(), false, true, nullptr);
    grouping.setElements(root);
    grouping.setElementSize(QSize(100, 100));
    grouping.resize(500, 700);
    ASSERT_EQ(grouping.galleries().size(), 2u);
    int changes = 0;
    grouping.selectedElementsChanged.connect([&] { ++changes; });

    GalleryWidget<Item> *a = grouping.galleries()[0];
    GalleryWidget<Item> *b = grouping.galleries()[1];
    a->selectionModel()->select(a->indexOfRow(1), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(changes, 1);
    // Two selection models change here, as the first gallery has to drop its tile, yet listeners
    // hear of one change.
    b->selectionModel()->select(b->indexOfRow(0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(grouping.selection(), std::vector<Item *>{pointers[2]});

    int painted = 0;
    grouping.elementsPainted.connect([&] { ++painted; });
    grouping.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grouping));
    // grab() paints the widget before it returns, so the record of painted tiles is filled without
    // waiting for a repaint. The second section holds three elements, hence the 3 below.
    grouping.grab();
    EXPECT_GT(painted, 0);
    EXPECT_EQ(b->paintedElements().size(), 3u);
}

TEST_F(GalleryTest, GroupedGridFillsRowsWithAsManyTilesAsTheWidthHolds)
{
    // The database page: one section in a scroll area. Twelve tall tiles need the vertical
    // scroll bar, two do not; either way a row holds as many tile-plus-spacing cells as the
    // width left beside the bar, the tiles are centred, and the section is tall enough for
    // all its rows.
    struct Case
    {
        int tile, width;
        size_t count;
        bool scrollBar;
        int columns;
    };
    // At tile 350 and width 700 two bare tiles would just fill the width, but the spacing needs
    // room too, so one column is left. Two tiles of 330 in 1100 pixels stay at two columns
    // although three would fit. In the last case three tiles of height 380 stand in one column,
    // 1140 pixels in all, so even these few need the scroll bar at a height of 700.
    for (const Case &c :
         {Case{330, 760, 12, true, 2}, Case{350, 760, 12, true, 2}, Case{320, 700, 12, true, 2},
          Case{350, 700, 12, true, 1}, Case{330, 1100, 12, true, 3}, Case{350, 1150, 12, true, 3},
          Case{200, 1100, 12, true, 5}, Case{120, 500, 12, false, 3}, Case{350, 760, 2, false, 2},
          Case{330, 1100, 2, false, 2}, Case{350, 500, 3, true, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "tile " << c.tile << ", width " << c.width << ", " << c.count << " tiles");
        auto leaf = std::make_shared<GalleryGrouping::Leaf<Item>>();
        leaf->elements.assign(pointers.begin(), pointers.begin() + long(c.count));
        GalleryGrouping::Node root;
        root.children = {leaf};
        GroupingGalleryWidget<Item> grouping(plainPainter(), false, true, nullptr);
        grouping.setElements(root);
        grouping.setElementSize(QSize(c.tile, c.tile + 30));
        grouping.resize(c.width, 700);
        grouping.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grouping));
        GalleryWidget<Item> *section = grouping.galleries()[0];
        const int spacing = section->tileGeometry().spacing();
        const int available = grouping.viewport()->width();
        ASSERT_TRUE(QTest::qWaitFor([&] { return section->viewport()->width() == available; },
                                    Testing::kFailsafeMs));
        EXPECT_EQ(grouping.verticalScrollBar()->isVisible(), c.scrollBar);
        // A cell counts with its spacing, even the last in a row, and a viewport too narrow for
        // one cell still gets one column. Checking the table against this formula first separates
        // a wrong case from a wrong layout.
        const int capacity = std::max(1, available / (c.tile + spacing));
        EXPECT_EQ(c.columns, std::min(int(c.count), capacity));

        std::vector<QRect> tiles;
        for (int row = 0; row < int(c.count); ++row)
            tiles.push_back(section->visualRect(section->indexOfRow(row)));
        int columns = 0;
        while (columns < int(tiles.size()) && tiles[size_t(columns)].top() == tiles[0].top())
            ++columns;
        EXPECT_EQ(columns, c.columns);
        const QRect viewport = section->viewport()->rect();
        for (size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i].size(), QSize(c.tile, c.tile + 30)) << i;
            if (c.columns * c.tile <= available) {
                EXPECT_TRUE(viewport.contains(tiles[i])) << i;
            }
            // Skips the first tile of a row, which has no left neighbour. right() of a QRect is
            // the last pixel inside it, hence the extra 1: a tile ending at 199 and the next
            // starting at 215 are 15 pixels apart.
            if (i % size_t(c.columns) != 0) {
                EXPECT_EQ(tiles[i].left() - tiles[i - 1].right() - 1, spacing) << i;
            }
        }
        // The grid's columns are centred, whether the last row is full or not.
        if (capacity * c.tile <= available) {
            // The right margin is measured from where the last possible column would end, not from
            // the last tile. Two tiles with room for three columns therefore sit left of the
            // middle. One pixel of difference is allowed for an odd remainder.
            const int left = tiles[0].left();
            const int right
                = viewport.width() - 1 - (tiles[0].right() + (capacity - 1) * (c.tile + spacing));
            EXPECT_LE(std::abs(left - right), 1);
        }
        EXPECT_LE(tiles.back().bottom(), section->height());
    }
}

TEST(GroupingGallery, ThousandsOfSectionsHoldWidgetsOnlyNearTheScreen)
{
    // A thousand titled groups of two sections each (one tile and two tiles).
    std::vector<Item> items(3000);
    GalleryGrouping::Node root;
    std::vector<GalleryGrouping::Leaf<Item> *> leaves;
    for (int g = 0; g < 1000; ++g) {
        auto node = std::make_shared<GalleryGrouping::Node>();
        node->name = "Group " + std::to_string(g);
        for (int size : {1, 2}) {
            auto leaf = std::make_shared<GalleryGrouping::Leaf<Item>>();
            // Group g owns items 3g to 3g + 2: the first leaf takes 3g, the second 3g + 1 and 3g +
            // 2. For g = 999 that is 2997, then 2998 and 2999.
            for (int k = 0; k < size; ++k)
                leaf->elements.push_back(&items[std::size_t(3 * g + (size == 1 ? 0 : 1 + k))]);
            leaves.push_back(leaf.get());
            node->children.push_back(leaf);
        }
        root.children.push_back(node);
    }
    GroupingGalleryWidget<Item> grouping(plainPainter(), false, true, nullptr);
    grouping.setElementSize(QSize(100, 100));
    grouping.resize(600, 800);
    grouping.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grouping));
    grouping.setElements(root);
    EXPECT_EQ(grouping.sectionCount(), 2000u);

    QWidget *content = grouping.widget();
    QScrollBar *bar = grouping.verticalScrollBar();
    // Searches the content's children and does not ask galleries(), so a widget dropped from that
    // list but still alive counts too.
    const auto widgets = [&] {
        return content->findChildren<GalleryWidget<Item> *>().size()
               + content->findChildren<QLabel *>().size();
    };
    // The rows with widgets lie top to bottom without overlapping, each section as tall as
    // its tiles need, and the one in view shows the right tiles.
    const auto checkPlaces = [&] {
        // Carries the last pixel row of the section before, so a section that overlaps its
        // predecessor or is listed out of order fails the check.
        int bottom = 0;
        for (GalleryWidget<Item> *section : grouping.galleries()) {
            EXPECT_GE(section->geometry().top(), bottom);
            EXPECT_EQ(section->height(), section->heightForWidth(section->width()));
            EXPECT_EQ(section->width(), grouping.viewport()->width());
            bottom = section->geometry().bottom();
        }
    };
    EXPECT_LT(grouping.galleries().size(), 40u);
    EXPECT_LT(widgets(), 100);
    // The scroll bar shows up once the event loop runs; the tiles left room for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, Testing::kFailsafeMs));
    checkPlaces();
    // The addresses are compared: a gallery refers to the leaf's own list and does not copy it, so
    // the tree has to stay alive.
    EXPECT_EQ(&grouping.galleries().front()->elements(), &leaves.front()->elements);

    // A selection in the first section outlives its gallery going away at the bottom.
    GalleryWidget<Item> *first = grouping.galleries().front();
    first->selectionModel()->select(first->indexOfRow(0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(grouping.selection(), std::vector<Item *>{&items[0]});
    bar->setValue(bar->maximum());
    EXPECT_EQ(&grouping.galleries().back()->elements(), &leaves.back()->elements);
    const QRect last = grouping.galleries().back()->geometry();
    EXPECT_LE(last.bottom(), content->height());
    EXPECT_GE(last.bottom(), bar->value());
    EXPECT_LT(widgets(), 100);
    checkPlaces();
    EXPECT_EQ(grouping.selection(), std::vector<Item *>{&items[0]});
    bar->setValue(0);
    EXPECT_EQ(grouping.galleries().front()->selection(), std::vector<Item *>{&items[0]});

    // The section with the keyboard focus keeps its gallery far out of sight, and the keys
    // bring its current tile back into view.
    grouping.activateWindow();
    // Keyboard focus is only given in an active window, so this has to come before setFocus().
    ASSERT_TRUE(QTest::qWaitForWindowActive(&grouping));
    GalleryWidget<Item> *focused = grouping.galleries()[1];
    ASSERT_EQ(&focused->elements(), &leaves[1]->elements);
    focused->setFocus();
    bar->setValue(bar->maximum());
    // Galleries are listed from top to bottom, so the focused one, far above the rest, comes
    // first.
    EXPECT_EQ(grouping.galleries().front(), focused);
    EXPECT_EQ(&focused->elements(), &leaves[1]->elements);
    // This section holds items 1 and 2; End goes to the last of them and replaces the selection of
    // item 0. The two scroll checks that follow say that the visible range and the section
    // overlap.
    QTest::keyClick(focused, Qt::Key_End);
    EXPECT_EQ(grouping.selection(), std::vector<Item *>{&items[2]});
    EXPECT_LT(bar->value(), focused->geometry().bottom());
    EXPECT_GT(bar->value() + grouping.viewport()->height(), focused->geometry().top());
    grouping.setFocus();

    // Selections made from outside reach sections that get their gallery later.
    grouping.setSelectedElements({&items[2999], &items[2998], &items[5]});
    // Sections answer from top to bottom, and within a section the order of the request stays:
    // item 5 was asked for last but lies in group 1, ahead of the last group with 2999 and 2998.
    EXPECT_EQ(grouping.selection(), (std::vector<Item *>{&items[5], &items[2999], &items[2998]}));
    bar->setValue(bar->maximum());
    EXPECT_EQ(grouping.galleries().back()->selection(),
              (std::vector<Item *>{&items[2999], &items[2998]}));

    // Regrouping into one section: the content shrinks to the viewport, nothing is left over.
    GalleryGrouping::Node small;
    // Group 0 holds items 0 to 2 and none of the three selected ones, so the selection has to end
    // up empty.
    small.children = {root.children.front()};
    grouping.setElements(small);
    EXPECT_EQ(grouping.sectionCount(), 2u);
    EXPECT_EQ(grouping.galleries().size(), 2u);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, Testing::kFailsafeMs));
    EXPECT_TRUE(grouping.selection().empty());
    // The last section reaches down to the content's bottom margin.
    GalleryWidget<Item> *lastSection = grouping.galleries().back();
    // The last section is stretched past what its tiles need, so checkPlaces(), which expects the
    // exact height, does not apply here.
    EXPECT_GT(lastSection->height(), lastSection->heightForWidth(lastSection->width()));
    EXPECT_GE(lastSection->geometry().bottom(), content->height() - 1 - 20);
}

TEST_F(GalleryTest, KeysBringTheCurrentTileOfATallSectionIntoView)
{
    // Twelve tiles in three rows of four: taller than the area.
    auto leaf = std::make_shared<GalleryGrouping::Leaf<Item>>();
    leaf->elements = pointers;
    GalleryGrouping::Node root;
    root.children = {leaf};
    GroupingGalleryWidget<Item> grouping(plainPainter(), false, true, nullptr);
    grouping.setElements(root);
    grouping.setElementSize(QSize(100, 100));
    // Four cells of 100 pixels plus spacing fit into the width of 500, a fifth does not; three
    // rows of 100 cannot fit into a height of 200.
    grouping.resize(500, 200);
    grouping.show();
    grouping.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&grouping));
    GalleryWidget<Item> *section = grouping.galleries().front();
    section->setFocus();
    QScrollBar *bar = grouping.verticalScrollBar();
    // visualRect() is relative to the section's own viewport, which can reach far beyond the
    // visible area. Only after mapping to the outer viewport does the rectangle tell whether the
    // user sees the tile.
    const auto currentTileInView = [&] {
        const QRect tile = section->visualRect(section->currentIndex());
        return grouping.viewport()->rect().contains(
            QRect(section->viewport()->mapTo(grouping.viewport(), tile.topLeft()), tile.size()));
    };

    QTest::keyClick(section, Qt::Key_End);
    EXPECT_EQ(section->selection(), std::vector<Item *>{pointers.back()});
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(currentTileInView());
    QTest::keyClick(section, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(currentTileInView());
}

TEST(GalleryPainting, MiddleElision)
{
    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(elideMiddle(metrics, "W", 1), QString()) << "one character that does not fit";
    const QString name = "Abdomen_contrast_phase_late_0042";
    EXPECT_EQ(elideMiddle(metrics, name, 10000), name);
    // Half of the full width forces a cut. The name has no "..." of its own, so splitting gives
    // just the kept start and the kept end.
    const QString shortened = elideMiddle(metrics, name, metrics.horizontalAdvance(name) / 2);
    ASSERT_TRUE(shortened.contains("..."));
    const QStringList parts = shortened.split("...");
    EXPECT_TRUE(name.startsWith(parts[0]));
    EXPECT_TRUE(name.endsWith(parts[1]));
    EXPECT_GE(parts[1].size(), parts[0].size());
    EXPECT_LE(parts[1].size(), parts[0].size() + 1) << "at most one more on the right";
}

QImage render(int width, const std::function<void(QPainter &, const QRect &)> &draw)
{
    QImage image(width, width, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    draw(painter, QRect(0, 0, width, width));
    return image;
}

// Rows of the image that hold a clearly red pixel somewhere (chips are drawn half transparent).
int redRows(const QImage &image)
{
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 180 && qGreen(image.pixel(x, y)) < 90) {
                ++rows;
                break;
            }
    return rows;
}

TEST(GalleryPainting, FrameColourAndWidthChipRowsAndBadges)
{
    // Dark grey despite its name, which keeps it apart from both frame colours and from the red
    // chips.
    QImage white(40, 40, QImage::Format_RGB32);
    white.fill(QColor(60, 60, 60));
    // In these cases highlighting sets the colour and the tile width sets the thickness: 250 gives
    // 2 pixels, 80 and 150 give 1.
    for (const auto &[width, highlighted, color, lineWidth] :
         std::vector<std::tuple<int, bool, QRgb, int>>{{250, true, 0x00add7, 2},
                                                       {250, false, 0xbbbbbb, 2},
                                                       {80, false, 0xbbbbbb, 1},
                                                       {150, true, 0x00add7, 1}}) {
        const QImage tile = render(width, [&](QPainter &painter, const QRect &rect) {
            genericPaintFunction(painter, rect, std::nullopt, QString(), QString(), {white}, {}, {},
                                 {}, true, -1, highlighted);
        });
        // The frame runs around the image one pixel outside it, from (7, 7).
        int thickness = 0;
        // Walks from x = 5 to 11 at half height, across the left side of the frame, and counts
        // pixels of exactly the frame colour; the mask drops the alpha byte.
        for (int x = 5; x < 12; ++x)
            thickness += (tile.pixel(x, width / 2) & 0xffffff) == color ? 1 : 0;
        EXPECT_EQ(thickness, lineWidth) << width;
    }

    // Six true bool tags in pure red: one row with a row limit of 1, more rows without one.
    std::vector<TagType> types(6);
    for (std::size_t i = 0; i < types.size(); ++i) {
        types[i].kind = TagType::Bool;
        types[i].name = QString("Tag number %1").arg(i);
        types[i].color = QColor(255, 0, 0);
    }
    const std::vector<TagValue> values(6, TagValue::fromBool(true));
    // Six chips do not fit into one row, so the limit shows: 1 and 0 both give one row, -1 lifts
    // the limit.
    const auto chips = [&](int maxRows) {
        return render(300, [&](QPainter &painter, const QRect &rect) {
            genericPaintFunction(painter, rect, std::nullopt, QString(), QString(), {white}, values,
                                 types, {}, true, maxRows, false);
        });
    };
    const int oneRow = redRows(chips(1));
    EXPECT_GT(oneRow, 10);
    EXPECT_EQ(redRows(chips(0)), oneRow);
    EXPECT_GT(redRows(chips(-1)), oneRow + 20) << "further rows up the image";
    EXPECT_LT(redRows(chips(-1)), 300 / 2) << "never above the middle";

    // Badges: corner 1 from the right, corner 0 alone on the left.
    QImage canvas(300, 300, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    // Each badge names its corner. The first badge of corner 1 sits outermost and the next one to
    // its left. An empty icon still gets its rectangle, a sixth of the tile wide: 300 / 6 = 50.
    const GenericPaintResult result = genericPaintFunction(
        painter, QRect(0, 0, 300, 300), std::nullopt, QString(), QString(), {white}, {}, {},
        {{QIcon(), 1}, {QIcon(), 1}, {QIcon(), 0}}, true, -1, false);
    ASSERT_EQ(result.iconRects.size(), 3u);
    EXPECT_GT(result.iconRects[0].left(), result.iconRects[1].left());
    EXPECT_LT(result.iconRects[2].left(), result.iconRects[1].left());
    EXPECT_EQ(result.iconRects[0].width(), 300 / 6);
}

// Three paints in turn: the first draws the placeholder and queues the image thumbnail, the second
// finds it and queues the label overlay, the third has both. Arrivals are counted only while the
// test processes events, so the state can be checked between the steps.
TEST(GalleryPainting, PlaceholderUntilTheThumbnailArrivesAndNoIoWhilePainting)
{
    QTemporaryDir folder;
    Testing::FixtureOptions options;
    options.datasets = 1;  // a 2D image with a label map
    Testing::writeFixtureProject(folder.path() + "/p", options);
    auto project = Testing::openFixtureProject(folder.path() + "/p");
    const DataDescriptor &record = *project->descriptors()[0];
    ASSERT_TRUE(record.pixelwise()->hasData());
    ThumbnailLoader loader(16, false);
    DefaultGalleryPainter painter(loader, *project);
    const auto paint = [&] {
        return render(300, [&](QPainter &p, const QRect &rect) {
            painter.paint(p, record, rect, false, false, false);
        });
    };
    // DoNotLoad makes this a pure look into the cache; otherwise the check itself could start the
    // load it asks about.
    const auto cached = [&](const QString &path, bool labels) {
        return loader.getThumbnail(path, record.identifier(), labels, ThumbnailLoader::DoNotLoad)
            .has_value();
    };

    // The loader signals on its own thread; receivers take it queued, as the gallery does.
    int loaded = 0;
    QObject receiver;
    QObject::connect(
        &loader, &ThumbnailLoader::thumbnailLoaded, &receiver, [&loaded] { ++loaded; },
        Qt::QueuedConnection);
    const QImage first = paint();
    // The placeholder's background shows inside the frame; nothing was read yet.
    EXPECT_EQ(first.pixel(150, 20) & 0xffffff, 0x3a3a3au);
    // The count only grows, so an arrival shows as a value above the one taken before. It is
    // compared again after the wait, so that a wait without an arrival returns false.
    const auto arrived = [&](int before) {
        Testing::processEventsUntil([&] { return loaded > before; });
        return loaded > before;
    };
    ASSERT_TRUE(arrived(0)) << "the miss queued a load";
    EXPECT_TRUE(cached(record.thumbnailPath(), false));
    EXPECT_FALSE(cached(record.pixelwise()->thumbnailPath(), true))
        << "no label overlay is asked for before the image thumbnail is there";

    const int before = loaded;
    paint();  // now the overlay is asked for
    ASSERT_TRUE(arrived(before));
    EXPECT_TRUE(cached(record.pixelwise()->thumbnailPath(), true));
    EXPECT_NE(paint(), first);
}

// Paints one dataset tile per repaint, hovered or not, as a gallery's delegate would.
class TileWidget : public QWidget
{
public:
    TileWidget(DefaultGalleryPainter &painter, QWidget *parent)
        : QWidget(parent)
        , m_painter(painter)
    {
        resize(200, 200);
    }
    // Has to be set before the first repaint, since paintEvent() dereferences it.
    const DataDescriptor *descriptor = nullptr;
    bool hovered = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_painter.paint(p, *descriptor, rect(), false, hovered, false);
    }

private:
    DefaultGalleryPainter &m_painter;
};

/// The hover box showing over `window`, as the user sees it; null when none shows. A released
/// box is hidden at once and deleted later.
FramedIconAndText *shownHoverBox(const QWidget &window)
{
    FramedIconAndText *shown = nullptr;
    for (auto *box : window.findChildren<FramedIconAndText *>(QStringLiteral("HoverBox")))
        if (!box->isHidden()) {
            EXPECT_EQ(shown, nullptr) << "more than one hover box shows";
            shown = box;
        }
    return shown;
}

TEST(GalleryPainting, HoverBoxFollowsTheHoveredTile)
{
    QTemporaryDir folder;
    Testing::FixtureOptions options;
    options.datasets = 2;
    options.images = false;
    Testing::writeFixtureProject(folder.path() + "/p", options);
    auto project = Testing::openFixtureProject(folder.path() + "/p");
    ThumbnailLoader loader(16, false);
    DefaultGalleryPainter painter(loader, *project);
    painter.showNameInHoverBox = true;  // small tiles and the strip
    QWidget window;
    // Declared after the window and so destroyed before it, which keeps the parent from deleting
    // an object on the stack.
    TileWidget tile(painter, &window);
    const DataDescriptor *first = project->descriptors()[0].get();
    const DataDescriptor *second = project->descriptors()[1].get();
    tile.descriptor = first;
    window.resize(400, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    tile.hovered = true;
    // repaint() paints before it returns, unlike update(), so the box can be looked for in the
    // next line. It has no effect on a widget that is not showing, hence the wait above.
    tile.repaint();
    ASSERT_NE(shownHoverBox(window), nullptr);
    EXPECT_EQ(shownHoverBox(window)->parentWidget(), &window);
    EXPECT_TRUE(shownHoverBox(window)->text().startsWith(first->name()));
    EXPECT_EQ(painter.hoverBoxDescriptor(), first);

    // Moving to another tile moves the box to it; leaving releases it at the next repaint.
    tile.descriptor = second;
    tile.repaint();
    EXPECT_EQ(painter.hoverBoxDescriptor(), second);
    EXPECT_TRUE(shownHoverBox(window)->text().startsWith(second->name()));
    tile.hovered = false;
    tile.repaint();
    EXPECT_EQ(shownHoverBox(window), nullptr);

    // The page drops the box when the tiles move under the mouse; it leaves the screen at once.
    tile.hovered = true;
    tile.repaint();
    // A released box may be deleted later, and QPointer then turns null; the check below accepts
    // that as well as a box that is merely hidden.
    QPointer<FramedIconAndText> box = shownHoverBox(window);
    ASSERT_FALSE(box.isNull());
    painter.releaseHoverBox();
    EXPECT_EQ(shownHoverBox(window), nullptr);
    EXPECT_TRUE(box.isNull() || box->isHidden());

    // Large database tiles show no name in the box: away from the badges there is none.
    painter.showNameInHoverBox = false;
    tile.hovered = true;
    // With names off, the mouse position matters. This point is halfway across the 200 pixel tile
    // and 10 pixels above its lower edge.
    QCursor::setPos(tile.mapToGlobal(QPoint(100, 190)));
    tile.repaint();
    EXPECT_EQ(shownHoverBox(window), nullptr);
}

}  // namespace
