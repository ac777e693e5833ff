/*
 * Drives a DatabaseView on a fixture project through its child widgets, looked up by object name,
 * and checks filtering, sorting, grouping, activation, settings and zoom. The fixture folder is
 * written once for the suite; each test then opens the project, builds a sort filter and a
 * thumbnail loader on top, and hands all three to a new page. A change made in a widget reaches
 * the shared ProjectSortFilter, so the datasets shown are read from there, while texts, sizes and
 * sections are read from the widgets. Tests that depend on screen geometry show the page first.
 */
#include "views/database/ui/DatabaseView.h"

#include "common/ui/LabelOverlay.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/TagSystem.h"
#include "project/ThumbnailLoader.h"
#include "support/ClearButtonFades.h"
#include "support/EventLoop.h"
#include "support/FixtureProject.h"
#include "support/PrintQString.h"
#include "views/database/ui/FilterWidgets.h"
#include "views/database/ui/TagSelector.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <set>

// Readable failure messages for texts.
using namespace Quarvex;
using Testing::ModalResponder;

namespace {

// The fixture project (30 datasets) written once; every test opens its own copy of the records.
class DatabaseViewTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        Testing::writeFixtureProject(s_folder->path() + "/p", {});
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override
    {
        // The responder is one instance shared by all tests, so each starts from a clean one;
        // TearDown checks that no prepared answer is left over.
        ModalResponder::instance()->reset();
        // Tests that change files work on their own copy.
        project = Testing::openFixtureProject(s_folder->path() + "/p");
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        loader = std::make_unique<ThumbnailLoader>(16, false);
        page = std::make_unique<DatabaseView>(*project, *sortFilter, *loader);
        // A fixed size keeps the viewport, and with it the sections in view, independent of the
        // default window size.
        page->resize(1400, 900);
    }
    void TearDown() override
    {
        // Needs the page alive, so it comes before the resets.
        Testing::settleClearButtonFades(*page);
        // Released in reverse order of construction: the page was given the loader, the filter and
        // the project by reference, and the filter was given the project.
        page.reset();
        loader.reset();
        sortFilter.reset();
        project.reset();
        // Checked after the page is gone, so an answer used up during its destruction still counts
        // as used.
        EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    }

