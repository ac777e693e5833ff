// Renders the pages of the built-in tools (Pointer, Brush, Erase, Interactive Segmentation,
// Thresholding, Undo/Redo) in the real tool panel and the server-version list of the undo page,
// with the application theme, into PNG files for a visual check:
// tool_page_screenshots <output folder>. Run under a real display server (see
// tests/tools/pointer/CMakeLists.txt).
#include "../../framework/ToolFixture.h"
#include "VindraResources.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/QvfStorage.h"
#include "project/ProjectFactory.h"
#include "project/ThumbnailLoader.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/framework/ui/UndoAction.h"
#include "tools/labelmap/ui/BrushAction.h"
#include "tools/labelmap/ui/EraseAction.h"
#include "tools/labelmap/ui/InteractiveSegAction.h"
#include "tools/labelmap/ui/ThresholdingAction.h"
#include "tools/pointer/ui/DefaultAction.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

using namespace Quarvex;

namespace {

Testing::ScreenshotFolder *g_folder = nullptr;

void save(QWidget *widget, const QString &name)
{
    g_folder->save(widget, name, 4);
}

void paintSlab(SharedImageSet &labels, int x0, int x1, int y0, int y1, uint8_t value)
{
    MemImage &mem = *labels.get(0)->mem();
    auto *p = static_cast<uint8_t *>(mem.rawPointer());
    const ImageDescriptor &d = labels.get(0)->descriptor();
    for (int z = 0; z < d.slices; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                p[mem.index(x, y, z, 0)] = value;
}

/// A panel of the built-in tools around a dataset, in a window of the given size.
struct PanelWindow
{
    PanelWindow(Project &project, DataSet &dataSet, QSize size)
    {
        auto *layout = new QVBoxLayout(&window);
        panel = new AnnotationPanel(project, DisplayWidgetMultiAdapter(), &thumbnails, false, false,
                                    &window);
        layout->addWidget(panel);
        panel->dataLoaded(dataSet);
        window.resize(size);
        window.show();
    }
    ~PanelWindow() { panel->dataUnloaded(); }

    void choose(const QString &text)
    {
        FatDropdown *chooser = panel->findChild<FatDropdown *>(QStringLiteral("ToolChooser"));
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == text)
                chooser->setCurrentIndex(i);
    }

    QWidget window;
    ThumbnailLoader thumbnails{16, false};
    AnnotationPanel *panel = nullptr;
};

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "tool_page_screenshots");
    if (!folder.isOpen())
        return 2;
    g_folder = &folder;
    Resources::init();
    UI::applyApplicationStyle(app);
    // The product links the tool libraries whole; here naming the classes links them, and with
    // them the announcements the registration below reads.
    {
        UndoAction undo;
        DefaultAction pointer;
        BrushAction brush;
        EraseAction erase;
        InteractiveSegAction interactive;
        ThresholdingAction thresholding;
    }
    // The product's own registration of the tools this program links.
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});

    std::unique_ptr<Project> project = Testing::toolProject();
    std::unique_ptr<DataSet> dataSet = Testing::toolDataSet(*project);
    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    paintSlab(labels, 2, 7, 2, 8, 1);
    paintSlab(labels, 9, 12, 3, 6, 2);
    {
        PanelWindow w(*project, *dataSet, QSize(560, 900));
        w.choose("Pointer");
        save(&w.window, "pointer-page.png");
        for (const auto &[tool, file] : std::vector<std::pair<QString, QString>>{
                 {"Brush", "brush-page.png"},
                 {"Erase", "erase-page.png"},
                 {"Interactive Segmentation", "interactive-segmentation-page.png"},
                 {"Thresholding", "thresholding-page.png"}}) {
            w.choose(tool);
            save(&w.window, file);
        }

        AnnotationActionSharedState &shared = w.panel->sharedState();
        paintSlab(labels, 3, 5, 9, 10, 7);
        shared.undo.recordUndoLevel("Paint Spleen", {0});
        paintSlab(labels, 10, 11, 8, 10, 2);
        shared.undo.recordUndoLevel("Paint Kidney", {0});
        paintSlab(labels, 0, 1, 0, 1, 0);
        shared.undo.recordUndoLevel("Erase", {0});
        shared.undo.previous();
        w.choose("Undo/Redo");
        save(&w.window, "undo-page.png");
    }
    {
        // A server project: the page lists the versions the (fake, local) server keeps.
        Testing::FakeAnnotationServer server;
        Properties block("project");
        project->configuration(&block);
        auto remote = ProjectFactory::openServerProject(
            QString::fromStdString(server.projectUrl(3)), block, false);
        auto remoteData = Testing::toolDataSet(*remote);
        const std::string layer = "/api/v1/projects/3/datasets/"
                                  + remote->descriptors()[0]->identifier().toStdString()
                                  + "/layers/" + remote->pixelwise()->id().toStdString();
        nlohmann::json list = nlohmann::json::array();
        list.push_back({{"id", 40},
                        {"name", "first pass"},
                        {"version", 1},
                        {"last_modified", "2026-11-30T09:12:44.000Z"},
                        {"creator", {{"display_name", "Ada Byrne"}}}});
        list.push_back({{"id", 41},
                        {"name", "<unnamed>"},
                        {"version", 2},
                        {"last_modified", "2026-12-02T16:40:03.000Z"},
                        {"creator", {{"display_name", "Ada Byrne"}}}});
        list.push_back({{"id", 42},
                        {"name", "reviewed liver"},
                        {"version", 3},
                        {"last_modified", "2026-12-11T11:05:27.000Z"},
                        {"creator", {{"display_name", "Tomas Ring"}}}});
        server.reply("GET", layer, Testing::HttpReply::json(list.dump()));
        // The panel hands server datasets to editing tools only under a server lock, which the
        // local stand-in server does not give; the page is shown on its own.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        UndoAction undo;
        undo.project = remote.get();
        layout->addWidget(undo.ui(&window));
        undo.dataSet = remoteData.get();
        undo.dataSetChanged();
        undo.activate();
        window.resize(560, 640);
        window.show();
        undo.refreshTable();
        save(&window, "undo-page-server-versions.png");
        undo.dataSet = nullptr;
        undo.dataSetChanged();
    }
    return folder.exitCode();
}
