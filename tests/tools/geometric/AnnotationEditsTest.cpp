/*
 * Checks that an edit made through a held reference reaches the annotation it was meant for, or
 * changes nothing. An AnnotationRef holds a frame and an index and has to be told about removals
 * and replacements. The AnnotationEdits functions take it together with a layer and return whether
 * they wrote. Three of the tests fill frame 0 of a small project, attempt edits and compare the
 * layer's data, also after a refusal. The last one instead checks how box corners are ordered in a
 * turned image.
 */
#include "tools/geometric/AnnotationEdits.h"

#include "GeometricFixture.h"

#include <Quarvex/Data/Image.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

using V = Eigen::Vector3d;
using Position = AnnotationRef::Position;

GeometricAnnotation landmark(double x)
{
    return annotation(0, V(x, 0, 0));
}
// The box starts at x and is 2 wide in each direction: lesion(4) spans 4 to 6 in x and -1 to 1 in
// y and z.
GeometricAnnotation lesion(double x)
{
    return annotation(1, Geometry::AlignedBox(V(x, -1, -1), V(x + 2, 1, 1)));
}

}  // namespace

TEST(AnnotationEdits, HeldAnnotationFollowsTheLayersRemovals)
{
    struct Case
    {
        // Positions are pairs of frame and index. An empty after means that the held annotation
        // itself was removed.
        Position held;
        Position removed;
        std::optional<Position> after;
    };
    // From {0, 2}, removing index 0 shifts the reference to {0, 1}, and removing index 2 clears
    // it. A later index or another frame leaves it alone.
    for (const Case &c :
         {Case{{0, 2}, {0, 0}, Position{0, 1}}, Case{{0, 2}, {0, 2}, std::nullopt},
          Case{{0, 2}, {0, 3}, Position{0, 2}}, Case{{0, 2}, {1, 0}, Position{0, 2}}}) {
        AnnotationRef ref;
        ref.set(c.held.first, c.held.second);
        ref.removed(c.removed.first, c.removed.second);
        EXPECT_EQ(ref.position(), c.after) << "removed " << c.removed.second;
    }
    AnnotationRef ref;
    ref.set(1, 0);
    // The reference is in frame 1, so replacing frame 0 keeps it, while replacing frame 1 clears
    // it.
    ref.replaced(0);
    EXPECT_TRUE(ref.position());
    ref.replaced(1);
    EXPECT_FALSE(ref.position());
}

TEST(AnnotationEdits, StaleBoxEditorWritesNothingOverALandmark)
{
    GeometricProject p(20, 20, 20);
    auto &layer = p.layer();
    layer.add(0, landmark(5));
    layer.add(0, lesion(0));
    // The editor sits on the focused box; then the focus moves to the landmark.
    ASSERT_TRUE(layer.setFocus(0, 1));
    AnnotationRef editor;
    editor.set(0, 1);
    ASSERT_TRUE(layer.setFocus(0, 0));
    // The editor still holds index 1, but the focus is on index 0, so the write is refused and
    // both entries stay as they were.
    EXPECT_FALSE(AnnotationEdits::writeBackBox(layer, editor, 0, V(-3, -3, -3), V(3, 3, 3)));
    EXPECT_EQ(layer.data()[0][0], landmark(5));
    EXPECT_EQ(layer.data()[0][1], lesion(0));
    // Even when the editor was (wrongly) left on the landmark's position.
    AnnotationRef stale;
    // Reference and focus now agree, so only the kind of the entry, a landmark and not a box, can
    // stop the write.
    stale.set(0, 0);
    EXPECT_FALSE(AnnotationEdits::writeBackBox(layer, stale, 0, V(-3, -3, -3), V(3, 3, 3)));
    EXPECT_EQ(layer.data()[0][0], landmark(5));
    // Back on the box, in the shown frame: written.
    ASSERT_TRUE(layer.setFocus(0, 1));
    // Focus and reference are both on the box in frame 0. Only the shown frame, 1, differs, and
    // that is enough to refuse.
    EXPECT_FALSE(AnnotationEdits::writeBackBox(layer, editor, 1, V(-3, -3, -3), V(3, 3, 3)))
        << "another frame shown";
    EXPECT_TRUE(AnnotationEdits::writeBackBox(layer, editor, 0, V(-3, -3, -3), V(3, 3, 3)));
    EXPECT_EQ(layer.data()[0][1], annotation(1, Geometry::AlignedBox(V(-3, -3, -3), V(3, 3, 3))));
}

