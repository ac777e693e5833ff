/*
 * Checks which annotation a mouse position picks, mostly with tables of cases whose text is
 * printed on failure. Landmarks and lines are picked through a view, by their distance on the
 * screen from the mouse. With the mouse at the world origin and 1 pixel to 1 mm, x and y in the
 * tables read directly as pixel offsets. Boxes need no view: they are tested for containing the
 * mouse, and the image passed in decides whether z counts. The results are indexes into the whole
 * frame, including entries of other kinds.
 */
#include "tools/geometric/AnnotationPicking.h"

#include "GeometricFixture.h"

#include <Quarvex/Data/Image.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

using V = Eigen::Vector3d;
using Frame = std::vector<GeometricAnnotation>;
using Part = AnnotationPicker::LinePart;

/// A view of 1 pixel = 1 mm looking down z through the slice z = 0.
GL::ViewState oneToOne()
{
    return GL::ViewState(Eigen::Matrix4d::Identity(), 1.0, Eigen::Vector2i(200, 200));
}

GeometricAnnotation point(const V &p)
{
    return annotation(0, p);
}
GeometricAnnotation line(const V &a, const V &b)
{
    return annotation(2, Geometry::LineSegment(a, b));
}
GeometricAnnotation box(const V &lo, const V &hi)
{
    return annotation(1, Geometry::AlignedBox(lo, hi));
}

}  // namespace

TEST(AnnotationPicking, RadiusGrowsWithTheDrawnSizeBeyondTwentyPixels)
{
    // The radius is half the drawn size but at least 10: sizes 4 and 20 both give 10, size 30
    // gives 15.
    EXPECT_EQ(AnnotationPicker::radius(4), 10.0);
    EXPECT_EQ(AnnotationPicker::radius(20), 10.0);
    EXPECT_EQ(AnnotationPicker::radius(30), 15.0);
}

TEST(AnnotationPicking, LandmarkUnderTheMouse)
{
    struct Case
    {
        std::string what;
        double pointSize;
        Frame frame;
        std::optional<std::size_t> picked;
    };
    // The nearest landmark in the world is chosen first, and its screen distance is tested
    // afterwards. In the last case the point at x = 12 wins with 12 mm against 40 and 30, then
    // fails the radius of 10, so the point drawn right under the mouse is not picked either. The
    // radius itself is excluded.
    const std::vector<Case> cases = {
        {"9 px away, size 10", 10, {point({9, 0, 0})}, 0},
        {"11 px away, size 10", 10, {point({11, 0, 0})}, std::nullopt},
        {"exactly at the radius", 10, {point({0, 10, 0})}, std::nullopt},
        {"14 px away, size 30", 30, {point({14, 0, 0})}, 0},
        {"16 px away, size 30", 30, {point({0, -16, 0})}, std::nullopt},
        {"equal distances: the earlier", 10, {point({5, 0, 0}), point({-5, 0, 0})}, 0},
        {"the nearer of two", 10, {point({8, 0, 0}), point({0, 3, 0})}, 1},
        {"only points count", 10, {line({0, 0, 0}, {5, 0, 0}), point({4, 0, 0})}, 1},
        {"a landmark of another slice, drawn over the mouse", 10, {point({0, 0, 3})}, 0},
        {"a landmark on the slice", 10, {point({2, 0, 0.4})}, 0},
        {"the nearest in the world, whatever its slice",
         10,
         {point({0, 0, 2}), point({3, 0, 0})},
         0},
        {"the nearest in the world is out of reach on the screen: none",
         10,
         {point({12, 0, 0}), point({0, 0, 40}), point({30, 0, 0})},
         std::nullopt},
    };
    const AnnotationPicker picker(oneToOne());
    for (const Case &c : cases)
        EXPECT_EQ(picker.landmark(c.frame, V::Zero(), c.pointSize), c.picked) << c.what;
}

