#include "views/annotation/ui/DatasetStrip.h"

#include "PageFixture.h"
#include "dataset/DataDescriptorIntake.h"
#include "project/DataSetFileReader.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/DataSetOpener.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/FixtureProject.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/GL/QtDisplayWidget.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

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
        view = recordingPage(*project, sortFilter.get());
        control<DatasetStrip>(*view, "DatasetStrip")->setOpener([this](DataDescriptor &d) {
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
        QWidget *canvas = Testing::control<GUI::QtDisplayWidget>(*view, "DisplayWidget")->canvas();
        for (int i = 0; i < presses; ++i) {
            QKeyEvent e(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, 0, 0, 0, QString(), i > 0);
            QApplication::sendEvent(canvas, &e);
        }
        QSignalSpy steps(view.get(), &AnnotationView::dataSetStepRequested);
        ASSERT_TRUE(steps.wait(Testing::kFailsafeMs));
    }
};

}  // namespace

TEST(DatasetStrip, SelectionFollowsTheLoadedDatasetAndTheFilter)
{
    StripPage page;
    DatasetStrip *strip = control<DatasetStrip>(*page.view, "DatasetStrip");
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
    ASSERT_EQ(control<DatasetStrip>(*page.view, "DatasetStrip")->currentRow(), 0);
    page.holdRight(3);
    ASSERT_EQ(page.opened.size(), 1u) << "three presses before the loop ran: one step";
    EXPECT_EQ(page.opened[0], page.tile(1));
    page.holdRight(1);
    page.holdRight(1);  // at the last tile: nothing moves, nothing opens
    ASSERT_EQ(page.opened.size(), 2u);
    EXPECT_EQ(page.opened[1], page.tile(2));
    EXPECT_EQ(control<DatasetStrip>(*page.view, "DatasetStrip")->selectedDescriptor(),
              page.tile(2));
}

TEST(DatasetStrip, SingleImagePageHasNoStrip)
{
    auto project = pageProject(4, 1);
    ProjectSortFilter sortFilter(*project);
    AnnotationView view(*project, &sortFilter, recordingPanel, true);
    EXPECT_EQ(view.findChild<DatasetStrip *>(), nullptr);
}

