/*
 * Checks the texts and the scale bar laid over the views of a four-view display, and the direction
 * in which the axial image is shown. A volume with known values and window settings is shown,
 * overlays are added to the views, and the whole display is rendered into a log that is searched
 * for texts and pixels. Slice, zoom and pointer state are read when drawing, so fitting and
 * pointer moves come before the render they should affect.
 */
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/Overlays.h>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::GUI;

TEST(RadiologyViewOverlays, TextsOfTheSliceViewsFollowTheirState)
{
    ImageDescriptor d(PixelType::Int16, 30, 20, 10);
    auto mem = TypedImage<int16_t>::zeros(d);
    // All voxels but one hold 7, so the value under the pointer does not depend on which voxel
    // next to the centre is picked.
    mem->fill(7);
    mem->at(0, 0, 0) = -5;
    SharedImageSet volume(std::make_shared<SharedImage>(std::move(mem)));
    volume.components().getOrCreate<DisplayOptions2d>()->setWindow(400);
    volume.components().getOrCreate<DisplayOptions2d>()->setLevel(40);
    RadiologyDisplay display;
    display.resize({600, 400});
    display.showData(&volume);
    std::vector<View *> views;
    for (const auto &v : display.views())
        views.push_back(v.get());
    using namespace RadiologyViewOverlays;
    // The same flags go to all views, including the 3D view, which must leave out those that only
    // make sense on a slice, such as the window and level.
    addOverlays(views, ViewName | OrientationLetters | ScaleBar | WindowLevel | SlicePosition | Zoom
                           | ImageSize | ValueUnderCursor);
    for (int i = 1; i < 4; ++i)
        display.sliceView(i - 1).fitToData();
    // The pointer over the axial view's centre: the value there.
    display.sliceView(0).handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 0, {149, 99}));

    GL::DrawLog log;
    display.render(log);
    const Testing::DrawLogInspector inspector(log);
    struct Case
    {
        const char *view;
        std::vector<std::string> texts;
    };
    for (const Case &c :
         {Case{"Axial",
               {"Axial", "L", "R", "A", "P", "Slice 5/10", "W: 400 L: 40", "Zoom: 100%",
                "30 x 20 x 10", "Value: 7"}},
          Case{"Sagittal", {"Sagittal", "P", "A", "S", "I", "Slice 15/30"}},
          Case{"Coronal", {"Coronal", "L", "R", "S", "I", "Slice 10/20"}}, Case{"3D", {"3D"}}}) {
        for (const std::string &t : c.texts)
            EXPECT_TRUE(inspector.hasText(c.view, t)) << c.view << ": " << t;
    }
    EXPECT_FALSE(inspector.hasText("3D", "W: 400 L: 40"));
    // Taking the texts away from all overlay items leaves the single item that is not text.
    EXPECT_EQ(inspector.items("Axial", "overlay").size() - inspector.texts("Axial").size(),
              1u);  // bar

    setOverlayVisibility(display.sliceView(0), WindowLevel, false);
    // The log still holds the first drawing, whose window text would otherwise be found again.
    log.clear();
    display.render(log);
    EXPECT_FALSE(Testing::DrawLogInspector(log).hasText("Axial", "W: 400 L: 40"));
}

TEST(RadiologyViewOverlays, ScaleBarLengthsAndOrientationLetters)
{
    using namespace RadiologyViewOverlays;
    // The lengths fit the largest 1, 2 or 5 times a power of ten within a fifth of the width: 30
    // gives 6, so 5; 4 gives 0.8, so 0.5. A width of 0 must give 0, as no power of ten fits.
    const std::vector<std::pair<double, double>> bars
        = {{500, 100}, {100, 20}, {30, 5}, {4, 0.5}, {0, 0}};
    for (const auto &[width, length] : bars)
        EXPECT_DOUBLE_EQ(scaleBarLength(width), length) << width;
    // The component with the largest absolute value picks the axis and its sign the letter, so in
    // (0.1, -0.9, 0.3) the -0.9 along y gives "A".
    EXPECT_EQ(orientationLetter({0.9, 0.1, 0}), "L");
    EXPECT_EQ(orientationLetter({-0.9, 0.1, 0}), "R");
    EXPECT_EQ(orientationLetter({0.1, -0.9, 0.3}), "A");
    EXPECT_EQ(orientationLetter({0, 0.2, -0.9}), "I");
}

// Loaders deliver top-down data, which the annotation page shows with the flip on: the axial
// view then has the anterior rows (low y in LPS) at the top, as radiologists read it, and the
// letter "A" above. Turning the flip off mirrors the picture and its letters together.
TEST(RadiologyViewOverlays, FlipKeepsTopDownDataUprightAndMirrorsBottomUpData)
{
    ImageDescriptor d(PixelType::Int16, 30, 20, 10);
    auto mem = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 30; ++x)
                mem->at(x, y, z) = 1000;
    SharedImageSet volume(std::make_shared<SharedImage>(std::move(mem)));
    // A window of 1000 around level 500 spans 0 to 1000, so the two halves come out at opposite
    // ends of the grey range.
    volume.components().getOrCreate<DisplayOptions2d>()->setWindow(1000);
    volume.components().getOrCreate<DisplayOptions2d>()->setLevel(500);
    RadiologyDisplay display;
    display.resize({600, 400});
    display.showData(&volume);
    std::vector<View *> views;
    for (const auto &v : display.views())
        views.push_back(v.get());
    RadiologyViewOverlays::addOverlays(views, RadiologyViewOverlays::OrientationLetters);

    struct Case
    {
        const char *name;
        bool flip;
        bool anteriorUp;
    };
    for (const Case &c : {Case{"top_down", true, true}, Case{"bottom_up", false, false}}) {
        SCOPED_TRACE(c.name);
        display.sliceView(0).setFlipY(c.flip);
        display.sliceView(0).fitToData();
        GL::DrawLog log;
        display.render(log);
        const Testing::DrawLogInspector inspector(log);
        const QImage slice = inspector.sliceImage("Axial");
        ASSERT_FALSE(slice.isNull());
        const int cx = slice.width() / 2, cy = slice.height() / 2;
        // The two samples lie on either side of the centre row, where the bright and dark halves
        // meet. Image rows count downwards, so cy - 20 is the upper one.
        const int upper = qGray(inspector.slicePixel("Axial", cx, cy - 20));
        const int lower = qGray(inspector.slicePixel("Axial", cx, cy + 20));
        EXPECT_EQ(upper > lower, c.anteriorUp) << upper << " " << lower;

        // The value -1 marks a letter that was not found, which the assertions after the loop turn
        // into a failure before the positions are compared.
        double aY = -1, pY = -1;
        for (const auto *item : inspector.itemsOfKind("Axial", GL::PrimitiveKind::Text)) {
            if (item->text == "A")
                aY = item->vertices.at(0).y();
            if (item->text == "P")
                pY = item->vertices.at(0).y();
        }
        ASSERT_GE(aY, 0);
        ASSERT_GE(pY, 0);
        // Screen y grows downwards, so a smaller y for "A" puts it above "P". Picture and letters
        // are checked against the same expectation, so they cannot flip separately.
        EXPECT_EQ(aY < pY, c.anteriorUp);
    }
}
