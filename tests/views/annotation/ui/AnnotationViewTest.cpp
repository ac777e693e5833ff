#include "views/annotation/ui/AnnotationView.h"

#include "PageFixture.h"
#include "PageRenderers.h"
#include "common/VindraSettings.h"
#include "project/ProjectLayerChange.h"
#include "project/ui/LayerSelector.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/SampleProject.h"
#include "views/annotation/AnnotationRenderers.h"
#include "views/annotation/Interaction.h"
#include "views/annotation/ViewUtils.h"
#include "views/annotation/ui/NotchedScrollBar.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Qt/TransferFunctionDisplayWidget.h>
#include <Quarvex/Testing/OpenedLinks.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/Isolines.h>
#include <Quarvex/Views/Overlays.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

struct Page
{
    std::unique_ptr<Project> project;
    RecordingPanel *panel = nullptr;
    std::unique_ptr<AnnotationView> view;

    explicit Page(int slices = 8, int frames = 1)
        : Page(pageProject(slices, frames))
    {
    }
    explicit Page(std::unique_ptr<Project> onProject)
        : project(std::move(onProject))
    {
        view = std::make_unique<AnnotationView>(
            *project, nullptr,
            [this](DisplayWidgetMultiAdapter, QWidget *) {
                auto p = std::make_unique<RecordingPanel>();
                panel = p.get();
                return p;
            },
            false);
        view->resize(1000, 640);
    }
    ~Page()
    {
        view.reset();
        project.reset();
    }
    void load(int slices, int frames) { loadPageDataSet(*project, slices, frames); }
    /// Where the views take their keys and the mouse.
    QWidget *canvas() const
    {
        return control<GUI::QtDisplayWidget>(*view, "DisplayWidget")->canvas();
    }
    SharedImageSet &image() const { return *project->currentDataSet()->image(); }
};

/// Writes the related dataset's image of the tests, 32 x 24 x 8 of values 200..799, as NIfTI.
bool writeRelatedImage(const std::string &path)
{
    auto pixels = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 32, 24, 8));
    for (int i = 0; i < 32 * 24 * 8; ++i)
        pixels->pointer()[i] = uint16_t(200 + i % 600);
    SharedImageSet set(std::move(pixels));
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path);
    writer.compute();
    EXPECT_EQ(writer.status(), 0) << writer.statusText();
    return writer.status() == 0;
}

/// Gives the page's first dataset a related dataset of the image at `path`, selected, and loads
/// it; true when the related image was loaded with it.
bool loadWithRelatedImage(Page &page, const std::string &path)
{
    Project &project = *page.project;
    DataSource source;
    source.path = path;
    source.loader = "IO.NiftiIo";
    project.addDummyDescriptor(DataDescriptor::create(
        project, "Related", project.descriptors()[0]->imageMetadata(), source));
    if (!project.descriptors()[0]->addRelatedData(
            {project.descriptors()[1]->identifier(), std::nullopt}))
        return false;
    project.descriptors()[0]->setSelectedRelatedDataIndex(0);
    page.load(8, 1);
    return project.currentDataSet() && project.currentDataSet()->relatedImage();
}

/// The share of the related image in what the views draw: its opacity over the loaded image,
/// which shows through by the rest.
double relatedBlending(const Page &page)
{
    const DataSet &dataSet = *page.project->currentDataSet();
    const double related = dataSet.relatedImage()->components().get<DisplayOptions2d>()->alpha();
    EXPECT_DOUBLE_EQ(dataSet.image()->components().get<DisplayOptions2d>()->alpha(), 1.0 - related);
    return related;
}

/// A key event as the window system delivers it, with the physical key's scan code.
void sendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers, quint32 scanCode = 0,
             bool autoRepeat = false, QEvent::Type type = QEvent::KeyPress)
{
    QKeyEvent event(type, key, modifiers, scanCode, 0, 0, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
}

/// Paints label 1 into the loaded label map wherever the image shows its bright sphere.
void labelTheSphere(Project &project)
{
    DataSet &dataSet = *project.currentDataSet();
    SharedImageSet &labels = *dataSet.pixelwise()->labelMap();
    const SharedImageSet &image = *dataSet.image();
    for (int f = 0; f < labels.size(); ++f) {
        auto *out = static_cast<TypedImage<uint8_t> *>(labels.mem(f));
        const auto *in = static_cast<const TypedImage<uint16_t> *>(image.mem(f));
        const ImageDescriptor &d = in->descriptor();
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    out->at(x, y, z) = in->at(x, y, z) >= 1000 ? 1 : 0;
        labels.get(f)->setDirtyMem();
    }
    dataSet.pixelwise()->setHasData(0, true, false);
}

/// The colour the display widget shows at a world point of a view, drawn as its canvas draws.
QColor shownAt(AnnotationView &page, const GUI::View &view, const Eigen::Vector3d &world)
{
    const QImage frame
        = control<GUI::QtDisplayWidget>(page, "DisplayWidget")->renderImage(page.display().size());
    const Eigen::Vector3d p = view.glView().viewState().project(world);
    return frame.pixelColor(view.viewport().x() + int(p.x()), view.viewport().y() + int(p.y()));
}

/// A grey image pixel has no hue; the label's red lifts red above green and blue.
bool tinted(const QColor &c)
{
    return c.red() > c.green() + 40 && c.red() > c.blue() + 40;
}

bool overlayShown(const GUI::View &view, int type)
{
    for (const auto &o : view.overlays())
        if (o->type() == type)
            return o->visible();
    return false;
}

}  // namespace

