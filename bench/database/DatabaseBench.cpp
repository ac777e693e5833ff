// The database page on a project of 10,000 datasets (records with 128-pixel thumbnails):
// opening the page (and the longest time the GUI thread was busy in one go), a keystroke in
// the text filter (filter, sort and regroup) with and without grouping against the bare sort
// filter, one screen of tiles painted from cached thumbnails against plain image drawing, and
// scrolling by a screen onto tiles whose thumbnails are not loaded against cached ones, and
// through a thousand and more grouped sections.
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "support/FixtureProject.h"
#include "views/database/DatabaseLogic.h"
#include "views/database/DatasetFilter.h"
#include "views/database/ui/DatabaseView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Quarvex;

namespace {

constexpr int kDatasets = 10000;

// Longest stretch the GUI thread spent between waking up and waiting again.
class StallWatch
{
public:
    StallWatch()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { m_busy.start(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (m_busy.isValid())
                m_longest = std::max(m_longest, m_busy.nsecsElapsed() / 1e6);
        });
    }
    double longestMs() const { return m_longest; }
    void reset() { m_longest = 0.0; }

private:
    QElapsedTimer m_busy;
    double m_longest = 0.0;
};

struct World
{
    QTemporaryDir folder;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<ThumbnailLoader> loader;
    std::unique_ptr<DatabaseView> page;
    StallWatch watch;
    double openProjectMs = 0;
    double buildPageMs = 0;
    double firstShowMs = 0;
    double longestStallMs = 0;

    World()
    {
        Testing::FixtureOptions options;
        options.datasets = kDatasets;
        options.images = false;
        options.thumbnails = true;
        options.patients = 400;
        Testing::writeFixtureProject(folder.path() + "/p", options);

        QElapsedTimer timer;
        timer.start();
        project = Testing::openFixtureProject(folder.path() + "/p");
        openProjectMs = timer.nsecsElapsed() / 1e6;

        timer.restart();
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        loader = std::make_unique<ThumbnailLoader>(64, false);
        page = std::make_unique<DatabaseView>(*project, *sortFilter, *loader);
        page->resize(1600, 950);
        buildPageMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        page->show();
        QApplication::processEvents();
        firstShowMs = timer.nsecsElapsed() / 1e6;
        // Let the first screen's thumbnails arrive, the loop reporting every stall.
        watch.reset();
        waitForVisibleThumbnails();
        longestStallMs = std::max({watch.longestMs(), buildPageMs, firstShowMs});
    }

    GalleryWidget<DataDescriptor> *section() { return page->gallery()->galleries().front(); }

    void waitForVisibleThumbnails()
    {
        for (int round = 0; round < 100000; ++round) {
            section()->viewport()->repaint();
            bool all = true;
            for (const auto &[element, row] : section()->paintedElements())
                all = all
                      && loader->getThumbnail(element->thumbnailPath(), element->identifier(),
                                              false, ThumbnailLoader::DoNotLoad);
            if (all && !section()->paintedElements().empty())
                return;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }
};

std::unique_ptr<World> g_world;

World &world()
{
    if (!g_world)
        g_world = std::make_unique<World>();
    return *g_world;
}

void BM_OpenPage(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.page.get());
    state.counters["open_project_ms"] = w.openProjectMs;
    state.counters["build_page_ms"] = w.buildPageMs;
    state.counters["first_show_ms"] = w.firstShowMs;
    state.counters["longest_stall_ms"] = w.longestStallMs;
}
BENCHMARK(BM_OpenPage)->Iterations(1);

// One keystroke in the text filter: the predicate, the sort filter's rebuild (filter in project
// order, stable sort by name), the regrouping of the gallery at the grouping level, and the
// layout and repaint that follow. Arguments: the grouping level (0 none, 1 patient, 2 study)
// and the tile edge in pixels (small tiles put the most sections on a screen).
void BM_Keystroke(benchmark::State &state)
{
    World &w = world();
    w.page->findChild<QSlider *>("ThumbnailSize")->setValue(int(state.range(1) - 100) / 5);
    w.page->findChild<QComboBox *>("GroupComboBox")->setCurrentIndex(int(state.range(0)));
    auto *text = w.page->findChild<QLineEdit *>("TextFilter");
    const QString typed[] = {"l", "li", "liv", "live", "liver", "live", "liv", "li", "l", ""};
    std::size_t i = 0;
    std::size_t sections = 0;
    std::size_t galleries = 0;
    std::size_t mostSections = 0;
    for (auto _ : state) {
        text->setText(typed[i++ % 10]);
        // Until the screen shows it: the deferred layout and the repaint count too.
        QApplication::processEvents();
        sections = w.page->gallery()->sectionCount();
        galleries = w.page->gallery()->galleries().size();
        mostSections = std::max(mostSections, sections);
    }
    text->setText(QString());
    state.counters["sections_last"] = double(sections);
    state.counters["section_widgets_last"] = double(galleries);
    state.counters["sections_most"] = double(mostSections);
}
BENCHMARK(BM_Keystroke)
    ->Args({0, 350})
    ->Args({1, 350})
    ->Args({2, 350})
    ->Args({2, 100})
    ->Unit(benchmark::kMillisecond);

