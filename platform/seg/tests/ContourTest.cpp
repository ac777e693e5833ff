/*
 * Checks how contours become label masks, how label maps become contours, and how contours are
 * stored and splines sampled. The images are small zeroed frames with 1 mm pixels, so expected
 * areas can be worked out by hand. Outlines are written in pixel coordinates, turned into world
 * points by the image's own frame, and rasterised against that same image, after which the mask's
 * values are summed. Tests that depend on edges paint a bright area into the frame before they
 * rasterise.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/Spline.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/Contour.h>
#include <Quarvex/Seg/LabelMapToContoursAlgorithm.h>

#include <gtest/gtest.h>

#include <cmath>

namespace Quarvex {
namespace {

/// One 2D frame of 64 x 64 pixels of 1 mm; `intensity` sets the image's pixels.
std::unique_ptr<SharedImageSet> frames(int count, PixelType type = PixelType::UInt8)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < count; ++f) {
        ImageDescriptor d(type, 64, 64, 1);
        d.spacing = Eigen::Vector3d::Ones();
        set->add(std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(d)));
    }
    return set;
}

// The points go through the pose and spacing of the given frame, so that frame must exist in the
// image. The same number is stored in the contour and decides which frame it belongs to.
Seg::Contour contourThrough(const SharedImageSet &image, std::vector<Eigen::Vector2d> pixels,
                            Seg::Contour::Type type, int frame = 0)
{
    Seg::Contour c;
    c.type = type;
    c.frame = frame;
    c.label = 1;
    for (const auto &p : pixels)
        c.points.push_back(image.get(frame)->pixelToWorld({p.x(), p.y(), 0}));
    return c;
}

// Sums the mask's values, which is a pixel count only while a covered pixel holds 1. That is why
// contourThrough() gives its contours label 1.
int covered(const Seg::Contour &c, const SharedImageSet &image)
{
    auto mask = c.labelMapFromContour(image);
    int n = 0;
    for (std::size_t i = 0; i < mask->descriptor().numElements(); ++i)
        n += mask->pointer()[i];
    return n;
}

TEST(Contour, TypeNamesRoundTrip)
{
    // The bound covers the enumerators 0 to 5; a further type is not tested until it is raised.
    for (int t = 0; t < 6; ++t) {
        const auto type = Seg::Contour::Type(t);
        EXPECT_EQ(Seg::Contour::stringToType(Seg::Contour::typeToString(type)), type);
    }
    // The round trip would still pass if a name changed in both directions at once, so two names
    // are pinned literally, including their different capitals in PolyLine and Polyline.
    EXPECT_EQ(Seg::Contour::typeToString(Seg::Contour::Type::ClosedPolyLine), "Closed PolyLine");
    EXPECT_EQ(Seg::Contour::typeToString(Seg::Contour::Type::OpenPolyline), "Open Polyline");
    EXPECT_FALSE(Seg::Contour::isClosed(Seg::Contour::Type::OpenSpline));
    EXPECT_TRUE(Seg::Contour::isClosed(Seg::Contour::Type::SmartSpline));
}

TEST(Contour, RasterisesClosedFillsAndOpenBands)
{
    auto image = frames(2);
    // A 20 x 10 rectangle covers 200 pixel centres, on its own frame only.
    const auto rect = contourThrough(*image, {{10, 10}, {30, 10}, {30, 20}, {10, 20}},
                                     Seg::Contour::Type::ClosedPolyLine, 1);
    EXPECT_EQ(covered(rect, *image), 200);
    const auto mask = rect.labelMapFromContour(*image);
    // The fill is half open: columns 10 to 29 and rows 10 to 19 are set, which gives 20 * 10 =
    // 200, while column 30 on the right edge stays empty.
    EXPECT_EQ(mask->at(10, 10, 0), 1);
    EXPECT_EQ(mask->at(30, 10, 0), 0);

    // A closed spline through the corners of a square bulges beyond the polygon.
    const std::vector<Eigen::Vector2d> square = {{20, 20}, {40, 20}, {40, 40}, {20, 40}};
    const int polygon
        = covered(contourThrough(*image, square, Seg::Contour::Type::ClosedPolyLine), *image);
    const int spline
        = covered(contourThrough(*image, square, Seg::Contour::Type::ClosedSpline), *image);
    EXPECT_EQ(polygon, 400);
    EXPECT_GT(spline, polygon);
    // A circle through the four corners has radius 14.1 and covers about 628 pixels, so the limit
    // of 640 leaves room for a round bulge but not for overshooting loops.
    EXPECT_LT(spline, 400 * 1.6);

    // An open polyline with radius 2 is a band about 5 pixels wide.
    auto line = contourThrough(*image, {{10, 50}, {50, 50}}, Seg::Contour::Type::OpenPolyline);
    // The band takes in rows 48 to 52. Between the end points it is 40 long; with ends reaching 2
    // pixels further it spans columns 8 to 52, which is 45. The limits 190 and 235 thus accept
    // either shape of end.
    line.radius = 2;
    const int band = covered(line, *image);
    EXPECT_GT(band, 40 * 5 - 10);
    EXPECT_LT(band, 45 * 5 + 10);
    // Fewer than three points make no closed area.
    EXPECT_EQ(
        covered(contourThrough(*image, {{1, 1}, {9, 9}}, Seg::Contour::Type::ClosedSpline), *image),
        0);
}

TEST(Contour, RefinementFollowsTheEdgeWithinTheMargin)
{
    // A bright 24 x 24 square; the outline is drawn 3 pixels inside it.
    auto image = frames(1);
    // The cast is unchecked; it fits because frames() builds its images as TypedImage<uint8_t>.
    auto &pixels = static_cast<TypedImage<uint8_t> &>(*image->mem(0));
    for (int y = 20; y < 44; ++y)
        for (int x = 20; x < 44; ++x)
            pixels.at(x, y, 0) = 200;
    auto c = contourThrough(*image, {{23, 23}, {41, 23}, {41, 41}, {23, 41}},
                            Seg::Contour::Type::ClosedPolyLine);
    EXPECT_EQ(covered(c, *image), 18 * 18);
    // Until here the radius has its default and the outline is filled as drawn. On a closed
    // contour it acts as a search margin: the edge lies 3 pixels out, within 5, so the area grows
    // from 324 to 576.
    c.radius = 5;
    EXPECT_EQ(covered(c, *image), 24 * 24);
}

TEST(Contour, EdgeFollowingBandDropsTheOtherSideOfTheEdge)
{
    // Bright from row 32 down; an open line along row 36 with a band reaching rows 30 to 42.
    auto image = frames(1);
    auto &pixels = static_cast<TypedImage<uint8_t> &>(*image->mem(0));
    for (int y = 32; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            pixels.at(x, y, 0) = 200;
    auto line = contourThrough(*image, {{10, 36}, {50, 36}}, Seg::Contour::Type::OpenPolyline);
    line.radius = 6;
    // Splits the covered pixels at the edge, rows 0 to 31 against 32 to 63. The line is captured
    // by reference, so a later call sees its changed settings.
    auto darkAndBright = [&] {
        const auto mask = line.labelMapFromContour(*image);
        std::pair<int, int> n{0, 0};
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                (y < 32 ? n.first : n.second) += mask->at(x, y, 0);
        return n;
    };
    const auto plain = darkAndBright();
    // The dark part is rows 30 and 31 over about 41 columns, roughly 80 pixels, so 40 is a loose
    // floor. It makes sure that the zero expected below means something.
    EXPECT_GT(plain.first, 40);
    line.adaptiveness = 70;
    const auto adapted = darkAndBright();
    EXPECT_EQ(adapted.first, 0);
    // An equal bright count shows that adapting removes only the far side and does not thin the
    // band on the line's own side.
    EXPECT_EQ(adapted.second, plain.second);
}

TEST(ContoursStorage, KeepsPerFrameListsAndFiltersByMode)
{
    Seg::ContoursStorageComponent s;
    Seg::Contour manual;
    manual.frame = 2;
    manual.creationMode = Seg::Contour::Manual;
    Seg::Contour automatic = manual;
    automatic.creationMode = Seg::Contour::AutomaticModes;
    // add() returns the index within the contour's frame, so numbering starts again at 0 for frame
    // 4.
    EXPECT_EQ(s.add(manual), 0);
    EXPECT_EQ(s.add(automatic), 1);
    automatic.frame = 4;
    EXPECT_EQ(s.add(automatic), 0);
    EXPECT_TRUE(s.hasContours(2, Seg::Contour::Manual));
    EXPECT_FALSE(s.hasContours(4, Seg::Contour::Manual));
    EXPECT_FALSE(s.hasContours(3));
    // Modes are matched as bit masks: asking for Interpolated finds contours marked
    // AutomaticModes, while the manual one is left out.
    const auto found = s.filterContours(Seg::Contour::Interpolated);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].frame, 2);
    EXPECT_EQ(found[0].index, 1);
    EXPECT_EQ(found[1].frame, 4);
    EXPECT_EQ(s.filterContours(Seg::Contour::Manual, 4).size(), 0u);
    // Frame 2 holds indices 0 and 1, so 2 is just past the end and nothing is removed.
    EXPECT_FALSE(s.remove(2, 2));
    EXPECT_TRUE(s.remove(2, 0));
    EXPECT_EQ(s.size(2), 1);
    s.removeAll(2);
    EXPECT_EQ(s.frames(), std::vector<int>{4});

    // The stored form rebuilds the same contours through the component registry.
    Properties tree;
    s.configuration(&tree);
    // The string must match the name the component is registered under. Only the automatic contour
    // of frame 4 is left by now, so that is what the comparison covers.
    auto restored = DataComponentFactory::get().restore("ContoursStorageComponent", tree);
    EXPECT_TRUE(restored->equals(s));
}

TEST(LabelMapToContours, TracesOneContourPerRegionAndLeavesThePixels)
{
    auto labelMap = frames(3);
    auto &pixels = static_cast<TypedImage<uint8_t> &>(*labelMap->mem(1));
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            pixels.at(x, y, 0) = 1;
    for (int y = 30; y < 50; ++y)
        for (int x = 35; x < 45; ++x)
            pixels.at(x, y, 0) = 1;
    // Label 2 is not among the requested values and the speck is a single pixel; neither adds to
    // the expected two contours.
    pixels.at(60, 60, 0) = 2;
    pixels.at(5, 50, 0) = 1;  // a speck
    const std::vector<uint8_t> before(pixels.pointer(), pixels.pointer() + 64 * 64);

    LabelMapToContoursAlgorithm algorithm(*labelMap);
    algorithm.labelValues = {1};
    algorithm.labelNames = {"Liver"};
    algorithm.firstFrame = 2;  // reversed range
    algorithm.lastFrame = 0;
    EXPECT_EQ(algorithm.compute(), 2);
    EXPECT_EQ(algorithm.compute(), 2);  // replaces its own contours

    // The contours are attached to the label map itself. This pointer is read again after a later
    // compute(), so the test relies on the component being refilled and not replaced.
    const auto *storage = labelMap->components().get<Seg::ContoursStorageComponent>();
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->frames(), std::vector<int>{1});
    const auto contours = storage->contours(1);
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_EQ(contours[0].name, "Liver 1");
    EXPECT_EQ(contours[1].name, "Liver 2");
    EXPECT_EQ(contours[0].creationMode, unsigned(Seg::Contour::Generated));
    // With every boundary point kept the polygons give back the regions exactly.
    EXPECT_EQ(covered(contours[0], *labelMap), 100);
    EXPECT_EQ(covered(contours[1], *labelMap), 200);
    EXPECT_EQ(std::vector<uint8_t>(pixels.pointer(), pixels.pointer() + 64 * 64), before);

    // The larger region's outline is 2 * (10 + 20) = 60 pixel sides long; a higher factor must
    // thin it to fewer than 20 points but keep at least 8, so that the shape survives.
    algorithm.divisionFactor = 21;
    algorithm.compute();
    EXPECT_GE(storage->contours(1)[1].points.size(), 8u);
    EXPECT_LT(storage->contours(1)[1].points.size(), 20u);
}

TEST(Spline, SamplesAndApproximatesAClosedCurve)
{
    const std::vector<Eigen::Vector3d> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const Spline spline(square, true);
    const auto samples = spline.getParametricUniformSamples(100);
    ASSERT_EQ(samples.size(), 100u);
    EXPECT_TRUE(samples[0].isApprox(square[0]));
    // Four equal parameter spans share 100 samples, 25 each, so sample 25 falls on the second
    // point. The start is not repeated at the end.
    EXPECT_TRUE(samples[25].isApprox(square[1]));
    const auto approx = spline.getApproximateClosedSpline(10, true);
    ASSERT_EQ(approx.size(), 10u);
    EXPECT_TRUE(approx[0].isApprox(square[0]));
    for (std::size_t i = 1; i < approx.size(); ++i) {
        // The closed curve is between 40 (the square) and about 44 (the circle through its
        // corners) long, so ten even steps are a little over 4. The step from the last point back
        // to the first is not checked.
        const double step = (approx[i] - approx[i - 1]).norm();
        EXPECT_GT(step, 2.0);
        EXPECT_LT(step, 5.0);
    }
}

}  // namespace
}  // namespace Quarvex