TEST(AnnotationView, ConstructionState)
{
    {
        VindraSettings s;
        s.showPatientInformation.setValue(true);
    }
    Page page;
    auto *displayOptionsBox = control<QGroupBox>(*page.view, "DisplayOptionsBox");
    auto *opacity = control<QWidget>(*page.view, "Opacity");
    auto *focusContainer = control<QWidget>(*page.view, "FocusContainer");
    auto *relatedDataGroupBox = control<QGroupBox>(*page.view, "RelatedDataGroupBox");
    auto *dataControllerPlaceholder = control<QWidget>(*page.view, "DataControllerPlaceholder");
    auto *labelOpacitySlider2D = control<QSlider>(*page.view, "LabelOpacitySlider2D");
    auto *labelOpacitySlider3D = control<QSlider>(*page.view, "LabelOpacitySlider3D");
    auto *labelOpacityValue3D = control<QLabel>(*page.view, "LabelOpacityValue3D");
    auto *labelsVisible2D = control<QCheckBox>(*page.view, "LabelsVisible2D");
    auto *windowLevel2D3D = control<QComboBox>(*page.view, "WindowLevel2D3D");
    auto *interpolationMode = control<QComboBox>(*page.view, "InterpolationMode");
    EXPECT_FALSE(displayOptionsBox->isEnabled());
    EXPECT_FALSE(opacity->isEnabled());
    EXPECT_TRUE(focusContainer->isHidden());
    EXPECT_TRUE(relatedDataGroupBox->isHidden());
    EXPECT_FALSE(dataControllerPlaceholder->isEnabled());
    EXPECT_EQ(labelOpacitySlider2D->value(), 50);
    EXPECT_EQ(labelOpacitySlider3D->value(), 50);
    EXPECT_EQ(labelOpacityValue3D->text(), "50%");
    EXPECT_TRUE(labelsVisible2D->isChecked());
    EXPECT_EQ(windowLevel2D3D->count(), 2);
    EXPECT_EQ(windowLevel2D3D->itemText(1), "3D");
    EXPECT_EQ(interpolationMode->count(), 3);
    EXPECT_EQ(interpolationMode->currentText(), "Linear");
    EXPECT_NE(page.view->findChild<QWidget *>("RecordingPanel"), nullptr);
    EXPECT_EQ(page.view->objectName(), "Annotation");

    // Patient information on the 2D and the first slice view only; no value or size overlay.
    const auto &views = page.view->display().views();
    ASSERT_EQ(views.size(), 5u);
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(overlayShown(*views[i], GUI::RadiologyViewOverlays::PatientInformation), i <= 1)
            << i;
        EXPECT_FALSE(overlayShown(*views[i], GUI::RadiologyViewOverlays::ValueUnderCursor));
        EXPECT_TRUE(views[i]->borderOptions().shown);
    }
    // Our handlers are installed on every view.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(dynamic_cast<Interaction2D *>(views[std::size_t(i)]->eventHandlers().front()),
                  nullptr);
    EXPECT_NE(dynamic_cast<Interaction3D *>(views[4]->eventHandlers().front()), nullptr);

    // A settings change applies at once.
    {
        VindraSettings s;
        s.showPatientInformation.setValue(false);
    }
    VindraSettings::settingsChanged.emitSignal();
    EXPECT_FALSE(overlayShown(*views[0], GUI::RadiologyViewOverlays::PatientInformation));
}

