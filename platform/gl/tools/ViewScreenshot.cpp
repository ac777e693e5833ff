// Development tool: opens an image file in the radiology display with the default handlers and
// overlays, and writes a PNG of the window. Runs on an X display (xvfb-run in scripts).
//
//   view_screenshot [--labels FILE] [--size WxH] [--window W --level L]
//                   [--window3d W --level3d L] [--mode dvr|mip|iso|shaded]
//                   [--interpolation nearest|linear|cubic] [--raster]
//                   -o OUT.png IMAGE
//   view_screenshot --write-sample ct|rgb DIR    writes sample images to look at
#include "ScreenshotDisplay.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/IO/FileLoader.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/Overlays.h>

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Quarvex;

namespace {

// Returns the process exit status 1, so that callers can report and leave in one statement, as in
// `return fail(...)`.
int fail(const std::string &message)
{
    std::fprintf(stderr, "view_screenshot: %s\n", message.c_str());
    return 1;
}

// Null when the loader fails, which main() turns into an error naming the path. From a file
// holding several images this takes the first.
std::unique_ptr<SharedImageSet> load(const std::string &path)
{
    IO::FileLoader loader;
    if (!loader.load(Filesystem::Path(path)))
        return nullptr;
    return loader.output().extractFirstImage();
}

// The writer is given the address of `set`, which stays the caller's and has to live through
// compute(); the status is read after that call.
bool writeNifti(SharedImageSet &set, const std::string &path)
{
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path);
    writer.compute();
    return writer.status() == Algorithm::Success;
}

