/*
 * Tests how ContourRaster turns contours into pixels when it writes a frame, removes a contour or
 * paints a preview. The first tests use rectangles and discs whose pixel counts can be worked out
 * by hand. The last one compares random shapes with insideEvenOdd(), a slow fill that asks pixel
 * by pixel. Both kinds pass a lock table indexed by label value, and pixels that already hold a
 * locked label must keep it.
 */
#include "tools/contour/ContourRaster.h"

#include "ContourScene.h"

#include <Quarvex/Data/Spline.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace Quarvex {
namespace {

struct ContourRasterTest : ::testing::Test
{
    Testing::ContourScene scene;
    // The empty braces set all entries to false, so a test starts with no label locked.
    std::array<bool, 256> locked{};

    void write(int frame, const std::vector<Seg::Contour> &contours)
    {
        ContourRaster::writeFrame(scene.labelMap(), frame, contours, scene.image(), locked);
    }
};

TEST_F(ContourRasterTest, OverlapTakesTheGreaterLabelWhicheverCameFirstAndClearsTheRest)
{
    scene.labels(1).at(60, 60, 0) = 2;  // brush work outside every contour
    for (bool fiveFirst : {false, true}) {
        SCOPED_TRACE(fiveFirst ? "5 first" : "2 first");
        const Seg::Contour two = scene.rectangle(1, 10, 10, 30, 30, 2);
        const Seg::Contour five = scene.rectangle(1, 20, 20, 40, 40, 5);
        write(1, fiveFirst ? std::vector<Seg::Contour>{five, two}
                           : std::vector<Seg::Contour>{two, five});
        EXPECT_EQ(scene.at(25, 25, 1), 5);
        EXPECT_EQ(scene.at(15, 15, 1), 2);
        EXPECT_EQ(scene.at(35, 35, 1), 5);
        EXPECT_EQ(scene.at(60, 60, 1), 0);
        // Each rectangle covers 20 x 20 = 400 pixels. They share the 10 x 10 area from 20 to 30,
        // which goes to label 5 and leaves 300 for label 2.
        EXPECT_EQ(scene.count(2, 1), 400 - 100);
        EXPECT_EQ(scene.count(5, 1), 400);
        // Other frames are not touched.
        EXPECT_EQ(scene.count(0, 0), 64 * 64);
    }
}

TEST_F(ContourRasterTest, LockedLabelUnderAnAcceptedContourStays)
{
    scene.disc(0, 20, 20, 3, 4);
    // Counted instead of written as a number, as it depends on how the disc is drawn. The disc
    // lies wholly inside the rectangle, so subtracting it from 400 below is exact.
    const int lockedPixels = scene.count(4);
    locked[4] = true;
    write(0, {scene.rectangle(0, 10, 10, 30, 30, 2)});
    EXPECT_EQ(scene.count(4), lockedPixels);
    EXPECT_EQ(scene.count(2), 400 - lockedPixels);
}

TEST_F(ContourRasterTest, RemovingAContourClearsOnlyItsOwnUnlockedLabel)
{
    const Seg::Contour two = scene.rectangle(0, 10, 10, 30, 30, 2);
    write(0, {two});
    scene.disc(0, 20, 20, 3, 4);  // label 4 painted over the contour's pixels
    scene.disc(0, 12, 12, 1, 1);  // and label 1, locked
    locked[1] = true;
    const int four = scene.count(4), one = scene.count(1);
    ContourRaster::removePixels(scene.labelMap(), 0, {two}, scene.image(), locked);
    EXPECT_EQ(scene.count(2), 0);
    // Label 4 is not locked; it stays because removal clears only pixels that still hold the
    // contour's own label.
    EXPECT_EQ(scene.count(4), four);
    EXPECT_EQ(scene.count(1), one);
}

TEST_F(ContourRasterTest, PreviewMarksUnlockedPixelsOnlyAndLeavesTheLabelMap)
{
    scene.disc(0, 20, 20, 2, 1);
    const std::vector<uint8_t> before = scene.copy();
    locked[1] = true;
    // The preview is a separate image of the label map's size that starts at 0, so marks can be
    // told from untouched pixels.
    auto preview = std::make_unique<SharedImageSet>(
        std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(scene.labels().descriptor())));
    ContourRaster::paintPreview(scene.labelMap(), 0, scene.rectangle(0, 10, 10, 30, 30, 2),
                                scene.image(), locked, *preview);
    const auto &p = static_cast<const TypedImage<uint8_t> &>(*preview->get(0)->mem());
    EXPECT_EQ(p.at(20, 20, 0), 1);    // locked label kept
    EXPECT_EQ(p.at(11, 11, 0), 255);  // background inside
    EXPECT_EQ(p.at(40, 40, 0), 0);
    // Compares the whole label map, as a preview must not write to it anywhere.
    EXPECT_EQ(scene.copy(), before);
}