TEST(AnnotationView, LayerSelectorShownOnlyWhileThereIsAChoice)
{
    {
        Page single(pageProject(8, 1, Modality::CT, true));  // one label-map, one annotation layer
        LayerSelector *selector = control<LayerSelector>(*single.view, "LayerSelector");
        ASSERT_NE(selector, nullptr);
        EXPECT_EQ(selector->parentWidget(), control<QGroupBox>(*single.view, "DisplayOptionsBox"));
        EXPECT_TRUE(selector->isHidden());
    }

    QTemporaryDir folder;
    Page page(Testing::sampleProject(folder.path() + "/p"));  // two label-map layers
    LayerSelector *selector = control<LayerSelector>(*page.view, "LayerSelector");
    EXPECT_FALSE(selector->isHidden());

    // New definitions keep the first label-map layer and the annotation layer as they are.
    Project &project = *page.project;
    const auto identity = [](std::size_t size) {
        std::vector<std::optional<std::size_t>> map(size);
        for (std::size_t i = 0; i < size; ++i)
            map[i] = i;
        return map;
    };
    const auto &liver = *project.pixelwiseLayers()[0];
    const auto &marks = *project.geometricAnnotationLayers()[0];
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
    // The layer puts the background label in front of the labels it is given.
    labels.push_back(std::make_unique<Project::PixelwiseLayer>(
        liver.name(), liver.id(), std::vector(liver.types().begin() + 1, liver.types().end())));
    std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
    annotations.push_back(
        std::make_unique<Project::AnnotationLayer>(marks.name(), marks.id(), marks.types()));
    const auto labelMap = identity(liver.types().size());
    const auto annotationMap = identity(marks.types().size());
    ASSERT_TRUE(project
                    .applyNewLayers(project.settings().projectType, std::move(labels), {labelMap},
                                    std::move(annotations), {annotationMap}, nullptr)
                    .applied);
    ASSERT_EQ(project.pixelwiseLayers().size(), 1u);
    EXPECT_TRUE(selector->isHidden());
}