/// A CT-like phantom: air, a body ellipse of soft tissue with lungs, a spine and ribs, and a
/// label map with a liver-like blob and the spine.
int writeSamples(const std::string &kind, const std::string &dir)
{
    if (kind == "rgb") {
        QImage img(320, 240, QImage::Format_RGB888);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // Distance from the picture's centre: inside 60 pixels blue is 230, outside it is
                // 40, which draws a disc over the red and green ramps.
                const double r = std::hypot(x - 160.0, y - 120.0);
                // Dividing by the last index makes the ramps reach both ends: x = 0 gives red 0, x
                // = 319 gives 319 * 255 / 319 = 255, and x = 160 gives 127 in integer arithmetic.
                img.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 239, r < 60 ? 230 : 40));
            }
        return img.save(QString::fromStdString(dir + "/rgb.png")) ? 0
                                                                  : fail("cannot write rgb.png");
    }
    if (kind != "ct")
        return fail("unknown sample " + kind);
    // With the spacing set below the volume measures 240 x 192 x 192 mm.
    const int w = 160, h = 128, s = 96;
    ImageDescriptor d(PixelType::Int16, w, h, s);
    d.setSpacing({1.5, 1.5, 2.0}, true);
    auto ct = TypedImage<int16_t>::zeros(d);
    // Same size and spacing as the CT, so that one voxel index means the same place in both
    // images.
    ImageDescriptor ld(PixelType::UInt8, w, h, s);
    ld.setSpacing(d.spacing, true);
    auto labels = TypedImage<uint8_t>::zeros(ld);
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Position in mm from the volume's centre; x = 0 lies at -120 and x = 159 at
                // 118.5. The factors repeat the spacing given to the descriptor, so the two must
                // change together or the shapes are distorted.
                const double px = (x - w / 2.0) * 1.5, py = (y - h / 2.0) * 1.5,
                             pz = (z - s / 2.0) * 2.0;
                double v = -1000;
                // An elliptical cylinder with half axes of 105 and 75 mm. The limit on pz keeps
                // slices 6 to 90 and leaves air beyond both ends.
                const bool body = (px * px) / (105.0 * 105.0) + (py * py) / (75.0 * 75.0) < 1.0
                                  && std::abs(pz) < 85;
                if (body) {
                    // Soft tissue with a ripple of at most 10 around 40, so that the area is not a
                    // flat grey. The shapes below overwrite this value in turn, and where they
                    // overlap the later one wins.
                    v = 40 + 10 * std::sin(px * 0.2) * std::cos(py * 0.15);
                    // Two ellipsoids mirrored about the midline, centred at px = -45 and 45, py =
                    // -5.
                    for (double side : {-1.0, 1.0}) {
                        const double lx = px - side * 45, ly = py + 5;
                        if ((lx * lx) / (32.0 * 32.0) + (ly * ly) / (45.0 * 45.0)
                                + (pz * pz) / (70.0 * 70.0)
                            < 1)
                            v = -820 + 30 * std::sin(px + py);
                    }
                    // A cylinder of 14 mm radius around (0, 50) that runs the whole length of the
                    // body. Its far edge reaches into the rib shell, where the value becomes 600
                    // but the label stays 2.
                    const double sx = px, sy = py - 50;
                    if (sx * sx + sy * sy < 14 * 14) {
                        v = 700;
                        labels->at(x, y, z) = 2;
                    }
                    // Scaled distance from the body's axis: 1 on an ellipse of 100 x 70 mm, so the
                    // shell between 0.86 and 0.93 stays inside the body outline.
                    const double r = std::hypot(px / 100.0, py / 70.0);
                    // Bands 8 mm thick repeat every 24 mm, which is 4 slices out of 12. Adding 200
                    // keeps the dividend positive, since std::fmod takes its sign and negative
                    // results would all pass the test: pz = -80 gives 120, remainder 0, in a band;
                    // pz = -84 gives 116, remainder 20, outside.
                    if (r > 0.86 && r < 0.93 && std::fmod(pz + 200, 24.0) < 8)
                        v = 600;
                    // An ellipsoid around (-25, -20, -20) that replaces part of the lung on the
                    // negative side. It does not reach the spine, so labels 1 and 2 do not compete
                    // for a voxel.
                    const double hx = px + 25, hy = py + 20, hz = pz + 20;
                    if ((hx * hx) / (38.0 * 38.0) + (hy * hy) / (28.0 * 28.0)
                            + (hz * hz) / (34.0 * 34.0)
                        < 1) {
                        v = 65;
                        labels->at(x, y, z) = 1;
                    }
                }
                // The cast drops the fraction towards zero; the values lie between -1000 and 700
                // and fit the type.
                ct->at(x, y, z) = int16_t(v);
            }
    SharedImageSet image(std::make_shared<SharedImage>(std::move(ct)));
    SharedImageSet labelSet(std::make_shared<SharedImage>(std::move(labels)));
    if (!writeNifti(image, dir + "/ct.nii.gz") || !writeNifti(labelSet, dir + "/ct_labels.nii.gz"))
        return fail("cannot write the CT sample");
    return 0;
}

}  // namespace