TEST(DatasetStrip, TilesShowThumbnailsAndRepaintWhenOneArrives)
{
    StripPage page;
    DatasetStrip *strip = control<DatasetStrip>(*page.view, "DatasetStrip");
    ASSERT_NE(strip->thumbnailLoader(), nullptr) << "the page brings its own loader";
    // A host's loader takes over; its announcements reach the page on the GUI thread.
    ThumbnailLoader shared(16, false);
    strip->setThumbnailLoader(&shared);
    EXPECT_EQ(strip->thumbnailLoader(), &shared);
    strip->resize(400, DatasetStrip::kTileSize + 22);
    strip->show();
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

TEST(DatasetStrip, TilesShowOneRowOfTagChipsWithoutText)
{
    StripPage page;
    // Ten true bool tags in red, then a blue enum tag on its second choice and a float tag at
    // 0.0 (no chip); the row limit of one keeps the chips in the image's lowest row.
    std::vector<TagType> tags(12);
    std::vector<TagValue> values;
    for (std::size_t i = 0; i < 10; ++i) {
        tags[i].name = QString("Reviewed by a long name %1").arg(i);
        tags[i].color = QColor(255, 0, 0);
        values.push_back(TagValue::fromBool(i != 1));
    }
    tags[1].color = QColor(0, 0, 255);  // false: no chip, so the second chip is red too
    tags[10].kind = TagType::Enum;
    tags[10].appendNewEnumValue("none");
    tags[10].appendNewEnumValue("good");
    tags[10].color = QColor(0, 0, 255);
    values.push_back(TagValue::fromEnum(1));
    tags[11].kind = TagType::Float;
    tags[11].color = QColor(0, 255, 0);
    values.push_back(TagValue::fromFloat(0.0f));
    ASSERT_TRUE(page.project->tagSystem().defineNewTags(tags));
    DataDescriptor &record = *page.tile(0);
    ASSERT_TRUE(DataDescriptor::Intake::setTagValues(record, values));

    // A black thumbnail: chips (alpha 220) show as dark red over it.
    ThumbnailLoader *loader = control<DatasetStrip>(*page.view, "DatasetStrip")->thumbnailLoader();
    auto black = std::make_unique<QImage>(64, 64, QImage::Format_RGB32);
    black->fill(Qt::black);
    loader->addThumbnail(record.thumbnailPath(), record.identifier(), black);

    const int edge = DatasetStrip::kTileSize;
    QImage tile(edge, edge, QImage::Format_RGB32);
    tile.fill(Qt::white);
    {
        QPainter painter(&tile);
        control<DatasetStrip>(*page.view, "DatasetStrip")
            ->paintTile(painter, record, QRect(0, 0, edge, edge), false, false);
    }
    // The image fills 8 .. 111; chips are 13 pixels with 2 between, from (9, 98) up to 110.
    const auto at = [&](int x, int y) { return QColor(tile.pixel(x, y)); };
    int red = 0;
    for (int x = 9; x < 112; x += 15) {
        const QColor chip = at(x + 6, 104);
        if (chip.red() > 200 && chip.green() < 30 && chip.blue() < 30)
            ++red;
    }
    EXPECT_EQ(red, 7) << "seven 13-pixel chips fill the 104-pixel row, the rest are left out";
    for (const QPoint p : {QPoint(12, 101), QPoint(19, 108), QPoint(12, 108)})
        EXPECT_EQ(at(p.x(), p.y()), at(15, 104)) << "a plain square: no text in the chip";
    EXPECT_EQ(at(15, 90), QColor(Qt::black)) << "no second row";
    EXPECT_EQ(at(60, 20), QColor(Qt::black)) << "no badge and no name on an unmarked dataset";
    EXPECT_EQ(at(60, 116), QColor(Qt::white)) << "no title under the image";

    // With room for all: the enum chip follows the bool chips, the zero float draws nothing.
    std::vector<TagValue> few(values.size(), TagValue::fromBool(false));
    few[0] = TagValue::fromBool(true);
    few[10] = TagValue::fromEnum(1);
    few[11] = TagValue::fromFloat(0.0f);
    ASSERT_TRUE(DataDescriptor::Intake::setTagValues(record, few));
    tile.fill(Qt::white);
    {
        QPainter painter(&tile);
        control<DatasetStrip>(*page.view, "DatasetStrip")
            ->paintTile(painter, record, QRect(0, 0, edge, edge), true, false);
    }
    EXPECT_GT(at(15, 104).red(), 200);
    EXPECT_GT(at(30, 104).blue(), 200) << "the enum chip second";
    EXPECT_EQ(at(45, 104), QColor(Qt::black)) << "no chip for a float at 0.0";
    EXPECT_EQ(at(3, 60), QColor("#5994b2")) << "the selected tile's background";
}

TEST(DatasetStrip, ChosenDatasetsAreReadOnAWorkerAndOnlyTheLastChoiceOpens)
{
    QTemporaryDir folder;
    Testing::FixtureOptions options;
    options.datasets = 4;
    auto project = Testing::writeFixtureProject(folder.path() + "/p", options);
    ProjectSortFilter sortFilter(*project);
    auto page = recordingPage(*project, &sortFilter);
    std::vector<const DataDescriptor *> loaded;
    SignalReceiver receiver;
    project->signalDataSetLoaded.connect(
        &receiver, [&loaded](DataSet &d) { loaded.push_back(&d.descriptor()); });
    const auto tile = [&](int k) { return sortFilter.sortedFiltered()[std::size_t(k)]; };
    DatasetStrip *strip = control<DatasetStrip>(*page, "DatasetStrip");
    ASSERT_NE(page->dataSetOpener(), nullptr);
    DataSetFileReader *reader = &page->dataSetOpener()->reader();

    // Two choices before the loop runs: the page keeps showing what it shows until the files
    // of the last one are read, and the first is never opened.
    strip->setCurrentRow(1);
    strip->setCurrentRow(2);
    EXPECT_EQ(project->currentDataSet(), nullptr);
    Testing::processEventsUntil([&] { return !loaded.empty(); });
    EXPECT_EQ(loaded, std::vector<const DataDescriptor *>{tile(2)});
    EXPECT_EQ(page->dataSet(), project->currentDataSet());
    EXPECT_EQ(strip->selectedDescriptor(), tile(2));

    // Back on the loaded tile before the next one is read: the read is dropped.
    strip->setCurrentRow(3);
    EXPECT_EQ(reader->requested(), tile(3)->identifier());
    strip->setCurrentRow(2);
    EXPECT_TRUE(reader->requested().isEmpty());

    // A dataset opened elsewhere wins over one still being read.
    strip->setCurrentRow(0);
    ASSERT_EQ(reader->requested(), tile(0)->identifier());
    ASSERT_TRUE(project->loadDataSet(*tile(3), nullptr));
    EXPECT_TRUE(reader->requested().isEmpty());
    EXPECT_EQ(strip->selectedDescriptor(), tile(3));

    // Leaving with a read in flight: the page waits for it and goes cleanly.
    strip->setCurrentRow(1);
    ASSERT_FALSE(reader->requested().isEmpty());
    page.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded.size(), 2u);
}