TEST(AnnotationView, DatasetDisplayFollowsTheLoadedDataset)
{
    struct Case
    {
        int slices, frames;
        bool focusShown;
        const char *focusText;
        bool windowLevelEnabled;
        int windowLevelIndex;
    };
    for (const Case &c :
         {Case{1, 1, false, "CurFrame", false, 0}, Case{8, 1, false, "CurFrame", true, 1},
          Case{8, 12, true, "1/12", true, 1}, Case{1, 12, true, "1/12", false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.slices << " slices, " << c.frames << " frames");
        Page page(c.slices, c.frames);
        auto *windowLevel2D3D = control<QComboBox>(*page.view, "WindowLevel2D3D");
        auto *labelOpacitySlider3D = control<QSlider>(*page.view, "LabelOpacitySlider3D");
        auto *displayOptionsBox = control<QGroupBox>(*page.view, "DisplayOptionsBox");
        auto *opacity = control<QWidget>(*page.view, "Opacity");
        auto *focusContainer = control<QWidget>(*page.view, "FocusContainer");
        auto *focusLabel = control<QLabel>(*page.view, "FocusLabel");
        auto *visibilityOpacity3DContainer
            = control<QWidget>(*page.view, "VisibilityOpacity3DContainer");
        auto *labelOpacitySlider2D = control<QSlider>(*page.view, "LabelOpacitySlider2D");
        auto *slider2DWidget = control<QWidget>(*page.view, "Slider2DWidget");
        auto *windowing
            = control<TransferFunctionDisplayWidget>(*page.view, "TransferFunctionDisplayWidget");
        auto *frameBar = control<NotchedScrollBar>(*page.view, "FrameScrollBar");
        windowLevel2D3D->setCurrentIndex(1);  // the user's choice
        labelOpacitySlider3D->setValue(100);
        page.load(c.slices, c.frames);

        EXPECT_TRUE(displayOptionsBox->isEnabled());
        EXPECT_TRUE(opacity->isEnabled());
        EXPECT_EQ(page.panel->loads, 1);
        EXPECT_EQ(!focusContainer->isHidden(), c.focusShown);
        EXPECT_EQ(focusLabel->text(), c.focusText);
        if (c.focusShown) {
            EXPECT_GE(focusLabel->minimumWidth(),
                      focusLabel->fontMetrics().horizontalAdvance("88/12"));
        }
        EXPECT_EQ(windowLevel2D3D->isEnabled(), c.windowLevelEnabled);
        EXPECT_EQ(windowLevel2D3D->currentIndex(), c.windowLevelIndex);
        // The windowing bar edits the options the combo names.
        DisplayOptionsBase *target = windowing->transferFunction();
        if (c.windowLevelIndex == 1)
            EXPECT_EQ(target, page.image().components().get<DisplayOptions3d>());
        else
            EXPECT_EQ(target, page.image().components().get<DisplayOptions2d>());
        EXPECT_EQ(labelOpacitySlider3D->value(), 50) << "an empty dataset starts at half";
        EXPECT_EQ(!visibilityOpacity3DContainer->isHidden(), c.slices > 1);

        // Image and label map in the views that accept them.
        SharedImageSet *labelMap = page.project->currentDataSet()->pixelwise()->labelMap();
        ASSERT_NE(labelMap, nullptr);
        const auto &shown = page.view->display().view(c.slices > 1 ? 1 : 0)->visibleData();
        EXPECT_EQ(shown, (std::vector<SharedImageSet *>{&page.image(), labelMap}));

        // Linked opacities: the 3D slider drives the 2D one for volumes only.
        const int flat2D = labelOpacitySlider2D->value();
        labelOpacitySlider3D->setValue(70);
        EXPECT_EQ(labelOpacitySlider2D->value(), c.slices > 1 ? 70 : flat2D);
        EXPECT_EQ(slider2DWidget->isEnabled(), c.slices == 1);
        EXPECT_FLOAT_EQ(page.panel->alpha3D, 0.7f);

        if (c.frames > 1) {
            ASSERT_TRUE(frameBar->notchColors);
            EXPECT_EQ(frameBar->maximum(), c.frames - 1);
            page.image().selection().setFocus(4);
            EXPECT_EQ(focusLabel->text(), "5/12");
            EXPECT_EQ(frameBar->value(), 4);
            frameBar->setValue(7);
            EXPECT_EQ(page.image().selection().focus(), 7);
        }

        page.project->unloadCurrentDataSet();
        EXPECT_EQ(page.panel->unloads, 1);
        EXPECT_EQ(windowing->transferFunction(), nullptr);
        EXPECT_FALSE(displayOptionsBox->isEnabled());
        EXPECT_TRUE(focusContainer->isHidden());
        EXPECT_FALSE(frameBar->notchColors);
        EXPECT_TRUE(page.view->display().view(1)->visibleData().empty());
    }

    // A dataset with data keeps the 3D label opacity the user chose.
    Page page;
    control<QSlider>(*page.view, "LabelOpacitySlider3D")->setValue(100);
    page.project->descriptors()[0]->pixelwise(0)->setHasData(true);
    page.load(8, 1);
    EXPECT_EQ(control<QSlider>(*page.view, "LabelOpacitySlider3D")->value(), 100);
}

TEST(AnnotationView, RelatedImageIsBlendedWithItsModalityPresetsOrItsFullRange)
{
    // The related dataset's image is a real file: values 200..799.
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/related.nii").toStdString();
    ASSERT_TRUE(writeRelatedImage(path));

    for (const bool withPresets : {false, true}) {
        SCOPED_TRACE(withPresets ? "with CT presets" : "without presets");
        Page page;
        if (withPresets) {
            Properties settings("AnnotationView");
            WindowingPresetTable table;
            table.add(Modality::CT, {false, "Lung", 1500, -600});
            table.configuration(settings);
            page.view->configure(&settings);
        }
        Project &project = *page.project;
        ASSERT_TRUE(loadWithRelatedImage(page, path));

        auto *relatedDataGroupBox = control<QGroupBox>(*page.view, "RelatedDataGroupBox");
        auto *blendingSlider = control<QSlider>(*page.view, "BlendingSlider");
        SharedImageSet *related = project.currentDataSet()->relatedImage();
        ASSERT_NE(related, nullptr);
        EXPECT_FALSE(relatedDataGroupBox->isHidden());
        EXPECT_EQ(blendingSlider->value(), 50);
        EXPECT_EQ(blendingSlider->minimum(), 1);
        EXPECT_EQ(blendingSlider->maximum(), 99);
        EXPECT_EQ(blendingSlider->toolTip(),
                  "Adjusts the visibility of related data (Alt + Mouse Drag)");
        EXPECT_DOUBLE_EQ(relatedBlending(page), 0.5);
        // Shown between the image and the label map.
        const auto &shown = page.view->display().view(1)->visibleData();
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0], &page.image());
        EXPECT_EQ(shown[1], related);

        // The related image gets the presets of its modality; without any, its full range.
        const auto *options = related->components().get<DisplayOptions2d>();
        ASSERT_NE(options, nullptr);
        if (withPresets) {
            ASSERT_EQ(options->windowLevelPresets().size(), 1u);
            EXPECT_EQ(options->windowLevelPresets()[0].name, "Lung");
        } else {
            EXPECT_TRUE(options->windowLevelPresets().empty());
            EXPECT_DOUBLE_EQ(options->window(), 599.0);
            EXPECT_DOUBLE_EQ(options->level(), 499.5);
        }

        // The slider sets the blending.
        blendingSlider->setValue(80);
        EXPECT_DOUBLE_EQ(relatedBlending(page), 0.8);
    }
}

