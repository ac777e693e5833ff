// Renders the tool panel with its chooser and the option widgets on a small project with two
// label-map layers, with the application theme, into PNG files for a visual check:
// tool_panel_screenshots <output folder>. Run under a real display server
// (scripts/tool-panel-screenshots.sh). The tools here are stand-ins with real option pages.
#include "../../ToolFixture.h"
#include "VindraResources.h"
#include "common/ui/UiHelpers.h"
#include "project/ThumbnailLoader.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/ImageRegistrationWidget.h"
#include "tools/framework/ui/LabelMappingsWidget.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolChooser.h"

#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <functional>

using namespace Quarvex;

namespace {

// Points at the folder object that lives in main. It is set there before the first call to save,
// which dereferences it without a check, so save cannot be used earlier.
Testing::ScreenshotFolder *g_folder = nullptr;

void save(QWidget *widget, const QString &name)
{
    // Layout requests ripple up one parent per round.
    g_folder->save(widget, name, 4);
}

/// A tool whose page is built by a function; everything else is fixed.
class ShowcaseTool : public AnnotationAction
{
public:
    // The page function is stored and run on every call of ui(). It gets the tool itself, so that
    // a page can read sharedState and hand widgets back to the tool.
    ShowcaseTool(QString text, QString description, std::string icon, bool readOnly,
                 std::function<QWidget *(ShowcaseTool &)> page)
        : m_text(std::move(text))
        , m_description(std::move(description))
        , m_icon(std::move(icon))
        , m_readOnly(readOnly)
        , m_page(std::move(page))
    {
    }
    // This check and the three after it accept everything, so none of them rules a tool out,
    // whatever the project, layers or dataset.
    bool isProjectCompatible() const override { return true; }
    bool isProjectCompatible(const Flags<ProjectType> &, bool) const override { return true; }
    bool areActiveLayersCompatible() const override { return true; }
    bool isDataSetCompatible(const DataSet &) const override { return true; }
    QIcon icon() const override { return QtHelpers::generateMultiSizeIcon(m_icon); }
    QString text() const override { return m_text; }
    QString description() const override { return m_description; }
    QString docPath() const override { return m_text == "Brush" ? "index.html#brush" : ""; }
    bool isReadOnly() const override { return m_readOnly; }
    // The parent argument is ignored. The page functions below create their widgets without a
    // parent, so the receiver has to place the result in its own widget tree.
    QWidget *ui(QWidget *) override { return m_page(*this); }
    void dataSetChanged() override
    {
        // brush stays null in tools that never set it, and in the Brush tool until ui() has run.
        // The dataset and its image are checked too, because img(-1) is dereferenced to adapt the
        // brush.
        if (brush && dataSet && dataSet->image())
            brush->adaptToImage(*dataSet->image()->img(-1));
    }