    // Finds a descendant by both type and object name and gives null when either differs. Callers
    // use the result directly, so the names here must follow those set in the page.
    template <class T> T *child(const char *name) { return page->findChild<T *>(name); }
    QString countText() { return child<QLabel>("LabelNbData")->text(); }
    // Takes the names from the filter rather than from tiles, so the list is in sort order and
    // complete even when the page is not shown.
    QStringList shownNames()
    {
        QStringList names;
        for (DataDescriptor *record : sortFilter->sortedFiltered())
            names << record->name();
        return names;
    }
    // Searches all records of the project, filtered out or not; null when no name is equal.
    DataDescriptor *byName(const QString &name)
    {
        for (const auto &record : project->descriptors())
            if (record->name() == name)
                return record.get();
        return nullptr;
    }
    QAction *menuAction(const QString &text)
    {
        for (QAction *action : child<DatabaseView::Gallery>("Gallery")->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Shared by the whole suite; deleting the QTemporaryDir also removes the folder from disk.
    static QTemporaryDir *s_folder;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<ThumbnailLoader> loader;
    std::unique_ptr<DatabaseView> page;
};
QTemporaryDir *DatabaseViewTest::s_folder = nullptr;

TEST_F(DatabaseViewTest, TextFilterCountsAndFullIdentifierBypass)
{
    EXPECT_EQ(countText(), "30 datasets");
    auto *text = child<QLineEdit>("TextFilter");
    text->setText("ct_0");  // names such as Kidney_CT_02, case-insensitive
    // The digit after the underscore decides: Brain_CT_10 and Heart_CT_30 contain "ct_1" and
    // "ct_3", so they do not pass.
    EXPECT_EQ(shownNames(), (QStringList{"Heart_CT_06", "Kidney_CT_02"}));
    // The label gives the plain total while nothing is filtered, and shown/total once a filter
    // hides datasets.
    EXPECT_EQ(countText(), "2/30 datasets");
    EXPECT_FALSE(text->styleSheet().isEmpty());

    // The patient name is searched too.
    text->setText("patient 7$");
    // The text is a regular expression, so the $ ties the match to the end of the searched text.
    EXPECT_EQ(shownNames().size(), 4);

    // A lone parenthesis is no expression: nothing passes, the border turns red.
    text->setText("(");
    EXPECT_TRUE(shownNames().isEmpty());
    EXPECT_TRUE(text->styleSheet().contains(UI::resolveStyleSheetVariable("red")));
    EXPECT_EQ(child<QLabel>("GalleryOverlay")->text(), "Current filter does not match any dataset");

    // The full identifier shows its dataset whatever the other filters say.
    DataDescriptor *readOnly = byName("Liver_US_07");
    ASSERT_NE(readOnly, nullptr);
    // Set before the identifier is typed, so that a second filter is active when the bypass is
    // checked.
    child<QComboBox>("CommentFilter")->setCurrentIndex(1);  // with comments only
    text->setText(readOnly->identifier());
    EXPECT_EQ(shownNames(), QStringList{"Liver_US_07"});
}

TEST_F(DatabaseViewTest, AnnotationCommentAndLicenceFilters)
{
    child<QComboBox>("AnnotationFilter")->setCurrentIndex(1);  // "With annotations"
    // Label maps on every fifth dataset (6), marked annotated without labels (3 more).
    EXPECT_EQ(shownNames().size(), 9);
    EXPECT_TRUE(shownNames().contains("Brain_MR_04")) << "marked annotated, no label data";
    for (DataDescriptor *record : sortFilter->sortedFiltered())
        EXPECT_TRUE(record->hasData() || record->isConsideredAnnotated());
    // Back to the first entry, since filters combine and the comment count below is meant for that
    // filter alone.
    child<QComboBox>("AnnotationFilter")->setCurrentIndex(0);
    child<QComboBox>("CommentFilter")->setCurrentIndex(1);
    EXPECT_EQ(shownNames().size(), 5);
    child<QComboBox>("CommentFilter")->setCurrentIndex(0);

    const auto &licenses = project->datasetLicenseSystem().definedLicenses();
    child<DatasetLicenseFilter>("LicenseFilter")
        ->setLicenseIncluded(licenses[1].id, true);  // "Restricted"
    for (DataDescriptor *record : sortFilter->sortedFiltered())
        EXPECT_EQ(record->datasetLicenseId(), licenses[1].id);
    child<DatasetLicenseFilter>("LicenseFilter")->setLicenseIncluded(QString(), true);  // and none
    // Included licences widen the result: a dataset passes with either choice. The 10 datasets
    // missing from the 30 carry some other licence.
    EXPECT_EQ(shownNames().size(), 20);
    EXPECT_EQ(countText(), "20/30 datasets");
}

TEST_F(DatabaseViewTest, SortModesWithReverseAndTagColumns)
{
    auto *sort = child<QComboBox>("Sort");
    // The tag entries follow the fixed ones, so tag n sits at index 8 + n: "Reviewed" at 8, the
    // third tag at 10.
    ASSERT_EQ(sort->count(), 8 + 3) << "eight fixed modes and one per tag";
    EXPECT_EQ(sort->itemText(8), "Reviewed");
    EXPECT_EQ(shownNames().front(), "Brain_CT_10");
    child<QToolButton>("Reverse")->setChecked(true);
    EXPECT_EQ(shownNames().front(), "Lung_US_27");
    // Switched off again, as it would also turn round the largest-first order checked next.
    child<QToolButton>("Reverse")->setChecked(false);
    sort->setCurrentIndex(10);  // "Score", largest first
    EXPECT_EQ(shownNames().front(), "Heart_CT_30");
}

TEST_F(DatabaseViewTest, ALongTagNameDoesNotWidenTheBarOrTheWindow)
{
    // Every tag is an entry of the sort box: a tag named at length, renamed so or present when
    // the page opens, must not push the bar, and with it the window's right side, the count and
    // the preview panel, past the edge of the screen.
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    auto *bar = page->findChild<QHBoxLayout *>("SortFilterPanel");
    ASSERT_NE(bar, nullptr);
    // Both widths are taken before the rename and serve as the reference for the checks below.
    const int barWidth = bar->sizeHint().width();
    const int pageWidth = page->sizeHint().width();
    // An edited copy of the tag types; the project sees the new name only through defineNewTags.
    std::vector<TagType> tags = project->tagSystem().tagTypes();
    tags[2].name = QStringLiteral("Overall image quality score given by the second reader after "
                                  "the consensus meeting of the whole reading group");
    ASSERT_TRUE(project->tagSystem().defineNewTags(tags));
    auto *sort = child<QComboBox>("Sort");
    ASSERT_EQ(sort->count(), 8 + 3);
    EXPECT_EQ(sort->itemText(10), tags[2].name);
    // Selects the long entry as well, so the box is measured while it has that text to display.
    sort->setCurrentIndex(10);
    // Layout requests are posted events; delivering them now makes the size hints and geometry
    // below reflect the rename.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(bar->sizeHint().width(), barWidth);
    EXPECT_EQ(page->sizeHint().width(), pageWidth);
    EXPECT_LE(child<QLabel>("LabelNbData")->geometry().right(), page->width());

    // A page opened on such a project is as wide as before.
    DatabaseView fresh(*project, *sortFilter, *loader);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    EXPECT_EQ(fresh.sizeHint().width(), pageWidth);
}

TEST_F(DatabaseViewTest, GroupingSectionsAndTitles)
{
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    auto *group = child<QComboBox>("GroupComboBox");
    ASSERT_EQ(group->count(), 4);
    // Without grouping, all tiles live in a single section.
    EXPECT_EQ(child<DatabaseView::Gallery>("Gallery")->galleries().size(), 1u);
    group->setCurrentIndex(2);  // patient, then study
    EXPECT_GT(child<DatabaseView::Gallery>("Gallery")->sectionCount(), 7u);

    // Walking down the page a screen at a time shows every title and every tile once; only
    // the sections near the screen have widgets.
    // Patients 1..7 (patient 7 titled by its id, its display text being blank), each with
    // its studies; datasets without a study in "<Unnamed>".
    QScrollBar *bar = child<DatabaseView::Gallery>("Gallery")->verticalScrollBar();
    QWidget *content = child<DatabaseView::Gallery>("Gallery")->widget();
    QStringList titles;
    // A section taller than the screen is met in several steps; the set makes each of its records
    // count once.
    std::set<const DataDescriptor *> tiles;
    std::size_t tileCount = 0;
    for (int top = 0;; top += child<DatabaseView::Gallery>("Gallery")->viewport()->height()) {
        // The bar limits the value to its maximum. With a maximum of 1000 and a viewport 800 high,
        // the tops 0, 800 and 1600 give positions 0, 800 and 1000, so the last screen is still
        // looked at.
        bar->setValue(top);
        // Uses the bar's value and not top, because the two differ on the last step.
        const QRect screen(0, bar->value(), content->width(),
                           child<DatabaseView::Gallery>("Gallery")->viewport()->height());
        // Looked up anew at every step, since scrolling brings other title labels into being.
        for (QLabel *label : content->findChildren<QLabel *>())
            if (label->isVisible() && screen.intersects(label->geometry())
                && !titles.contains(label->text()))
                titles << label->text();
        for (auto *section : child<DatabaseView::Gallery>("Gallery")->galleries()) {
            EXPECT_TRUE(section->isVisible());
            // Sections near the screen may already have widgets; they are counted only when the
            // screen reaches them.
            if (!screen.intersects(section->geometry()))
                continue;
            for (const DataDescriptor *record : section->elements())
                if (tiles.insert(record).second)
                    ++tileCount;
        }
        // Tested after the screen has been examined, and against the current maximum, which may
        // change as sections are filled.
        if (bar->value() >= bar->maximum())
            break;
    }
    EXPECT_TRUE(titles.contains("Patient 1"));
    EXPECT_TRUE(titles.contains("p7"));
    EXPECT_TRUE(titles.contains("<Unnamed>"));
    EXPECT_EQ(tileCount, 30u);
}

TEST_F(DatabaseViewTest, ActivatingATileOpensTheDatasetThroughTheProject)
{
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    DataDescriptor *wanted = sortFilter->sortedFiltered()[3];
    // The selection is made in the filter, not in the gallery; the next check proves that the
    // section takes it over.
    sortFilter->setSelection({wanted});
    GalleryWidget<DataDescriptor> *section
        = child<DatabaseView::Gallery>("Gallery")->galleries().front();
    ASSERT_EQ(section->selection(), std::vector<DataDescriptor *>{wanted});
    section->setFocus();
    QTest::keyClick(section, Qt::Key_Return);
    ASSERT_NE(project->currentDataSet(), nullptr);
    // Compares addresses: the opened dataset must refer to the very record that was selected.
    EXPECT_EQ(&project->currentDataSet()->descriptor(), wanted);
    EXPECT_EQ(section->currentElement(), wanted) << "the loaded tile is drawn highlighted";
}

TEST_F(DatabaseViewTest, SettingsRoundTripAndOutOfRangeValuesAreIgnored)
{
    Properties stored;
    child<QComboBox>("Sort")->setCurrentIndex(9);
    child<QLineEdit>("TextFilter")->setText("lung");
    // Position 10 gives tiles of 150, and the zoom test expects 300 at position 40; both fit 100 +
    // 5 × position.
    child<QSlider>("ThumbnailSize")->setValue(10);
    child<TagFilterDropDown>("TagFilter")->setBoolFilter(0, TagFilterState::With);
    page->configuration(&stored);

    auto fresh = std::make_unique<DatabaseView>(*project, *sortFilter, *loader);
    fresh->configure(&stored);
    EXPECT_EQ(fresh->findChild<QComboBox *>("Sort")->currentIndex(), 9);
    EXPECT_EQ(fresh->findChild<QLineEdit *>("TextFilter")->text(), "lung");
    EXPECT_EQ(fresh->thumbnailSize(), 150);
    EXPECT_EQ(fresh->findChild<TagFilterDropDown *>("TagFilter")->state().filters[0], "0");

    Properties bad;
    bad.setParam("thumbnailSize", int32_t(700));
    // The box has 11 entries, so index 10 is the last valid one and 11 the first beyond it.
    bad.setParam("sortMode", int32_t(11));
    fresh->configure(&bad);
    // The values from the first configure call must survive, rather than fall back to defaults.
    EXPECT_EQ(fresh->thumbnailSize(), 150);
    EXPECT_EQ(fresh->findChild<QComboBox *>("Sort")->currentIndex(), 9);
    // TearDown settles only the fixture's page, so this second page is settled here before it goes
    // out of scope.
    Testing::settleClearButtonFades(*fresh);
}

TEST_F(DatabaseViewTest, CtrlWheelZoomsTilesAndTheNameMovesWithTheSize)
{
    auto *slider = child<QSlider>("ThumbnailSize");
    page->show();
    // The wheel turns over the first tile, where the user's pointer is. Qt hands a wheel event
    // the tile's view does not take on to the widgets around it, up to the gallery's viewport.
    GalleryWidget<DataDescriptor> *section
        = child<DatabaseView::Gallery>("Gallery")->galleries().front();
    QWidget *viewport = child<DatabaseView::Gallery>("Gallery")->viewport();
    const QPoint atTile = section->visualRect(section->model()->index(0, 0)).center();
    // Sends one wheel notch (120) to the given widget and tells whether it was accepted. The point
    // goes through global coordinates, so it stays over the same tile whichever widget receives
    // it.
    const auto wheel = [&](QWidget *receiver, Qt::KeyboardModifiers modifiers) {
        const QPoint local = receiver->mapFromGlobal(section->viewport()->mapToGlobal(atTile));
        QWheelEvent event(local, receiver->mapToGlobal(local), QPoint(), QPoint(0, 120),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(receiver, &event);
        return event.isAccepted();
    };
    // The test plays both stages of the hand-over itself: first the tiles refuse the event, then
    // the viewport gets its own.
    EXPECT_FALSE(wheel(section->viewport(), Qt::ControlModifier)) << "passed on by the tiles";
    const int scrolled = child<DatabaseView::Gallery>("Gallery")->verticalScrollBar()->value();
    EXPECT_TRUE(wheel(viewport, Qt::ControlModifier));
    EXPECT_EQ(slider->value(), 51);
    EXPECT_EQ(child<DatabaseView::Gallery>("Gallery")->verticalScrollBar()->value(), scrolled)
        << "zoomed, not scrolled";
    wheel(viewport, Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl together with Shift is not the zoom gesture, so the slider stays where the first notch
    // left it.
    EXPECT_EQ(slider->value(), 51);

    // The two positions lie on either side of the size at which the name moves from under the tile
    // into the hover box.
    slider->setValue(60);
    EXPECT_TRUE(page->galleryPainter().showName);
    slider->setValue(40);
    EXPECT_FALSE(page->galleryPainter().showName);
    EXPECT_TRUE(page->galleryPainter().showNameInHoverBox);
    EXPECT_EQ(
        child<DatabaseView::Gallery>("Gallery")->galleries().front()->tileGeometry().elementSize(),
        QSize(300, 300));
}

}  // namespace