TEST(AnnotationView, WindowingControlsActOnTheChosenOptions)
{
    Page page;
    auto *windowLevelReset = control<QToolButton>(*page.view, "WindowLevelReset");
    auto *windowLevel2D3D = control<QComboBox>(*page.view, "WindowLevel2D3D");
    // Without a dataset the controls do nothing.
    windowLevelReset->click();
    windowLevel2D3D->setCurrentIndex(1);
    windowLevel2D3D->setCurrentIndex(0);
    TransferFunctionDisplayWidget *bar
        = control<TransferFunctionDisplayWidget>(*page.view, "TransferFunctionDisplayWidget");
    EXPECT_EQ(bar->transferFunction(), nullptr);

    page.load(8, 1);
    QSignalSpy ready(bar, &TransferFunctionDisplayWidget::histogramReady);
    ASSERT_TRUE(ready.wait(Testing::kFailsafeMs));
    EXPECT_EQ(bar->histogramRange(), std::make_pair(100.0, 1000.0));
    auto *options2d = page.image().components().get<DisplayOptions2d>();
    auto *options3d = page.image().components().get<DisplayOptions3d>();
    ASSERT_NE(options3d, nullptr);
    options2d->setWindowLevel(1.0, 0.0);
    options3d->setWindowLevel(1.0, 0.0);

    // The reset button windows the chosen options from the image's values; the others stay.
    windowLevelReset->click();
    EXPECT_GT(options2d->window(), 100.0);
    EXPECT_GT(options2d->level(), 100.0);
    EXPECT_EQ(options3d->window(), 1.0);
    windowLevel2D3D->setCurrentIndex(1);
    EXPECT_EQ(bar->transferFunction(), options3d);
    windowLevelReset->click();
    EXPECT_EQ(options3d->window(), options2d->window());
    EXPECT_EQ(options3d->level(), options2d->level());

    // The window the image's file recommends (as the DICOM loader records it) wins.
    page.image().properties().setParam("windowWidth", 350.0);
    page.image().properties().setParam("windowCenter", 40.0);
    windowLevelReset->click();
    EXPECT_EQ(options3d->window(), 350.0);
    EXPECT_EQ(options3d->level(), 40.0);
}

TEST(AnnotationView, ActiveLayerChangesStopAndRestartTheTools)
{
    Page page;
    page.load(8, 1);
    page.project->setActivePixelwise(std::nullopt);
    EXPECT_EQ(page.panel->layerEvents, (std::vector<std::string>{"before", "after"}));
    // Without an active label map nothing is outlined.
    EXPECT_FALSE(pageRenderer<GlIsolineRenderer>(*page.view).visible());
}

TEST(AnnotationView, PresetsComeFromSettingsAndApplyWithAltDigits)
{
    Page page;
    Properties settings("AnnotationView");
    WindowingPresetTable table;
    table.add(Modality::CT, {false, "Lung", 1500, -600});
    table.add(Modality::CT, {false, "Bone", 2000, 300});
    table.configuration(settings);
    settings.setParam("interpolationMode", 2);
    page.view->configure(&settings);
    EXPECT_EQ(page.panel->configures, 1);
    EXPECT_EQ(control<QComboBox>(*page.view, "InterpolationMode")->currentText(), "Cubic");

    // Without a dataset Alt+1 changes nothing and still reaches the panel.
    sendKey(page.canvas(), Qt::Key_1, Qt::AltModifier, 10);
    ASSERT_EQ(page.panel->events.size(), 1u);

    page.load(8, 1);
    page.view->addWindowingPreset({false, "Own", 40, 20}, false);
    auto *options = page.image().components().get<DisplayOptions2d>();
    ASSERT_NE(options, nullptr);
    ASSERT_EQ(options->windowLevelPresets().size(), 3u);
    EXPECT_EQ(options->windowLevelPresets()[2].name, "Own");

    struct Case
    {
        quint32 scanCode;
        double window, level;
    };
    for (const Case &c : {Case{11, 2000, 300}, Case{10, 1500, -600}, Case{12, 40, 20},
                          Case{18, 40, 20} /* no ninth preset: unchanged */}) {
        sendKey(page.canvas(), Qt::Key_1, Qt::AltModifier, c.scanCode);
        EXPECT_EQ(options->window(), c.window) << c.scanCode;
        EXPECT_EQ(options->level(), c.level) << c.scanCode;
    }
    EXPECT_EQ(page.panel->events.size(), 5u) << "every Alt+digit goes on to the panel";

    // Only presets for all datasets of the modality go into the settings, not the dataset's.
    page.view->addWindowingPreset({false, "Soft", 400, 40}, true);
    Properties written("AnnotationView");
    page.view->configuration(&written);
    WindowingPresetTable back;
    back.configure(written);
    EXPECT_EQ(back.find(Modality::CT)->size(), 3u);
    EXPECT_EQ(written.param("interpolationMode", -1), 2);
}