// The same keystrokes on a sort filter with no page: the floor of the work above.
void BM_KeystrokeSortFilterOnly(benchmark::State &state)
{
    World &w = world();
    ProjectSortFilter bare(*w.project);
    bare.setSortFilter(datasetComparator(w.project->tagSystem().tagTypes(), SortByName, false), {});
    const QString typed[] = {"l", "li", "liv", "live", "liver", "live", "liv", "li", "l", ""};
    std::size_t i = 0;
    for (auto _ : state)
        bare.setSortFilter(
            {}, filterFunctionFromParameters(true, true, true, true, typed[i++ % 10], {}, {}));
}
BENCHMARK(BM_KeystrokeSortFilterOnly)->Unit(benchmark::kMillisecond);

// One screen of tiles, every thumbnail cached; the argument is the tile edge in pixels.
void BM_PaintScreenCached(benchmark::State &state)
{
    World &w = world();
    w.page->findChild<QComboBox *>("GroupComboBox")->setCurrentIndex(0);
    w.page->findChild<QSlider *>("ThumbnailSize")->setValue(int(state.range(0) - 100) / 5);
    w.page->gallery()->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    w.waitForVisibleThumbnails();
    for (auto _ : state)
        w.section()->viewport()->repaint();
    state.counters["tiles"] = double(w.section()->paintedElements().size());
}
BENCHMARK(BM_PaintScreenCached)->Arg(350)->Arg(150)->Unit(benchmark::kMillisecond);

// The floor: the same thumbnails drawn scaled into their tiles with plain image drawing.
void BM_PaintScreenPlainImages(benchmark::State &state)
{
    World &w = world();
    std::vector<std::pair<QImage, QRect>> tiles;
    GalleryWidget<DataDescriptor> *section = w.section();
    for (const auto &[element, row] : section->paintedElements()) {
        auto image = w.loader->getThumbnail(element->thumbnailPath(), element->identifier(), false,
                                            ThumbnailLoader::DoNotLoad);
        if (image)
            tiles.emplace_back(*image, section->visualRect(section->indexOfRow(row)));
    }
    QImage canvas(section->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&canvas);
        for (const auto &[image, rect] : tiles)
            painter.drawImage(rect.topLeft(),
                              image.scaled(rect.size() - QSize(16, 16), Qt::KeepAspectRatio,
                                           Qt::FastTransformation));
    }
    state.counters["tiles"] = double(tiles.size());
}
BENCHMARK(BM_PaintScreenPlainImages)->Unit(benchmark::kMillisecond);

// The scroll benchmarks work with the default tiles.
void BM_DefaultTiles(benchmark::State &state)
{
    World &w = world();
    w.page->findChild<QSlider *>("ThumbnailSize")->setValue(50);
    QApplication::processEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.page.get());
}
BENCHMARK(BM_DefaultTiles)->Iterations(1);

// Scrolling by one screen: onto tiles never seen (their thumbnails are not loaded: the painter
// draws placeholders and queues loads), or back and forth between two cached screens.
void scroll(benchmark::State &state, bool fresh)
{
    World &w = world();
    w.page->findChild<QComboBox *>("GroupComboBox")->setCurrentIndex(0);
    QScrollBar *bar = w.page->gallery()->verticalScrollBar();
    const int page = w.page->gallery()->viewport()->height();
    int position = fresh ? bar->maximum() / 3 : 0;
    bool back = false;
    for (auto _ : state) {
        if (fresh)
            position = (position + page) % bar->maximum();
        else
            position = (back = !back) ? page : 0;
        bar->setValue(position);
        w.page->gallery()->viewport()->repaint();
        w.section()->viewport()->repaint();
    }
    state.counters["thumbnails_cached_kib"] = double(w.loader->cacheTotalCost());
}
void BM_ScrollOntoUnloadedTiles(benchmark::State &state)
{
    scroll(state, true);
}
void BM_ScrollBetweenCachedScreens(benchmark::State &state)
{
    World &w = world();
    w.page->gallery()->verticalScrollBar()->setValue(w.page->gallery()->viewport()->height());
    w.waitForVisibleThumbnails();
    w.page->gallery()->verticalScrollBar()->setValue(0);
    w.waitForVisibleThumbnails();
    scroll(state, false);
}
BENCHMARK(BM_ScrollOntoUnloadedTiles)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollBetweenCachedScreens)->Iterations(40)->Unit(benchmark::kMillisecond);

// Scrolling by one screen through the study sections with the smallest tiles: the sections
// that come near the screen take widgets from the pool and those left far behind give theirs
// back.
void BM_ScrollGroupedSections(benchmark::State &state)
{
    World &w = world();
    w.page->findChild<QSlider *>("ThumbnailSize")->setValue(0);
    w.page->findChild<QComboBox *>("GroupComboBox")->setCurrentIndex(2);
    QApplication::processEvents();
    QScrollBar *bar = w.page->gallery()->verticalScrollBar();
    const int page = w.page->gallery()->viewport()->height();
    int position = 0;
    std::size_t most = 0;
    for (auto _ : state) {
        position = (position + page) % std::max(1, bar->maximum());
        bar->setValue(position);
        w.page->gallery()->viewport()->repaint();
        most = std::max(most, w.page->gallery()->galleries().size());
    }
    state.counters["sections"] = double(w.page->gallery()->sectionCount());
    state.counters["section_widgets_most"] = double(most);
    w.page->findChild<QComboBox *>("GroupComboBox")->setCurrentIndex(0);
    w.page->findChild<QSlider *>("ThumbnailSize")->setValue(50);
}
BENCHMARK(BM_ScrollGroupedSections)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    world();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();  // the page goes before the application object
    return 0;
}