TEST(AnnotationEdits, LandmarkDragNeverOverwritesABoxThatTookItsPlace)
{
    GeometricProject p(20, 20, 20);
    auto &layer = p.layer();
    for (const auto &a : {landmark(0), landmark(1), lesion(4)})
        layer.add(0, a);
    // Dragging landmark 1 while the layer removes the first entry: the drag follows it.
    AnnotationRef dragged;
    dragged.set(0, 1);
    // The reference does not watch the layer by itself. This handler passes each removal on to it.
    layer.signalAnnotationRemoved.connect(
        [&dragged](GeometricAnnotation, uint64_t f, uint64_t i) { dragged.removed(f, i); });
    // The landmark moves from index 1 to 0 and the box from 2 to 1. An unadjusted reference would
    // now point at the box.
    layer.remove(0, 0);
    EXPECT_TRUE(AnnotationEdits::moveLandmark(layer, dragged, V(7, 7, 0)));
    EXPECT_EQ(layer.data()[0][0], annotation(0, V(7, 7, 0)));
    EXPECT_EQ(layer.data()[0][1], lesion(4));
    // A drag holding the box's position writes nothing there.
    AnnotationRef onTheBox;
    onTheBox.set(0, 1);
    EXPECT_FALSE(AnnotationEdits::moveLandmark(layer, onTheBox, V(9, 9, 0)));
    EXPECT_EQ(layer.data()[0][1], lesion(4));
    AnnotationRef beyond;
    // Two entries are left in frame 0, so index 5 lies past the end and must be refused without
    // reading it.
    beyond.set(0, 5);
    EXPECT_FALSE(AnnotationEdits::moveLandmark(layer, beyond, V(9, 9, 0)));
}

TEST(AnnotationEdits, LineHandlesMoveAnEndOrTheWholeSegment)
{
    GeometricProject p(20, 20, 20);
    auto &layer = p.layer();
    layer.add(0, annotation(2, Geometry::LineSegment(V(0, 0, 0), V(10, 0, 0))));
    layer.add(0, landmark(3));
    AnnotationRef ref;
    ref.set(0, 0);
    AnnotationPicker::LineHandle handle;
    // Only the end goes to the target point; the start stays at the origin.
    handle.part = AnnotationPicker::LinePart::End;
    ASSERT_TRUE(AnnotationEdits::moveLine(layer, ref, handle, V(10, 5, 0)));
    EXPECT_EQ(layer.data()[0][0], annotation(2, Geometry::LineSegment(V(0, 0, 0), V(10, 5, 0))));
    // The whole line moves by adding each offset to the target (1, 1, 0): the start becomes (-1,
    // 1, 0) and the end (3, 1, 0).
    handle.part = AnnotationPicker::LinePart::Segment;
    handle.startOffset = V(-2, 0, 0);
    handle.endOffset = V(2, 0, 0);
    ASSERT_TRUE(AnnotationEdits::moveLine(layer, ref, handle, V(1, 1, 0)));
    EXPECT_EQ(layer.data()[0][0], annotation(2, Geometry::LineSegment(V(-1, 1, 0), V(3, 1, 0))));
    ref.set(0, 1);
    EXPECT_FALSE(AnnotationEdits::moveLine(layer, ref, handle, V(1, 1, 0)));
    EXPECT_EQ(layer.data()[0][1], landmark(3));
}

TEST(AnnotationEdits, BoxCornersFollowTheImagesPixelAxes)
{
    // An image turned by 90 degrees about z: its pixel x runs along the world's y.
    Image image(ImageDescriptor(PixelType::UInt8, 10, 10, 10));
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(M_PI / 2, V::UnitZ()).toRotationMatrix();
    image.setMatrix(m);
    // Sorting the world coordinates would give (-1, 1, 0) and (2, 4, 3). After a quarter turn one
    // pixel axis runs against its world axis, so that pair would be reversed there. The corners
    // are therefore compared in pixels.
    const auto [lower, upper] = AnnotationEdits::minMax(V(2, 1, 3), V(-1, 4, 0), image);
    EXPECT_LT(image.worldToPixel(lower).x(), image.worldToPixel(upper).x());
    EXPECT_LT(image.worldToPixel(lower).y(), image.worldToPixel(upper).y());
    EXPECT_LT(image.worldToPixel(lower).z(), image.worldToPixel(upper).z());
    // The same box whichever corner comes first.
    const auto swapped = AnnotationEdits::minMax(V(-1, 4, 0), V(2, 1, 3), image);
    EXPECT_TRUE(swapped.first.isApprox(lower));
    EXPECT_TRUE(swapped.second.isApprox(upper));
}