TEST(AnnotationView, ViewKeys)
{
    Page page(8, 12);
    page.load(8, 12);
    QWidget *target = page.canvas();
    GUI::DisplayAutoLayouter *layouter = page.view->display().autoLayouter();
    ASSERT_NE(layouter, nullptr);

    // Ctrl+1 maximises the first view that shows the volume, again restores; Ctrl+9 is beyond.
    sendKey(target, Qt::Key_1, Qt::ControlModifier, 10);
    EXPECT_EQ(layouter->maximizedView(), page.view->display().view(1));
    sendKey(target, Qt::Key_1, Qt::ControlModifier, 10);
    EXPECT_EQ(layouter->maximizedView(), nullptr);
    sendKey(target, Qt::Key_9, Qt::ControlModifier, 18);
    EXPECT_EQ(layouter->maximizedView(), nullptr);
    EXPECT_EQ(page.panel->events.size(), 3u);

    // PageUp and PageDown step by the page step and stop at the ends; they are consumed.
    sendKey(target, Qt::Key_PageUp, Qt::NoModifier);
    EXPECT_EQ(page.image().selection().focus(), 11);
    sendKey(target, Qt::Key_PageDown, Qt::NoModifier, 0, true);
    EXPECT_EQ(page.image().selection().focus(), 0);
    EXPECT_EQ(page.panel->events.size(), 3u);

    // L toggles the 2D labels whatever the modifiers; releases go to the panel.
    sendKey(target, Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(control<QCheckBox>(*page.view, "LabelsVisible2D")->isChecked());
    sendKey(target, Qt::Key_L, Qt::NoModifier, 0, false, QEvent::KeyRelease);
    EXPECT_EQ(page.panel->events.back(), QEvent::KeyRelease);

    // Held Right: three presses before the event loop runs make one step.
    QSignalSpy steps(page.view.get(), &AnnotationView::dataSetStepRequested);
    sendKey(target, Qt::Key_Right, Qt::NoModifier);
    sendKey(target, Qt::Key_Right, Qt::NoModifier, 0, true);
    sendKey(target, Qt::Key_Right, Qt::NoModifier, 0, true);
    ASSERT_TRUE(steps.wait(Testing::kFailsafeMs));
    QCoreApplication::processEvents();
    ASSERT_EQ(steps.count(), 1);
    EXPECT_EQ(steps.at(0).at(0).toBool(), false);

    // Wheel events always reach the panel.
    const std::size_t before = page.panel->events.size();
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    ASSERT_EQ(page.panel->events.size(), before + 1);
    EXPECT_EQ(page.panel->events.back(), QEvent::Wheel);
}

TEST(AnnotationView, AltDragBlendsRelatedDataAndIsClamped)
{
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/related.nii").toStdString();
    ASSERT_TRUE(writeRelatedImage(path));
    Page page;
    ASSERT_TRUE(loadWithRelatedImage(page, path));
    QWidget *target = page.canvas();
    auto mouse = [&](QEvent::Type type, int x, Qt::KeyboardModifiers modifiers) {
        QMouseEvent e(type, QPointF(x, 100), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      modifiers);
        QApplication::sendEvent(target, &e);
    };
    mouse(QEvent::MouseButtonPress, 100, Qt::AltModifier);
    mouse(QEvent::MouseMove, 140, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(relatedBlending(page), 0.6);
    EXPECT_EQ(control<QSlider>(*page.view, "BlendingSlider")->value(), 60);
    mouse(QEvent::MouseMove, 900, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(relatedBlending(page), 1.0);
    const std::size_t seen = page.panel->events.size();
    mouse(QEvent::MouseMove, 950, Qt::NoModifier);
    EXPECT_EQ(page.panel->events.size(), seen + 1) << "a plain drag goes to the tools";
    mouse(QEvent::MouseButtonRelease, 950, Qt::NoModifier);
    mouse(QEvent::MouseButtonPress, 950, Qt::AltModifier);
    mouse(QEvent::MouseMove, -2000, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(relatedBlending(page), 0.0);
}

TEST(AnnotationView, DestroysCleanlyWithALoadedDataset)
{
    auto page = std::make_unique<Page>(8, 3);
    page->load(8, 3);
    page->view->show();
    page->view.reset();
    // The project outlives the page and unloads without a page listening.
    EXPECT_TRUE(page->project->unloadCurrentDataSet());
}

TEST(AnnotationView, WStartsWindowToSelectionWhichEndsItself)
{
    Page page;
    QWidget *target = page.canvas();
    GUI::View &slice = page.view->display().sliceView(0);
    // The running mode shows its hint as the slice views' last overlay.
    const std::size_t withoutHint = slice.overlays().size();
    sendKey(target, Qt::Key_W, Qt::NoModifier);
    EXPECT_EQ(slice.overlays().size(), withoutHint) << "no window-to-selection mode started";
    EXPECT_EQ(page.panel->events.size(), 1u) << "without a dataset W goes to the tools";

    page.load(8, 1);
    page.view->display().resize(QSize(800, 600));
    const std::size_t loaded = slice.overlays().size();
    sendKey(target, Qt::Key_W, Qt::ShiftModifier);
    ASSERT_EQ(slice.overlays().size(), loaded + 1) << "the window-to-selection mode started";
    EXPECT_EQ(page.panel->events.size(), 1u);
    const std::size_t withHint = slice.overlays().size();

    // The hint follows the pointer from view to view and goes when it leaves the views: the
    // display widget tells each view the pointer left it.
    GUI::View &sagittal = page.view->display().sliceView(1);
    const auto hintShown = [](const GUI::View &view) { return view.overlays().back()->visible(); };
    const auto moveTo = [&](const QPoint &at) {
        QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    };
    moveTo(sagittal.viewport().center());
    EXPECT_TRUE(hintShown(sagittal));
    moveTo(slice.viewport().center());
    EXPECT_TRUE(hintShown(slice));
    EXPECT_FALSE(hintShown(sagittal)) << "the pointer left the sagittal view";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target, &leave);
    EXPECT_FALSE(hintShown(slice)) << "the pointer left the views";

    EXPECT_TRUE(slice.handleInputEvent(GUI::InputEvent::keyPress(Qt::Key_Escape)).consumed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return slice.overlays().size() == withHint - 1; },
                                Testing::kFailsafeMs))
        << "the mode ended";
    EXPECT_EQ(slice.overlays().size(), withHint - 1);
}

TEST(AnnotationView, LabelSwitchesShowAndHideTheLabelMapInTheViews)
{
    Page page;
    page.load(8, 1);
    labelTheSphere(*page.project);
    page.view->display().resize(QSize(800, 600));
    page.view->resetViews(false);
    const Eigen::Vector3d centre = ViewUtils::center(*page.image().get(), false);
    const GUI::View &axial = page.view->display().sliceView(0);
    const LabelDataComponent *labels = page.project->currentDataSet()
                                           ->pixelwise()
                                           ->labelMap()
                                           ->components()
                                           .get<LabelDataComponent>();
    ASSERT_NE(labels, nullptr);
    ASSERT_TRUE(labels->hasLabel(1));
    EXPECT_TRUE(tinted(shownAt(*page.view, axial, centre))) << "the label over the sphere";

    // L and the check box hide the label map in the slice views; again, it is back.
    QWidget *canvas = page.canvas();
    sendKey(canvas, Qt::Key_L, Qt::NoModifier);
    EXPECT_FALSE(labels->labelConfigs().at(1).visible2d);
    const QColor hidden = shownAt(*page.view, axial, centre);
    EXPECT_FALSE(tinted(hidden)) << hidden.name().toStdString();
    EXPECT_EQ(hidden.red(), hidden.green()) << "the image alone";
    sendKey(canvas, Qt::Key_L, Qt::NoModifier);
    EXPECT_TRUE(tinted(shownAt(*page.view, axial, centre)));
    control<QCheckBox>(*page.view, "LabelsVisible2D")->setChecked(false);
    EXPECT_FALSE(tinted(shownAt(*page.view, axial, centre)));
    control<QCheckBox>(*page.view, "LabelsVisible2D")->setChecked(true);

    // The 3D view draws the label map too; "Show 3D Annotations" decides there alone.
    const GUI::View &volume = page.view->display().view3D();
    EXPECT_TRUE(tinted(shownAt(*page.view, volume, centre)));
    control<QCheckBox>(*page.view, "LabelsVisible3D")->setChecked(false);
    EXPECT_FALSE(labels->labelConfigs().at(1).visible3d);
    EXPECT_TRUE(labels->labelConfigs().at(1).visible2d);
    EXPECT_TRUE(tinted(shownAt(*page.view, axial, centre)));
    EXPECT_FALSE(tinted(shownAt(*page.view, volume, centre)));
}

/// How much of its view the loaded image fills in the slice view that it fills most: the larger
/// of its width and height on screen over the view's width and height, as the views draw it.
double largestFill(AnnotationView &page, const SharedImage &image)
{
    double fill = 0.0;
    for (int plane = 0; plane < 3; ++plane) {
        const GUI::SliceView &view = page.display().sliceView(plane);
        const GL::ViewState state = view.glView().viewState();
        const Eigen::Vector2i size = state.viewportSize();
        if (size.x() <= 0 || size.y() <= 0)
            continue;
        const Eigen::Vector2d shown
            = ViewUtils::extent2D(view.glSliceView().slice().slice(), image, false)
              / state.mmPerPixel();
        fill = std::max({fill, shown.x() / size.x(), shown.y() / size.y()});
    }
    return fill;
}

// A dataset opened before the page is laid out (the page shown for the first time after the
// load, as from the gallery) fills the views as they are shown: the whole image, with the
// margin of a reset. Once the user works in the views, a resize leaves them as they are.
TEST(AnnotationView, ViewsFitTheDatasetInTheSizeTheyAreShownIn)
{
    Page page;
    page.load(8, 1);
    page.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.view.get()));
    const SharedImage &image = *page.image().get();
    const auto fitted = [&] { return std::abs(largestFill(*page.view, image) - 1 / 1.1) < 0.01; };
    EXPECT_TRUE(QTest::qWaitFor(fitted, Testing::kFailsafeMs))
        << "fill " << largestFill(*page.view, image) << " in a display of "
        << page.view->display().size().width() << " x " << page.view->display().size().height();

    // The user turns the wheel in the views: from then on the views keep their scale.
    QWidget *canvas = page.canvas();
    QWheelEvent wheel(QPointF(5, 5), canvas->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 0),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    const double mmPerPixel = page.view->display().sliceView(0).glView().viewState().mmPerPixel();
    const QSize shown = page.view->display().size();
    page.view->resize(1400, 900);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.view->display().size() != shown; },
                                Testing::kFailsafeMs));
    EXPECT_DOUBLE_EQ(page.view->display().sliceView(0).glView().viewState().mmPerPixel(),
                     mmPerPixel);
}

