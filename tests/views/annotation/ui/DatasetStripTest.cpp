#include "views/annotation/ui/DatasetStrip.h"

#include "PageFixture.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/GL/QtDisplayWidget.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// A page with a strip over three datasets; choosing a tile loads its dataset in memory.
struct StripPage
{
    std::unique_ptr<Project> project = pageProject(4, 1);
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<AnnotationView> view;
    std::vector<DataDescriptor *> opened;

    StripPage()
    {
        addPageDescriptors(*project, 2);
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        view = std::make_unique<AnnotationView>(
            *project, sortFilter.get(),
            [](DisplayWidgetMultiAdapter, QWidget *) { return std::make_unique<RecordingPanel>(); },
            false);
        view->strip()->setOpener([this](DataDescriptor &d) {
            opened.push_back(&d);
            loadPageDataSet(*project, 4, 1, Modality::CT, indexOf(d));
        });
    }
    ~StripPage()
    {
        view.reset();
        sortFilter.reset();
        project.reset();
    }
    /// Position of the record in the project (what the in-memory load takes).
    int indexOf(const DataDescriptor &d) const
    {
        const auto &all = project->descriptors();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].get() == &d)
                return int(i);
        return -1;
    }
    /// The k-th tile's record.
    DataDescriptor *tile(int k) const { return sortFilter->sortedFiltered()[std::size_t(k)]; }
    void loadTile(int k) { loadPageDataSet(*project, 4, 1, Modality::CT, indexOf(*tile(k))); }
    void holdRight(int presses)
    {
        QWidget *canvas = view->displayWidget()->canvas();
        for (int i = 0; i < presses; ++i) {
            QKeyEvent e(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, 0, 0, 0, QString(), i > 0);
            QApplication::sendEvent(canvas, &e);
        }
        QSignalSpy steps(view.get(), &AnnotationView::dataSetStepRequested);
        ASSERT_TRUE(steps.wait(5000));
    }
};

}  // namespace

TEST(DatasetStrip, SelectionFollowsTheLoadedDatasetAndTheFilter)
{
    StripPage page;
    DatasetStrip *strip = page.view->strip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->count(), 3);
    EXPECT_EQ(strip->selectedDescriptor(), nullptr);

    page.loadTile(1);
    DataDescriptor *second = page.tile(1);
    EXPECT_EQ(strip->selectedDescriptor(), second);
    EXPECT_TRUE(page.opened.empty()) << "following the load opens nothing";

    // A filter that hides the loaded dataset clears the selection; showing it again selects it.
    page.sortFilter->setSortFilter({}, [second](const DataDescriptor *d) { return d != second; });
    EXPECT_EQ(strip->count(), 2);
    EXPECT_EQ(strip->selectedDescriptor(), nullptr);
    page.sortFilter->setSortFilter({}, [](const DataDescriptor *) { return true; });
    EXPECT_EQ(strip->selectedDescriptor(), second);

    page.project->unloadCurrentDataSet();
    EXPECT_EQ(strip->selectedDescriptor(), nullptr);
}

TEST(DatasetStrip, HoldingRightStepsOnceAPassAndStopsAtTheLastTile)
{
    StripPage page;
    page.loadTile(0);
    ASSERT_EQ(page.view->strip()->currentRow(), 0);
    page.holdRight(3);
    ASSERT_EQ(page.opened.size(), 1u) << "three presses before the loop ran: one step";
    EXPECT_EQ(page.opened[0], page.tile(1));
    page.holdRight(1);
    page.holdRight(1);  // at the last tile: nothing moves, nothing opens
    ASSERT_EQ(page.opened.size(), 2u);
    EXPECT_EQ(page.opened[1], page.tile(2));
    EXPECT_EQ(page.view->strip()->selectedDescriptor(), page.tile(2));
}

TEST(DatasetStrip, SingleImagePageHasNoStrip)
{
    auto project = pageProject(4, 1);
    ProjectSortFilter sortFilter(*project);
    AnnotationView view(
        *project, &sortFilter,
        [](DisplayWidgetMultiAdapter, QWidget *) { return std::make_unique<RecordingPanel>(); },
        true);
    EXPECT_EQ(view.strip(), nullptr);
}

TEST(DatasetStrip, TilesShowThumbnailsAndRepaintWhenOneArrives)
{
    StripPage page;
    DatasetStrip *strip = page.view->strip();
    ASSERT_NE(page.view->thumbnailLoader(), nullptr) << "the page brings its own loader";
    // A host's loader takes over; its announcements reach the page on the GUI thread.
    ThumbnailLoader shared(16, false);
    page.view->setThumbnailLoader(&shared);
    EXPECT_EQ(strip->thumbnailLoader(), &shared);
    strip->resize(400, DatasetStrip::kTileSize + 22);
    strip->show();
    EXPECT_EQ(strip->item(1)->toolTip(), page.tile(1)->name()) << "the name is the hover text";
    EXPECT_TRUE(strip->item(1)->text().isEmpty()) << "no name under the image";

    const QRect second = strip->visualItemRect(strip->item(1));
    ASSERT_EQ(second.size(), QSize(DatasetStrip::kTileSize, DatasetStrip::kTileSize));
    auto image = std::make_unique<QImage>(40, 40, QImage::Format_RGB32);
    image->fill(QColor(255, 0, 255));
    QSignalSpy announced(&shared, &ThumbnailLoader::thumbnailLoaded);
    shared.addThumbnail(page.tile(1)->thumbnailPath(), page.tile(1)->identifier(), image);
    ASSERT_EQ(announced.count(), 1);
    // The cached thumbnail fills the second tile; the first still shows its name.
    const QImage shot = strip->viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(second.center())), QColor(255, 0, 255));
    const QRect first = strip->visualItemRect(strip->item(0));
    EXPECT_NE(QColor(shot.pixel(first.center())), QColor(255, 0, 255));
}