/// Whether the pixel centre (x, y) lies inside the closed outline by the even-odd rule, with
/// the crossing of each edge taken on the half-open span of rows low.y <= y < high.y: the
/// definition the rasteriser's fill must meet, asked pixel by pixel.
bool insideEvenOdd(const std::vector<Eigen::Vector3d> &outline, int x, int y)
{
    bool inside = false;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const Eigen::Vector3d &a = outline[i];
        // The modulus joins the last point to the first, so the outline need not repeat its
        // starting point.
        const Eigen::Vector3d &b = outline[(i + 1) % outline.size()];
        // A horizontal edge spans no rows, and its slope would divide by zero.
        if (a.y() == b.y())
            continue;
        const Eigen::Vector3d &low = a.y() < b.y() ? a : b;
        const Eigen::Vector3d &high = a.y() < b.y() ? b : a;
        // Leaving out the upper end keeps a shared corner from counting twice: with edges from y 2
        // to 5 and 5 to 9, row 5 meets only the second.
        if (y < low.y() || y >= high.y())
            continue;
        const double slope = (high.x() - low.x()) / (high.y() - low.y());
        // Each crossing at or left of the centre flips the state. With edges at x 10 and 30,
        // centre 10 is inside and centre 30 is outside, which gives 20 pixels per row.
        if (low.x() + (y - low.y()) * slope <= x)
            inside = !inside;
    }
    return inside;
}

TEST(ContourRasterReference, FrameMatchesAPixelByPixelEvenOddFillOfEveryContour)
{
    // Polygons and splines of 3 to 12 points, convex or not, crossing themselves, running off
    // the frame, with repeated label values, over locked and unlocked brush work.
    Testing::ContourScene scene(1, 97, 83);
    // The fixed seed makes a run repeatable, though the distributions may yield other shapes with
    // another standard library.
    std::mt19937 random(11);
    // Both ranges reach 12 pixels beyond the 97 x 83 frame on each side, so some outlines get
    // clipped.
    std::uniform_real_distribution<double> x(-12.0, 109.0), y(-12.0, 95.0), r(2.0, 30.0);
    // Labels include the locked value 3: the lock protects pixels that hold it but does not keep a
    // contour from painting it.
    std::uniform_int_distribution<int> points(3, 12), label(1, 6), coin(0, 1);
    std::array<bool, 256> locked{};
    locked[3] = true;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        scene.disc(0, x(random), y(random), r(random), 3);
        scene.disc(0, x(random), y(random), r(random), 4);
        // Taken after the brush work and before the fill, as the expected result depends on which
        // pixels were locked at that moment. The label map carries over from round to round.
        const std::vector<uint8_t> before = scene.copy();
        std::vector<Seg::Contour> contours;
        for (int k = 0; k < 6; ++k) {
            std::vector<std::array<double, 2>> at;
            // Every third contour lies on whole and half pixels, where crossings meet centres.
            for (int i = points(random); i > 0; --i)
                at.push_back(k % 3 == 0 ? std::array<double, 2>{std::round(2 * x(random)) / 2,
                                                                std::round(2 * y(random)) / 2}
                                        : std::array<double, 2>{x(random), y(random)});
            contours.push_back(scene.polygon(0, at, label(random),
                                             coin(random) ? Seg::Contour::Type::ClosedSpline
                                                          : Seg::Contour::Type::ClosedPolyLine));
        }
        ContourRaster::writeFrame(scene.labelMap(), 0, contours, scene.image(), locked);

        std::vector<std::vector<Eigen::Vector3d>> outlines;
        for (const Seg::Contour &c : contours) {
            std::vector<Eigen::Vector3d> control;
            // Contours store world positions, while the reference fill works in pixel coordinates.
            for (const Eigen::Vector3d &p : c.points)
                control.push_back(scene.image().get(0)->worldToPixel(p));
            std::vector<Eigen::Vector3d> outline = control;
            if (c.type == Seg::Contour::Type::ClosedSpline) {
                const Spline spline(control, true);
                outline.clear();
                // The reference has to sample the spline at the same steps as the rasteriser, or
                // the two polygons would differ slightly at the edges. The end point is left out,
                // as the outline closes itself.
                for (int s = 0; s < spline.segments() * Spline::kSamplesPerSegment; ++s)
                    outline.push_back(spline.at(double(s) / Spline::kSamplesPerSegment));
            }
            outlines.push_back(std::move(outline));
        }
        int mismatches = 0, labelled = 0;
        for (int py = 0; py < 83; ++py)
            for (int px = 0; px < 97; ++px) {
                // Pixels are stored row by row with a width of 97, so pixel (5, 2) is at index
                // 199.
                uint8_t expected = before[std::size_t(py * 97 + px)];
                if (!locked[expected]) {
                    // An unlocked pixel starts from 0, which drops old brush work, and then takes
                    // the greatest label covering it: 2 and 5 give 5 in either order.
                    expected = 0;
                    for (std::size_t c = 0; c < contours.size(); ++c)
                        if (insideEvenOdd(outlines[c], px, py))
                            expected = std::max(expected, uint8_t(contours[c].label));
                }
                mismatches += scene.at(px, py) != expected;
                // Label 3 is left out because locked brush work alone would make the count
                // positive.
                labelled += expected != 0 && expected != 3;
            }
        EXPECT_EQ(mismatches, 0);
        // Keeps the round from passing merely because no contour painted a pixel.
        EXPECT_GT(labelled, 0);
    }
}

}  // namespace
}  // namespace Quarvex