// A tool that chooses other views for a loaded dataset (the pointer shows those that can show
// it) leaves them fitted to it in the places they then take.
TEST(AnnotationView, ViewsAToolChoosesAreFittedWhereTheyAreShown)
{
    struct ViewChoosingPanel : RecordingPanel
    {
        DisplayWidgetMultiAdapter display;
        void dataLoaded(DataSet &dataSet) override
        {
            RecordingPanel::dataLoaded(dataSet);
            display.viewSlice(1).setVisible(false);
            display.viewSlice(2).setVisible(false);
            display.view3D(0).setVisible(false);
            display.display()->relayout();
        }
    };
    auto project = pageProject(8, 1);
    AnnotationView page(
        *project, nullptr,
        [](DisplayWidgetMultiAdapter display, QWidget *) {
            auto panel = std::make_unique<ViewChoosingPanel>();
            panel->display = display;
            return panel;
        },
        false);
    page.display().resize(QSize(800, 600));
    loadPageDataSet(*project, 8, 1);
    EXPECT_TRUE(page.display().view3D().viewport().isEmpty());
    EXPECT_NEAR(largestFill(page, *project->currentDataSet()->image()->get()), 1 / 1.1, 0.01);
}

// Frames whose has-data flag changes, by whatever part of the page, show in the frame notches
// at once: the scroll bar is repainted without waiting for input on the views.
TEST(AnnotationView, FrameNotchesFollowHasDataAtOnce)
{
    Page page(8, 12);
    page.load(8, 12);
    page.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.view.get()));
    NotchedScrollBar *bar = control<NotchedScrollBar>(*page.view, "FrameScrollBar");
    QCoreApplication::processEvents();
    Testing::PaintCounter counter;
    bar->installEventFilter(&counter);
    EXPECT_FALSE(bar->notchColors(5).first);
    page.project->currentDataSet()->pixelwise()->setHasData(5, true, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, Testing::kFailsafeMs));
    EXPECT_TRUE(bar->notchColors(5).first);
    // Cleared again: repainted again.
    counter.paints = 0;
    page.project->currentDataSet()->pixelwise()->setHasData(5, false, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, Testing::kFailsafeMs));
    bar->removeEventFilter(&counter);
}