TEST(AnnotationPicking, LineEndPointsBeforeSegments)
{
    struct Case
    {
        std::string what;
        Frame frame;
        std::optional<std::size_t> index;
        // Not compared when no line is expected; the same goes for the point.
        Part part;
        V point;
    };
    // End points of all lines are tried before any segment: an end 8 px away beats a segment 2 px
    // away. The picked point keeps the z of its line, as the last case shows with z = 4.
    const std::vector<Case> cases = {
        {"an end point within the radius wins over a closer segment",
         {line({-50, 2, 0}, {50, 2, 0}), line({0, 8, 0}, {0, 50, 0})},
         1,
         Part::Start,
         {0, 8, 0}},
        {"the end point", {line({30, 0, 0}, {0, 7, 0})}, 0, Part::End, {0, 7, 0}},
        {"equal end points: the start", {line({5, 0, 0}, {-5, 0, 0})}, 0, Part::Start, {5, 0, 0}},
        {"the nearer end of two lines",
         {line({7, 0, 0}, {40, 0, 0}), line({0, 6, 0}, {0, 40, 0})},
         1,
         Part::Start,
         {0, 6, 0}},
        {"the segment's point nearest the mouse",
         {line({-50, 3, 0}, {50, 3, 0})},
         0,
         Part::Segment,
         {0, 3, 0}},
        {"equal segments: the earlier",
         {line({-50, 4, 0}, {50, 4, 0}), line({-50, -4, 0}, {50, -4, 0})},
         0,
         Part::Segment,
         {0, 4, 0}},
        {"nothing within the radius",
         {line({-50, 12, 0}, {50, 12, 0})},
         std::nullopt,
         Part::Start,
         {0, 0, 0}},
        {"a line of another slice, drawn over the mouse",
         {line({-50, 1, 4}, {50, 1, 4})},
         0,
         Part::Segment,
         {0, 1, 4}},
    };
    const AnnotationPicker picker(oneToOne());
    for (const Case &c : cases) {
        const auto handle = picker.line(c.frame, V::Zero(), 10);
        // Once both agree on having a value, the index can be dereferenced below. A mismatch ends
        // the whole test, not just this case.
        ASSERT_EQ(handle.has_value(), c.index.has_value()) << c.what;
        if (!handle)
            continue;
        EXPECT_EQ(handle->index, *c.index) << c.what;
        EXPECT_EQ(handle->part, c.part) << c.what;
        EXPECT_TRUE(handle->point.isApprox(c.point)) << c.what;
    }
    // A segment keeps its ends' offsets from the picked point.
    const auto held = picker.line({line({-50, 3, 0}, {50, 3, 0})}, V::Zero(), 10);
    ASSERT_TRUE(held);
    // The picked point is (0, 3, 0), so the start at (-50, 3, 0) lies at offset (-50, 0, 0).
    // Adding the offsets to a moved point gives the ends of the moved line.
    EXPECT_TRUE(held->startOffset.isApprox(V(-50, 0, 0)));
    EXPECT_TRUE(held->endOffset.isApprox(V(50, 0, 0)));
}

TEST(AnnotationPicking, BoxContainingTheMouse)
{
    struct Case
    {
        std::string what;
        Frame frame;
        V mouse;
        // Expected index when the image is a volume and when it is a single slice.
        std::optional<std::size_t> volume, slice;
    };
    const Frame nested = {box({-10, -10, -10}, {10, 10, 10}), box({-5, -5, -5}, {5, 5, 5})};
    // The same boxes in reverse order show that the inner one wins by its extent and not by its
    // place in the list.
    const Frame nestedReversed = {nested[1], nested[0]};
    // Both boxes have sides of 15 and neither contains the other, so list order decides.
    const Frame overlapping = {box({-10, -10, -10}, {5, 5, 5}), box({-5, -5, -5}, {10, 10, 10})};
    // A mouse on a face does not count as inside: the box starting at x = 0 is missed at the
    // origin. The box from z = 2 to 6 is missed on the volume but found on the slice, where z is
    // ignored.
    const std::vector<Case> cases = {
        {"nested: the inner one", nested, V::Zero(), 1, 1},
        {"nested, inner first: the inner one", nestedReversed, V::Zero(), 0, 0},
        {"outside the inner one", nested, {7, 0, 0}, 0, 0},
        {"overlapping: the earlier", overlapping, V::Zero(), 0, 0},
        {"on the edge is outside",
         {box({0, -5, -5}, {5, 5, 5})},
         V::Zero(),
         std::nullopt,
         std::nullopt},
        {"beyond the box in z: only a volume tests z",
         {box({-5, -5, 2}, {5, 5, 6})},
         V::Zero(),
         std::nullopt,
         0},
        {"landmarks and lines are no boxes",
         {point({0, 0, 0}), line({-5, 0, 0}, {5, 0, 0})},
         V::Zero(),
         std::nullopt,
         std::nullopt},
    };
    // The two images differ in their slice count alone, 41 against 1, so a differing result comes
    // from that.
    const Image volume(ImageDescriptor(PixelType::UInt8, 41, 41, 41));
    const Image slice(ImageDescriptor(PixelType::UInt8, 41, 41, 1));
    for (const Case &c : cases) {
        EXPECT_EQ(AnnotationPicker::box(c.frame, c.mouse, volume), c.volume) << c.what;
        EXPECT_EQ(AnnotationPicker::box(c.frame, c.mouse, slice), c.slice) << c.what;
    }
}