    // Set by the Brush page function while it builds the page. The widget tree owns the widget, so
    // this pointer must not be deleted here. A further ui() call would redirect it to the newest
    // page.
    BrushSettingsWidget *brush = nullptr;

private:
    QString m_text, m_description;
    std::string m_icon;
    bool m_readOnly;
    std::function<QWidget *(ShowcaseTool &)> m_page;
};

// Adding the content to the layout makes the box its parent. The box itself is returned without a
// parent, and the caller's layout adopts it.
QWidget *group(const QString &title, QWidget *content)
{
    auto *box = new QGroupBox(title);
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(content);
    return box;
}

// Registers factories, not finished tools. The number passed last rises from 5 over 20 to 30, and
// main takes chooser index 0 for the pointer picture and 1 for the brush pictures. A tool listed
// ahead of either would change what those pictures show.
void registerShowcaseTools()
{
    using AnnotationActionHelpers::registerAction;
    registerAction(
        [](bool) {
            return std::make_unique<ShowcaseTool>(
                "Pointer", "Inspect the data, tags and label statistics", "PointerAction.svg", true,
                [](ShowcaseTool &) {
                    auto *page = new QWidget;
                    auto *layout = new QVBoxLayout(page);
                    layout->addWidget(group(
                        "Frames",
                        new FrameSelector(Flags<FrameSelector::Options>::fromInt(31), nullptr)));
                    return page;
                });
        },
        5);
    registerAction(
        [](bool) {
            return std::make_unique<ShowcaseTool>(
                "Brush", "Paint labels with an adaptive brush", "BrushAction.svg", false,
                [](ShowcaseTool &tool) {
                    auto *page = new QWidget;
                    auto *layout = new QVBoxLayout(page);
                    // sharedState is dereferenced while the page is being built, so it must be
                    // assigned to the tool before ui() is called.
                    layout->addWidget(group(
                        "Labels", new LabelSelector(
                                      tool.sharedState->labelMap,
                                      Flags<LabelSelector::SelectorOption>::fromInt(7), nullptr)));
                    // Kept in the tool as well as in the page, so that dataSetChanged can reach
                    // the widget later.
                    tool.brush = new BrushSettingsWidget(
                        tool.sharedState->brush,
                        Flags<BrushSettingsWidget::SettingsOption>::fromInt(63), nullptr);
                    layout->addWidget(group("Brush", tool.brush));
                    return page;
                });
        },
        20);
    struct Plain
    {
        QString name, description;
        std::string icon;
    };
    for (const Plain &plain :
         {Plain{"Erase", "Remove labels with the brush", "EraserAction.svg"},
          Plain{"Thresholding", "Label a range of values", "ThresholdingAction.svg"},
          Plain{"Measurements", "Measure distances", "LineMeasurement.svg"}})
        registerAction(
            [plain](bool) {
                // plain is captured by copy because the factory can run after the loop and its
                // temporary list are gone. A reference would dangle by then.
                return std::make_unique<ShowcaseTool>(plain.name, plain.description, plain.icon,
                                                      false, [](ShowcaseTool &) {
                                                          auto *page = new QWidget;
                                                          // The layout installs itself on the page, which then
                                                          // owns it, so the pointer can be dropped. The page
                                                          // stays empty, but valid.
                                                          new QVBoxLayout(page);
                                                          return page;
                                                      });
            },
            30);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "tool_panel_screenshots");
    // Without an output folder nothing can be saved, so the program ends with code 2 before
    // building any widget.
    if (!folder.isOpen())
        return 2;
    g_folder = &folder;
    Resources::init();
    UI::applyApplicationStyle(app);
    registerShowcaseTools();

    // Project, dataset and thumbnail loader are declared outside the blocks below, so they outlive
    // each window and panel that refers to them.
    std::unique_ptr<Project> project = Testing::toolProject();
    std::unique_ptr<DataSet> dataSet = Testing::toolDataSet(*project);
    ThumbnailLoader thumbnails(16, false);

    {
        // Each block has its own window on the stack. Layouts and panels are its children and go
        // with it at the end of the block.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *panel = new AnnotationPanel(*project, DisplayWidgetMultiAdapter(), &thumbnails, false,
                                          false, &window);
        layout->addWidget(panel);
        panel->dataLoaded(*dataSet);
        // Looked up by object name, so the string has to match the name given to the chooser
        // inside the panel.
        FatDropdown *chooser = panel->findChild<FatDropdown *>(QStringLiteral("ToolChooser"));
        chooser->setCurrentIndex(1);
        // Three labels get three different states, so that one picture shows active, locked and
        // hidden together. The signal is emitted once, after all the writes, so listeners see the
        // finished state.
        panel->sharedState().labelMap.active = {2};
        panel->sharedState().labelMap.locked[3] = true;
        panel->sharedState().labelMap.visible[1] = false;
        panel->sharedState().labelMap.changed.emitSignal();
        window.resize(540, 720);
        window.show();
        save(&window, "tool-panel-brush.png");