// The stored view settings reach the views: the slice views' intersection lines and the 3D
// view's planes; what the views show is what is stored again.
TEST(AnnotationView, StoredViewSettingsAreApplied)
{
    Page page;
    GUI::RadiologyDisplay &display = page.view->display();
    EXPECT_TRUE(display.sliceView(0).showIntersectionLines());
    EXPECT_EQ(display.view3D().showSlices(), 0);
    Properties settings("AnnotationView");
    settings.getOrAddSubProperties("windowingPresets");
    Properties *visibility = settings.addSubProperties("visibilityPresets");
    visibility->addSubProperties("view2DMPRLines")->setParam("value", 0);
    visibility->addSubProperties("view3DMPRLines")->setParam("value", 1);
    page.view->configure(&settings);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(static_cast<GUI::SliceView &>(*display.view(i)).showIntersectionLines()) << i;
    EXPECT_EQ(display.view3D().showSlices(), 1);

    // Drawn as stored: a loaded volume shows no lines in its slice views, its planes in 3D.
    page.load(8, 1);
    display.resize(QSize(800, 600));
    page.view->resetViews(false);
    const auto drawn = [](const GUI::View &view, const std::string &tag) {
        const GL::DrawLog log = Testing::recordView(view);
        return Testing::DrawLogInspector(log).items(view.name(), tag).size();
    };
    EXPECT_EQ(drawn(display.sliceView(0), "intersection"), 0u);
    EXPECT_EQ(drawn(display.view3D(), "slices"), 3u);

    // Switched back in the views, written from them.
    display.sliceView(0).setShowIntersectionLines(true);
    display.view3D().setShowSlices(0);
    Properties written("AnnotationView");
    page.view->configuration(&written);
    const AnnotationViewSettings back = AnnotationViewSettings::read(written);
    EXPECT_EQ(back.intersectionLines2D, std::optional<bool>(true));
    EXPECT_EQ(back.slices3D, std::optional<int>(0));
}