// Parses the options, prepares the images, shows them in a window and grabs one frame. There is no
// event loop: the work runs straight through and the exit status tells whether the picture was
// written.
int main(int argc, char **argv)
{
    std::string output, input, labelsPath, mode = "dvr", interpolation = "nearest";
    bool raster = false;
    int width = 1280, height = 800;
    double window = 0, level = 0, window3d = 0, level3d = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value and moves `i` past it, so the loop does not read it again as an
        // option. At the end of the line it gives an empty string, so a trailing -o leads to the
        // usage message.
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--write-sample") {
            // Read into a variable first because C++ does not fix the order in which function
            // arguments are evaluated; two next() calls in one argument list could swap kind and
            // directory.
            const std::string kind = next();
            return writeSamples(kind, next());
        } else if (a == "-o") {
            output = next();
        } else if (a == "--labels") {
            labelsPath = next();
        } else if (a == "--size") {
            // Both numbers must be read: 1024x768 converts two and passes, 1024 alone converts one
            // and fails.
            if (std::sscanf(next().c_str(), "%dx%d", &width, &height) != 2)
                return fail("--size takes WxH");
        } else if (a == "--window") {
            window = std::atof(next().c_str());
        } else if (a == "--level") {
            level = std::atof(next().c_str());
        } else if (a == "--window3d") {
            window3d = std::atof(next().c_str());
        } else if (a == "--level3d") {
            level3d = std::atof(next().c_str());
        } else if (a == "--mode") {
            mode = next();
        } else if (a == "--interpolation") {
            interpolation = next();
        } else if (a == "--raster") {
            raster = true;
        } else {
            // Whatever matches no option is taken as the image path; the last one given wins.
            input = a;
        }
    }
    if (input.empty() || output.empty())
        return fail("usage: view_screenshot [--labels FILE] [--size WxH] [--window W --level L] "
                    "[--mode dvr|mip|iso|shaded] [--interpolation nearest|linear|cubic] "
                    "[--raster] -o OUT.png IMAGE");

    // Both settings come before the QApplication: Qt reads the sharing attribute while the
    // application is constructed, and the global share context made then uses the default format.
    GL::ContextManager::applyDefaultFormat();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    auto image = load(input);
    if (!image)
        return fail("cannot read " + input);
    // Zero means not given and leaves the image's own options alone. The level counts only
    // together with a positive window.
    if (window > 0) {
        auto *o = image->components().getOrCreate<DisplayOptions2d>();
        o->setWindow(window);
        o->setLevel(level);
    }
    if (window3d > 0) {
        auto *o = image->components().getOrCreate<DisplayOptions3d>();
        o->setWindow(window3d);
        o->setLevel(level3d);
    }
    std::unique_ptr<SharedImageSet> labels;
    if (!labelsPath.empty()) {
        labels = load(labelsPath);
        if (!labels)
            return fail("cannot read " + labelsPath);
        // The set is marked as labels and its label values are collected before the display
        // receives it; half opacity keeps the image visible underneath.
        labels->setModality(Modality::Label);
        labels->components().getOrCreate<LabelDataComponent>()->detectLabels(*labels);
        labels->components().getOrCreate<DisplayOptions2d>()->setAlpha(0.5);
    }

    // Declared after the images it is handed by raw pointer, and before the widget that points to
    // it, so destruction in reverse order takes the widget first and the images last.
    GUI::RadiologyDisplay display;
    using namespace GUI::RadiologyViewOverlays;
    ScreenshotTools::dressDisplay(display, ViewName | OrientationLetters | ScaleBar | WindowLevel
                                               | SlicePosition | Frame | ImageSize);
    display.showData(image.get());
    if (labels)
        display.showData(labels.get());
    // An unrecognised name falls through to 0, the same as dvr.
    display.view3D().setRenderMode(mode == "mip"      ? 1
                                   : mode == "iso"    ? 4
                                   : mode == "shaded" ? 5
                                                      : 0);
    // Anything but cubic or linear gives 0, nearest. The same mode goes to the 2D view and the
    // three slice views.
    const int interpolationMode
        = interpolation == "cubic" ? 2 : (interpolation == "linear" ? 1 : 0);
    display.view2D().setInterpolationMode(interpolationMode);
    for (int plane = 0; plane < 3; ++plane)
        display.sliceView(plane).setInterpolationMode(interpolationMode);

    // Set before the widget is created and shown, so that its first paint already follows the
    // choice.
    GL::ContextManager::get().setForceUnavailable(raster);
    const auto shown
        = ScreenshotTools::showDisplay(display, QStringLiteral("View screenshot"), width, height);
    GUI::QtDisplayWidget &widget = *shown;
    // showDisplay() fits the views after it has processed events, so the frame is painted again
    // here for the grab to show the fitted views.
    widget.repaintNow();
    const QImage frame = widget.grabFramebuffer();
    // Qt picks the file format from the suffix of the output name.
    if (frame.isNull() || !frame.save(QString::fromStdString(output)))
        return fail("cannot write " + output);
    // Reports the size of the grabbed frame, not the requested one, and which canvas really drew
    // it, so a fallback to raster shows in a script's log.
    std::printf("%s: %dx%d, %s canvas, %.1f ms per frame\n", output.c_str(), frame.width(),
                frame.height(), widget.usesOpenGL() ? "OpenGL" : "raster", widget.lastFrameMs());
    return 0;
}