        // The first layer folded by a click on its header band shows the second layer.
        if (auto *labels = window.findChild<LabelSelector *>()) {
            // visualRect gives viewport coordinates, which is why the event goes to viewport() and
            // not to the selector. The offset moves the point inside the cell: a cell starting at
            // (100, 0) would be pressed at (120, 10).
            const QPoint header
                = labels->visualRect(labels->model()->index(0, 3)).topLeft() + QPoint(20, 10);
            QMouseEvent press(QEvent::MouseButtonPress, header, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(labels->viewport(), &press);
            save(&window, "tool-panel-folded-layer.png");
            // sendEvent does not take ownership, so the same press can be sent again. The second
            // one unfolds the layer for the pictures that follow.
            QApplication::sendEvent(labels->viewport(), &press);
        }

        chooser->showPopup();
        // The popup is a top-level window of its own, so it is saved through the view's window.
        // Pending events are handled first to let it appear.
        QApplication::processEvents();
        save(chooser->view()->window(), "tool-panel-chooser-list.png");
        chooser->hidePopup();

        chooser->setCurrentIndex(0);
        save(&window, "tool-panel-pointer.png");

        // The dataset is unloaded and loaded again after the change, so that the panel meets it as
        // read-only from the start. Brush is then chosen because it reports isReadOnly() as false,
        // unlike Pointer.
        project->descriptors()[0]->requestReadOnlyChange(true);
        panel->dataUnloaded();
        panel->dataLoaded(*dataSet);
        chooser->setCurrentIndex(1);
        save(&window, "tool-panel-read-only.png");
        // Undone here because the next block uses the same project and expects it to be editable.
        project->descriptors()[0]->requestReadOnlyChange(false);
        panel->dataUnloaded();
    }
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Differs from the first panel only in the fourth argument, true instead of false. No tool
        // is chosen here, so the picture shows the one the panel starts with.
        auto *panel = new AnnotationPanel(*project, DisplayWidgetMultiAdapter(), &thumbnails, true,
                                          false, &window);
        layout->addWidget(panel);
        panel->dataLoaded(*dataSet);
        window.resize(360, 420);
        window.show();
        save(&window, "tool-panel-compact.png");
        panel->dataUnloaded();
    }
    {
        std::map<int, LabelDataComponent::LabelConfig> configs;
        // Values and positions differ on purpose of display: value 9 is the fourth entry, at index
        // 3. The long name shows how the widget copes with narrow space.
        const std::vector<std::tuple<int, const char *, Eigen::Vector4d>> source{
            {0, "Background", {0, 0, 0, 0}},
            {1, "Liver (imported from the reference segmentation)", {0.9, 0.3, 0.2, 1}},
            {2, "Kidney", {0.2, 0.8, 0.3, 1}},
            {9, "Tumour", {0.3, 0.3, 0.9, 1}}};
        for (const auto &[value, name, color] : source) {
            LabelDataComponent::LabelConfig config;
            config.name = name;
            config.color = color;
            configs[value] = config;
        }
        // Declared before the window, and so destroyed after the mappings widget that was given
        // it.
        LabelDataComponent component;
        component.setLabelConfigs(configs);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *mappings = new LabelMappingsWidget(*project, component, 0, &window);
        layout->addWidget(mappings);
        layout->addStretch();
        // The extra mapping is added after the reset, so that the picture holds it beside those
        // the reset set up.
        mappings->resetToLabelValueMapping();
        mappings->addMapping();
        window.resize(480, 220);
        window.show();
        save(&window, "label-mappings.png");
    }
    {
        // A related image to align with the dataset's image.
        std::unique_ptr<SharedImageSet> moving = dataSet->image()->clone();
        // Declared after the cloned image, so the window and its registration widget are destroyed
        // first. setMoving gets only a raw pointer, and the unique_ptr keeps ownership.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *registration
            = new ImageRegistrationWidget(&window, DisplayWidgetMultiAdapter(), dataSet.get());
        layout->addWidget(registration);
        layout->addStretch();
        registration->setAffineRegistrationEnabled(true);
        registration->setMoving(moving.get(), nullptr);
        window.resize(360, 420);
        window.show();
        save(&window, "image-registration.png");
    }
    return folder.exitCode();
}
