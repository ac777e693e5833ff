// Development tool: a CT-like phantom in the radiology display, painted with the brush through
// strokes in the slice views, with the brush's preview shown where the cursor hovers; writes a
// PNG of the window. Runs on an X display (xvfb-run).
//
//   paint_screenshot [--size WxH] OUT.png

#include "ScreenshotDisplay.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/LabelPainter.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/Overlays.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <string>

using namespace Quarvex;

namespace {

/// Soft tissue in an elliptic body with two lungs, a spine and a liver-like organ.
std::unique_ptr<SharedImageSet> phantom()
{
    // With the spacing below, the grid spans 240 x 192 x 192 mm.
    const int w = 160, h = 128, s = 96;
    ImageDescriptor d(PixelType::Int16, w, h, s);
    d.setSpacing({1.5, 1.5, 2.0}, true);
    auto ct = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Millimetres from the middle of the grid, with factors that must match the
                // spacing set above. For example, x = 0 gives -120, x = 80 gives 0, and z = 36
                // gives -24.
                const double px = (x - w / 2.0) * 1.5, py = (y - h / 2.0) * 1.5,
                             pz = (z - s / 2.0) * 2.0;
                // Later shapes overwrite earlier ones, so the order matters: background, body,
                // lungs, spine, organ. Moving the body's assignment down would erase the others.
                double v = -1000;
                // An elliptic cylinder with half axes of 105 and 75 mm, cut flat where pz reaches
                // 85 mm. That leaves slices 6 to 90 filled and air at both ends.
                if ((px * px) / (105.0 * 105.0) + (py * py) / (75.0 * 75.0) < 1.0
                    && std::abs(pz) < 85) {
                    v = 40 + 8 * std::sin(px * 0.3) * std::cos(py * 0.2);
                    // One ellipsoid mirrored to both sides, centred 48 mm left and right of the
                    // middle.
                    for (double side : {-1.0, 1.0}) {
                        const double lx = px - side * 48, ly = py + 8;
                        if ((lx * lx) / (30.0 * 30.0) + (ly * ly) / (42.0 * 42.0)
                                + (pz * pz) / (75.0 * 75.0)
                            < 1)
                            v = -830;
                    }
                    // A cylinder of 13 mm radius running the whole length of the body, since z is
                    // not part of the test.
                    if (px * px + (py - 50) * (py - 50) < 13 * 13)
                        v = 700;
                    // Centre of the organ at (0, 8, -25) mm, which is about voxel (80, 69, 36).
                    // The strokes and the focus point in main() are placed by this, so they have
                    // to move with it.
                    const double hx = px, hy = py - 8, hz = pz + 25;
                    if ((hx * hx) / (16.0 * 16.0) + (hy * hy) / (22.0 * 22.0)
                            + (hz * hz) / (30.0 * 30.0)
                        < 1)
                        v = 160 + 6 * std::sin(px + pz);
                }
                ct->at(x, y, z) = int16_t(v);
            }
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(ct)));
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "paint_screenshot: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string output;
    int width = 1280, height = 800;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            // Both numbers are required: "1280x800" converts two values, while "1280" converts one
            // and is rejected. The increment consumes the value so that it is not taken for the
            // output name.
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2)
                return fail("--size takes WxH");
        } else {
            output = a;
        }
    }
    if (output.empty())
        return fail("usage: paint_screenshot [--size WxH] OUT.png");

    GL::ContextManager::applyDefaultFormat();
    // Qt reads this attribute while the application object is constructed, so it has to be set
    // before that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    auto image = phantom();
    auto *o2 = image->components().getOrCreate<DisplayOptions2d>();
    // A width of 500 around 60 covers -190 to 310. The organ near 160 thus stands out from tissue
    // near 40, while lungs and spine saturate.
    o2->setWindow(500);
    o2->setLevel(60);
    auto *o3 = image->components().getOrCreate<DisplayOptions3d>();
    o3->setWindow(1000);
    o3->setLevel(500);
    const ImageDescriptor &d = image->get()->descriptor();
    // Same size and spacing as the image, so a voxel index names the same place in both.
    ImageDescriptor ld(PixelType::UInt8, d.width, d.height, d.slices);
    ld.setSpacing(d.spacing, true);
    auto labels = std::make_unique<SharedImageSet>(
        std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(ld)));
    labels->setModality(Modality::Label);
    // The keys are the label values written into the voxels, matching the setLabel(1) and
    // setLabel(2) calls below.
    labels->components().getOrCreate<LabelDataComponent>()->setLabelConfigs(
        {{1, {"Liver", {0.85, 0.35, 0.25, 1.0}, true, true, 0}},
         {2, {"Spine", {0.3, 0.6, 0.95, 1.0}, true, true, 0}}});
    labels->components().getOrCreate<DisplayOptions2d>()->setAlpha(0.55);

    GUI::RadiologyDisplay display;
    using namespace GUI::RadiologyViewOverlays;
    ScreenshotTools::dressDisplay(display, ViewName | OrientationLetters | ScaleBar | WindowLevel
                                               | SlicePosition);
    display.showData(image.get());
    display.showData(labels.get());

    const auto shown
        = ScreenshotTools::showDisplay(display, QStringLiteral("Paint screenshot"), width, height);
    GUI::QtDisplayWidget &widget = *shown;

    // Strokes: the organ with an edge-following brush in three axial slices, the spine with a
    // plain 2D brush in the sagittal view.
    Seg::LabelPainter painter;
    painter.setImage(image.get(), labels.get());
    Seg::Brush brush(painter, DisplayWidgetMultiAdapter(&display));
    brush.enable();
    const SharedImage &frame = *image->get();
    // Lets strokes be written in voxel indices of the phantom while the brush receives world
    // points.
    const auto world = [&](double x, double y, double z) {
        return frame.pixelToWorld(Eigen::Vector3d(x, y, z));
    };
    painter.setRadiusMM(12.0);
    painter.setAdaptiveness(0.6);
    painter.setFilter(true);
    painter.setLabel(1);
    GUI::SliceView &axial = display.sliceView(Slice::Axial);
    // Nine passes, at z = 28, 30 and so on up to 44; steps of 2.0 are exact in a double, so the
    // last is included. All four path points lie inside the organ in each of these slices.
    for (double z = 28; z <= 44; z += 2.0)
        brush.stroke({world(78, 62, z), world(82, 66, z), world(80, 74, z), world(78, 80, z)},
                     axial);
    // The painter keeps its settings between strokes, so edge following must be switched off
    // before the spine is painted.
    painter.setAdaptiveness(0.0);
    painter.setRadiusMM(5.0);
    painter.setLabel(2);
    brush.setPaintIn2D(true);
    GUI::SliceView &sagittal = display.sliceView(Slice::Sagittal);
    // Row 97 is 49.5 mm from the middle, close to the spine's axis at 50. The three points run
    // from -56 to 56 mm along z, inside the body.
    brush.stroke({world(80, 97, 20), world(80, 97, 48), world(80, 97, 76)}, sagittal);

    // Slices through the painted organ, and the cursor hovering over its edge.
    const Eigen::Vector3d focus = world(80, 69, 36);
    Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), focus);
    // Puts back the organ brush's settings, which the spine stroke replaced, so that the preview
    // belongs to label 1. The preview colour repeats that label's colour.
    painter.setLabel(1);
    painter.setRadiusMM(12.0);
    painter.setAdaptiveness(0.6);
    brush.setPaintIn2D(false);
    brush.setPreviewColor(0.85, 0.35, 0.25, 1.0);
    brush.setShowCirclePreview(true);
    brush.setShowIsolinePreview(true);
    // This point is 12 mm and 10 mm off the organ's centre in x and y, which gives about 0.77 in
    // the ellipsoid test, where 1 is the surface. It is therefore just inside, and the 12 mm
    // circle crosses the edge.
    brush.move(world(88, 76, 36), false, axial);

    // Strokes, slice positions and preview must all be in place by now, because the grab below
    // records what this repaint draws.
    widget.repaintNow();
    const QImage shot = widget.grabFramebuffer();
    // A null image is caught before saving. QImage picks the format from the file suffix, so a
    // name without a known one also ends in this error.
    if (shot.isNull() || !shot.save(QString::fromStdString(output)))
        return fail("cannot write " + output);
    std::printf("%s: %dx%d, %s canvas\n", output.c_str(), shot.width(), shot.height(),
                widget.usesOpenGL() ? "OpenGL" : "raster");
    return 0;
}
