// Renders the annotation page after a label propagation into a PNG for a visual check: a
// sequence in which a bright disc moves across the frames, its label drawn on the first frame
// and carried to the others by the "Label Propagation" tool, the last frame shown.
// propagation_screenshot <output folder>, under a real display server.
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/ProjectSortFilter.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/propagation/ui/LabelPropagationAction.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/annotation/ui/PageFixture.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cmath>

using namespace Quarvex;

namespace {

// With these sizes the disc's centre runs from x = 8 on frame 0 to 24.5 on frame 11, so a radius
// of 5 stays inside the 32 columns throughout.
constexpr int kW = 32, kH = 24, kFrames = 12;

// The disc's centre on frame f, in pixels.
double centreX(int f)
{
    return 8.0 + 1.5 * f;
}

// Replaces the project's current data set with the sequence and labels the disc on frame 0 alone.
// The project must already hold a descriptor, since the first one is dereferenced.
void loadSequence(Project &project)
{
    auto image = std::make_unique<SharedImageSet>();
    image->setModality(Modality::MRI);
    for (int f = 0; f < kFrames; ++f) {
        auto pixels = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, kW, kH, 1));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The logistic edge gives about 220 at the centre, exactly 120 at r = 5 and 20 far
                // away. The sine term adds a texture of at most 6 that does not depend on f, so it
                // stays still while the disc moves.
                const double r = std::hypot(x - centreX(f), y - 12.0);
                pixels->at(x, y, 0) = float(20 + 200.0 / (1.0 + std::exp((r - 5.0) / 0.8))
                                            + 6 * std::sin(x * 0.7) * std::cos(y * 0.5));
            }
        auto frame = std::make_shared<SharedImage>(std::move(pixels));
        frame->setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
        image->add(frame);
    }
    // The image set is moved away here, so everything below goes through the project's data set.
    project.setCurrentDataSet(DataSet::load(*project.descriptors()[0], std::move(image), {}, true));
    DataSet *dataSet = project.currentDataSet();
    // The cast is unchecked and relies on the label map storing uint8_t.
    auto *labels = static_cast<TypedImage<uint8_t> *>(dataSet->pixelwise()->labelMap()->mem(0));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (std::hypot(x - centreX(0), y - 12.0) <= 5.0)
                labels->at(x, y, 0) = 1;
    // The label pixels were written straight into memory, so frame 0 is flagged explicitly.
    dataSet->pixelwise()->setHasData(0, true, false);
}

}  // namespace

// Exit codes: 2 without an output folder, 3 without the standard tool panel, 4 without the
// propagation tool, otherwise the folder's own code.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "propagation_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});

    auto project = Testing::pageProject(1, kFrames, Modality::MRI);
    ProjectSortFilter sortFilter(*project);
    AnnotationView page(*project, &sortFilter, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1400, 860);
    page.show();
    // The page already exists when the data set is swapped, hence the explicit update that
    // follows.
    loadSequence(*project);
    page.updateDataVisualization();
    auto *standard = dynamic_cast<StandardToolPanel *>(page.toolPanel());
    AnnotationPanel *panel = standard ? standard->panel() : nullptr;
    if (!panel)
        return 3;

    // The zero timer fires once exec() runs the event loop, which app.exit() needs in order to
    // take effect.
    QTimer::singleShot(0, &app, [&] {
        page.resetViews(false);
        QComboBox *chooser = Testing::control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == "Label Propagation")
                chooser->setCurrentIndex(i);
        LabelPropagationAction *tool = nullptr;
        for (const auto &entry : panel->controller().actions())
            if (entry.text == "Label Propagation")
                tool = dynamic_cast<LabelPropagationAction *>(entry.action.get());
        if (!tool) {
            app.exit(4);
            return;
        }
        // Label 1 is the value painted in loadSequence. Assigning the field notifies nobody, so
        // the signal is emitted by hand.
        panel->sharedState().labelMap.active = {1};
        panel->sharedState().labelMap.changed.emitSignal();
        if (auto *algorithm = tool->page()->findChild<QComboBox *>("comboBoxAlgorithm"))
            algorithm->setCurrentIndex(0);
        // The order matters: start the propagation, repaint the display, then save the page.
        Testing::control<QPushButton>(tool->page(), "ButtonRunPropagation")->click();
        Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "label-propagation.png", 4);
        app.exit(folder.exitCode());
    });
    return app.exec();
}
