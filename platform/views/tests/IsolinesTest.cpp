/*
 * Checks the outlines drawn around labelled regions, first as plain geometry and then through the
 * renderer. marchingSquares() turns a grid and a label value into line segments; GlIsolineRenderer
 * takes a label image and its label settings and draws such segments in a slice view. The renderer
 * tests record a view's drawing and read back colours and vertex counts. The last test changes one
 * input after another on the same renderer, so its steps build on each other.
 */
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/Isolines.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

#include <map>

using namespace Quarvex;

namespace {

/// Every end point is shared by exactly two segments: the outlines are closed.
bool closed(const std::vector<GUI::Segment2d> &segments)
{
    // The coordinates are used as exact map keys, with no tolerance. Two segments that meet must
    // therefore give bit-identical doubles for the shared point, or it counts as two loose ends.
    std::map<std::pair<double, double>, int> ends;
    for (const auto &[a, b] : segments) {
        ++ends[{a.x(), a.y()}];
        ++ends[{b.x(), b.y()}];
    }
    for (const auto &[p, n] : ends)
        if (n != 2)
            return false;
    // An empty list has no loose ends either, but it counts as not closed, so a missing outline
    // cannot pass.
    return !ends.empty();
}

}  // namespace

TEST(Isolines, MarchingSquaresOutlinesRegions)
{
    struct Case
    {
        const char *name;
        std::vector<int32_t> grid;  // 4 × 4
        size_t segments;
    };
    // Each 2 × 2 cell of neighbouring pixels that holds both inside and outside pixels gives one
    // segment, or two for a saddle. Cells reach one pixel beyond the grid, where everything is
    // outside. The whole grid thus has 5 × 5 cells, of which the 3 × 3 inner ones are uniform,
    // leaving 16 segments. The diagonal pair has six ordinary cells and one saddle: 6 + 2 = 8.
    const std::vector<Case> cases = {
        {"one pixel", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4},
        {"2x2 block", {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0}, 8},
        {"corner pixel at the border", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4},
        {"diagonal pair (saddle)", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 8},
        {"whole grid", std::vector<int32_t>(16, 1), 16},
    };
    for (const Case &c : cases) {
        const auto segments = GUI::marchingSquares(c.grid, 4, 4, 1);
        EXPECT_EQ(segments.size(), c.segments) << c.name;
        EXPECT_TRUE(closed(segments)) << c.name;
    }
    // The single pixel (1, 1) is outlined by the diamond through its edge midpoints.
    const auto diamond = GUI::marchingSquares(cases[0].grid, 4, 4, 1);
    for (const auto &[a, b] : diamond) {
        // Pixel (1, 1) has its centre at (1.5, 1.5), and its edge midpoints lie half a pixel away
        // along one axis. Both ends of each segment thus have a distance sum of 0.5.
        EXPECT_NEAR(std::abs(a.x() - 1.5) + std::abs(a.y() - 1.5), 0.5, 1e-12);
        EXPECT_NEAR(std::abs(b.x() - 1.5) + std::abs(b.y() - 1.5), 0.5, 1e-12);
    }
    EXPECT_TRUE(GUI::marchingSquares(cases[0].grid, 4, 4, 2).empty());
}

TEST(Isolines, RendererDrawsEachVisibleLabelInItsColour)
{
    ImageDescriptor d(PixelType::UInt8, 20, 20, 5);
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (int z = 0; z < 5; ++z)
        for (int y = 5; y < 10; ++y)
            for (int x = 5; x < 10; ++x) {
                mem->at(x, y, z) = 1;
                // Label 2 fills x and y from 13 to 17, apart from label 1 at 5 to 9, so neither
                // outline affects the other.
                mem->at(x + 8, y + 8, z) = 2;
            }
    SharedImage labels(std::move(mem));
    LabelDataComponent config;
    config.setLabelConfig(1, {"one", {1, 0, 0, 1}, true, true, 0});
    config.setLabelConfig(2, {"two", {0, 0, 1, 1}, false, true, 0});
    GUI::SliceView view("Axial", Slice::Axial, true);
    view.glSliceView().setViewportSize(40, 40);
    // At 0.5 mm per pixel the 40 pixels of the viewport span 20 mm, and each voxel covers 2 × 2
    // view pixels.
    view.glSliceView().setScale(0.5);
    GlIsolineRenderer isolines;
    isolines.setLabelMap(&labels);
    isolines.setLabelDataComponent(&config);
    view.glView().addObject(&isolines);
    const GL::DrawLog log = Testing::recordView(view);
    const auto items = Testing::DrawLogInspector(log).items("Axial", "GlIsolineRenderer");
    ASSERT_EQ(items.size(), 1u);  // label 2 is hidden in 2D
    EXPECT_EQ(items[0]->color(), QColor(255, 0, 0));
    // Label 1 covers 5 × 5 voxels = 10 × 10 view pixels: 40 unit segments around it.
    EXPECT_EQ(items[0]->vertices.size(), 80u);
}

// A view's outlines are worked out again only when its plane, the labels or their settings
// change; otherwise the last ones are drawn.
TEST(Isolines, OutlinesFollowEveryChangeAndOnlyThen)
{
    ImageDescriptor d(PixelType::UInt8, 20, 20, 5);
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (int z = 0; z < 5; ++z)
        for (int y = 5; y < 10; ++y)
            for (int x = 5; x < 10; ++x)
                mem->at(x, y, z) = 1;
    SharedImage labels(std::move(mem));
    LabelDataComponent config;
    config.setLabelConfig(1, {"one", {1, 0, 0, 1}, true, true, 0});
    GUI::SliceView view("Axial", Slice::Axial, true);
    view.glSliceView().setViewportSize(40, 40);
    view.glSliceView().setScale(0.5);
    GlIsolineRenderer isolines;
    isolines.setLabelMap(&labels);
    isolines.setLabelDataComponent(&config);
    view.glView().addObject(&isolines);
    const auto drawn = [&] {
        const GL::DrawLog log = Testing::recordView(view);
        std::vector<GL::DrawItem> out;
        // The items are pointers into a log that ends with this lambda, so they are copied out
        // before it returns.
        for (const GL::DrawItem *item :
             Testing::DrawLogInspector(log).items("Axial", "GlIsolineRenderer"))
            out.push_back(*item);
        return out;
    };
    const auto first = drawn();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(drawn()[0].vertices, first[0].vertices);

    // More labels written: a longer outline.
    static_cast<TypedImage<uint8_t> *>(labels.mem())->at(10, 7, 2) = 1;
    EXPECT_GT(drawn()[0].vertices.size(), first[0].vertices.size());
    // Another colour: the new colour.
    config.setLabelConfig(1, {"one", {0, 1, 0, 1}, true, true, 0});
    EXPECT_EQ(drawn()[0].color(), QColor(0, 255, 0));
    // Zoomed in: twice the size.
    view.glSliceView().setScale(0.25);
    const auto zoomed = drawn();
    ASSERT_EQ(zoomed.size(), 1u);
    EXPECT_NE(zoomed[0].vertices, first[0].vertices);
    // A slice outside the labels' slices: nothing.
    Slice away = view.glSliceView().slice().slice();
    // The slice is changed in a copy and then set as a whole. 40 mm along the normal is far beyond
    // the five label slices.
    away.setCenter(away.center() + away.normal() * 40.0);
    view.glSliceView().slice().setSlice(away);
    EXPECT_TRUE(drawn().empty());
}
