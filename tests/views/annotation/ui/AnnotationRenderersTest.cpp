/*
 * Checks what the landmark, line and bounding box renderers of the annotation page draw, by
 * recording a view into a draw log and reading the items back. Each test builds a project with its
 * own annotation types, loads a volume into the page, adds annotations to a frame and then
 * compares counts, sizes and labels. Nothing is cached between checks: every call of the drawing
 * helper records the view afresh, so changed settings, focus or frames show in the next call. The
 * viewports are given a size and the views reset before the first recording. Annotation types are
 * referred to by their position in the list given to the project.
 */
#include "views/annotation/AnnotationRenderers.h"

#include "PageFixture.h"
#include "PageRenderers.h"
#include "common/VindraSettings.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "views/annotation/GeometricAnnotationRenderers.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/Isolines.h>

#include <QCheckBox>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// Draws one view of the page into a log: the items of one renderer.
std::vector<GL::DrawItem> drawn(GUI::View &view, const std::string &tag)
{
    // The items are copied because the log they are taken from ends with this function.
    const GL::DrawLog log = Testing::recordView(view);
    std::vector<GL::DrawItem> out;
    for (const GL::DrawItem *item : Testing::DrawLogInspector(log).items(view.name(), tag))
        out.push_back(*item);
    return out;
}

/// One size per primitive drawn: per dot for points, per segment for lines, per outline for
/// the others.
std::vector<float> sizes(const std::vector<GL::DrawItem> &items, GL::PrimitiveKind kind)
{
    std::vector<float> out;
    for (const GL::DrawItem &item : items)
        if (item.kind == kind) {
            // One item can hold several dots or segments, so its size is repeated for each. A
            // Points item with two vertices at size 10 gives {10, 10}, and a Lines item with four
            // vertices at width 2 gives {2, 2}.
            const std::size_t n = kind == GL::PrimitiveKind::Points  ? item.vertices.size()
                                  : kind == GL::PrimitiveKind::Lines ? item.vertices.size() / 2
                                                                     : 1;
            out.insert(out.end(), n, item.size);
        }
    return out;
}

/// The width of every box outline drawn.
std::vector<float> outlines(const std::vector<GL::DrawItem> &items)
{
    // Counts whatever is not text, so it suits only a renderer that draws nothing but outlines and
    // labels, with one item per outline.
    std::vector<float> out;
    for (const GL::DrawItem &item : items)
        if (item.kind != GL::PrimitiveKind::Text)
            out.push_back(item.size);
    return out;
}

/// How many annotations a renderer drew (without a focus): landmarks as dots, lines as
/// segments, boxes as outlines.
std::size_t drawnItems(GUI::View &view, const std::string &tag)
{
    // Lines also draw dots at their ends; counting segments alone keeps a line from being counted
    // three times. Any tag other than the two named here is counted as outlines.
    const auto items = drawn(view, tag);
    if (tag == "landmarks")
        return sizes(items, GL::PrimitiveKind::Points).size();
    if (tag == "lineMeasurements")
        return sizes(items, GL::PrimitiveKind::Lines).size();
    return outlines(items).size();
}

// Keeps the drawing order, which the tests compare with the order of the annotations in the frame.
std::vector<std::string> texts(const std::vector<GL::DrawItem> &items)
{
    std::vector<std::string> out;
    for (const GL::DrawItem &item : items)
        if (item.kind == GL::PrimitiveKind::Text)
            out.push_back(item.text);
    return out;
}

/// A panel whose tools share display settings, as the standard panel's do.
class SharingPanel : public RecordingPanel
{
public:
    // Hands out the address of a member, so the settings live exactly as long as the panel, and a
    // test can change them directly between two recordings.
    AnnotationActionSharedState *sharedState() override { return &state; }
    AnnotationActionSharedState state;
};

ProjectLayers::GeometricAnnotationType greenType(const QString &name, GeometricAnnotationKind kind)
{
    ProjectLayers::GeometricAnnotationType type;
    type.name = name;
    type.kind = kind;
    type.color = Eigen::Vector4d(0.2, 0.8, 0.2, 1.0);
    return type;
}

}  // namespace

TEST(AnnotationRenderers, EveryViewShowsTheFramesAnnotationsAndFollowsTheSwitches)
{
    {
        // Switched on before the page is built, so that the outlines start visible and the checks
        // below can tell when they are hidden.
        VindraSettings s;
        s.showLabelMapContours.setValue(true);
    }
    // The positions here are the type numbers used below: 0 for Tip, 1 for Lesion and 2 for Femur.
    auto project = pageProject(8, 1, Modality::CT, true, false,
                               {greenType("Tip", GeometricAnnotationKind::Landmark),
                                greenType("Lesion", GeometricAnnotationKind::BoundingBox),
                                greenType("Femur", GeometricAnnotationKind::LineMeasurement)});
    auto page = recordingPage(*project);
    page->resize(1000, 640);
    loadPageDataSet(*project, 8, 1);
    DataSet &dataSet = *project->currentDataSet();
    // Adds to frame 0, the only frame of this volume. The geometry may be a point, a box or a line
    // segment.
    const auto add = [&](uint64_t type, decltype(GeometricAnnotation::geometry) geometry) {
        GeometricAnnotation a;
        a.type = type;
        a.geometry = std::move(geometry);
        dataSet.geometricAnnotations()->add(0, a);
    };
    add(0, Eigen::Vector3d(0, 0, 0));
    add(0, Eigen::Vector3d(0, 0, 6));
    add(1, Geometry::AlignedBox(Eigen::Vector3d(-3, -3, -3), Eigen::Vector3d(3, 3, 3)));
    // A box whose face lies on the plane, and one that ends 1.5 mm above it.
    add(1, Geometry::AlignedBox(Eigen::Vector3d(-2, -2, 0), Eigen::Vector3d(2, 2, 4)));
    add(1, Geometry::AlignedBox(Eigen::Vector3d(-2, -2, 1.5), Eigen::Vector3d(2, 2, 4)));
    add(2, Geometry::LineSegment(Eigen::Vector3d(-5, 0, 4), Eigen::Vector3d(5, 0, 4)));

    // View 1 is the axial slice view and view 4 the 3D view; both are checked because the slice
    // view must not leave out what lies off its plane.
    GUI::View &axial = *page->display().view(1);
    GUI::View &volume = *page->display().view(4);
    axial.glView().setViewportSize(200, 200);
    volume.glView().setViewportSize(200, 200);
    page->resetViews(false);
    EXPECT_EQ(pageRenderer<GlLandmarks>(*page).data(), &dataSet);
    // The axial plane through the centre holds one landmark and cuts one box; the other
    // landmark, box and the line lie above it and show all the same, with their labels, as in
    // the 3D view.
    EXPECT_EQ(drawnItems(axial, "landmarks"), 2u);
    // Numbers count within a type and follow the order of adding: the landmark on the plane is #1,
    // the one 6 mm above it #2.
    EXPECT_EQ(texts(drawn(axial, "landmarks")), (std::vector<std::string>{"Tip #1", "Tip #2"}));
    EXPECT_EQ(drawnItems(axial, "boundingboxes"), 3u);
    EXPECT_EQ(texts(drawn(axial, "boundingboxes")),
              (std::vector<std::string>{"Lesion #1", "Lesion #2", "Lesion #3"}));
    EXPECT_EQ(drawnItems(axial, "lineMeasurements"), 1u);
    EXPECT_EQ(drawnItems(volume, "landmarks"), 2u);
    EXPECT_EQ(drawnItems(volume, "lineMeasurements"), 1u);
    EXPECT_EQ(drawnItems(volume, "boundingboxes"), 3u);
    // The bounds stay empty although each of these renderers has just drawn something.
    EXPECT_TRUE(pageRenderer<GlLandmarks>(*page).bounds().isEmpty());
    EXPECT_TRUE(pageRenderer<GlBoundingBoxes>(*page).bounds().isEmpty());
    EXPECT_TRUE(pageRenderer<GlLineMeasurements>(*page).bounds().isEmpty());
    // The outlines depend on the contour setting made at the start as well as on the 2D switch
    // used next.
    EXPECT_TRUE(pageRenderer<GlIsolineRenderer>(*page).visible());

    // Hiding the 2D annotations hides them and the outlines in the slice views only.
    control<QCheckBox>(*page, "LabelsVisible2D")->setChecked(false);
    EXPECT_EQ(drawnItems(axial, "landmarks"), 0u);
    EXPECT_FALSE(pageRenderer<GlIsolineRenderer>(*page).visible());
    EXPECT_EQ(drawnItems(volume, "landmarks"), 2u);
    control<QCheckBox>(*page, "LabelsVisible2D")->setChecked(true);
    // The import preview hides the annotations everywhere; the label maps stay.
    page->setGeometricAnnotationsVisible(false);
    EXPECT_EQ(drawnItems(volume, "landmarks"), 0u);
    EXPECT_EQ(drawnItems(axial, "boundingboxes"), 0u);
    EXPECT_TRUE(pageRenderer<GlIsolineRenderer>(*page).visible());
    page->setGeometricAnnotationsVisible(true);

    // Unloading must reset the renderers' data pointer while the page is still alive, since the
    // data set it pointed to is gone.
    project->unloadCurrentDataSet();
    EXPECT_EQ(pageRenderer<GlLandmarks>(*page).data(), nullptr);
    page.reset();
}

TEST(AnnotationRenderers, LandmarksAndLinesFollowThePanelsDisplaySettings)
{
    auto project = pageProject(8, 1, Modality::CT, true, false,
                               {greenType("Apex", GeometricAnnotationKind::Landmark),
                                greenType("Base", GeometricAnnotationKind::Landmark),
                                greenType("Femur", GeometricAnnotationKind::LineMeasurement),
                                greenType("Tibia", GeometricAnnotationKind::LineMeasurement)});
    // Set from inside the factory, which hands ownership to the page. The pointer is valid only
    // until the page is reset further down.
    SharingPanel *panel = nullptr;
    auto page = std::make_unique<AnnotationView>(
        *project, nullptr,
        [&panel](DisplayWidgetMultiAdapter, QWidget *) {
            auto made = std::make_unique<SharingPanel>();
            panel = made.get();
            return made;
        },
        false);
    ASSERT_NE(panel, nullptr);
    // The addresses are compared, not the values: the renderers read the panel's own settings,
    // which is why plain assignments to them below are enough to change the drawing.
    EXPECT_EQ(pageRenderer<GlLandmarks>(*page).settings(), &panel->state.landmarks);
    EXPECT_EQ(pageRenderer<GlLineMeasurements>(*page).settings(), &panel->state.lines);
    page->resize(1000, 640);
    loadPageDataSet(*project, 8, 1);
    DataSet &dataSet = *project->currentDataSet();
    // Landmarks A, B, A and lines Femur, Tibia, Femur in one frame, in that list order.
    const auto add = [&](uint64_t type, decltype(GeometricAnnotation::geometry) geometry) {
        GeometricAnnotation a;
        a.type = type;
        a.geometry = std::move(geometry);
        dataSet.geometricAnnotations()->add(0, a);
    };
    // Landmarks and lines alternate in one list, so an index counts both: 1 is the first Femur
    // line and 4 the second Apex landmark. The focus calls below use these indices.
    add(0, Eigen::Vector3d(0, 0, 0));
    add(2, Geometry::LineSegment(Eigen::Vector3d(-5, 0, 0), Eigen::Vector3d(5, 0, 0)));
    add(1, Eigen::Vector3d(2, 0, 0));
    // The length is 2 + 1.14159 = 3.14159, shown as 3.14 to check the rounding to two decimals.
    add(3, Geometry::LineSegment(Eigen::Vector3d(0, -2, 0), Eigen::Vector3d(0, 1.14159, 0)));
    add(0, Eigen::Vector3d(4, 0, 0));
    add(2, Geometry::LineSegment(Eigen::Vector3d(0, 0, -3), Eigen::Vector3d(0, 0, 3)));
    GUI::View &volume = *page->display().view(4);
    volume.glView().setViewportSize(200, 200);
    page->resetViews(false);

    using Strings = std::vector<std::string>;
    using Sizes = std::vector<float>;
    // Defaults: 10-pixel points, 2-pixel lines, names and lengths.
    auto landmarks = drawn(volume, "landmarks");
    // Each type has its own count, so Base starts at #1 between the two Apex landmarks.
    EXPECT_EQ(texts(landmarks), (Strings{"Apex #1", "Base #1", "Apex #2"}));
    EXPECT_EQ(sizes(landmarks, GL::PrimitiveKind::Points), (Sizes{10, 10, 10}));
    auto lines = drawn(volume, "lineMeasurements");
    EXPECT_EQ(texts(lines),
              (Strings{"Femur #1 (10.00 mm)", "Tibia #1 (3.14 mm)", "Femur #2 (6.00 mm)"}));
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Lines), (Sizes{2, 2, 2}));
    // Three lines with two ends each make six dots, drawn at the full size of 10 while the lines
    // themselves are 2 wide.
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Points), (Sizes(6, 10.0f)));

    // What the tools set is what the next repaint draws; the focused one is drawn again.
    panel->state.landmarks.size = 4.0;
    panel->state.landmarks.showNames = false;
    panel->state.lines.size = 20.0;
    panel->state.lines.showNames = false;
    // Index 1 is a line, so the landmarks below are expected without an additional dot.
    ASSERT_TRUE(dataSet.geometricAnnotations()->setFocus(0, 1));
    landmarks = drawn(volume, "landmarks");
    EXPECT_TRUE(texts(landmarks).empty());
    EXPECT_EQ(sizes(landmarks, GL::PrimitiveKind::Points), (Sizes{4, 4, 4}));
    lines = drawn(volume, "lineMeasurements");
    // Without the name the length stands alone, with no brackets round it. The focused line is
    // drawn twice but labelled once.
    EXPECT_EQ(texts(lines), (Strings{"10.00 mm", "3.14 mm", "6.00 mm"}));
    // The expected widths all fit the size minus 8, but at least 1: size 10 gives 2, 20 gives 12
    // and 4 gives 1. The focused line fits as well, with its 25-pixel ends and 17.
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Lines), (Sizes{12, 12, 12, 17}))
        << "the focused line again, with 25-pixel ends";
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Points), (Sizes{20, 20, 20, 20, 20, 20, 25, 25}));
    panel->state.lines.size = 4.0;
    panel->state.lines.showLengths = false;
    // The focus moves from a line to a landmark in the same frame, so the line must lose its
    // second drawing while the landmark gains one.
    ASSERT_TRUE(dataSet.geometricAnnotations()->setFocus(0, 4));
    landmarks = drawn(volume, "landmarks");
    EXPECT_EQ(sizes(landmarks, GL::PrimitiveKind::Points), (Sizes{4, 4, 4, 15}))
        << "the focused landmark at 15 pixels, whatever the size";
    lines = drawn(volume, "lineMeasurements");
    // With names and lengths both off there is no label at all, not an empty one.
    EXPECT_TRUE(texts(lines).empty());
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Lines), (Sizes{1, 1, 1}));
    // Destroys the panel too; the panel pointer must not be used from here on.
    page.reset();

    // The page's own panel binds them the same way.
    AnnotationView standard(*project, nullptr, StandardToolPanel::factory(*project, nullptr, false),
                            false);
    // The standard panel's state is reached through the general interface, so the cast also checks
    // that it is of the type whose landmark and line settings the renderers use.
    auto *shared = dynamic_cast<AnnotationActionSharedState *>(standard.toolPanel()->sharedState());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(pageRenderer<GlLandmarks>(standard).settings(), &shared->landmarks);
    EXPECT_EQ(pageRenderer<GlLineMeasurements>(standard).settings(), &shared->lines);
}

TEST(AnnotationRenderers, FollowTheShownFrameAndTheLayersEdits)
{
    auto project = pageProject(8, 2, Modality::CT, true, false,
                               {greenType("Apex", GeometricAnnotationKind::Landmark),
                                greenType("Lesion", GeometricAnnotationKind::BoundingBox)});
    auto page = recordingPage(*project);
    page->resize(1000, 640);
    loadPageDataSet(*project, 8, 2);
    DataSet &dataSet = *project->currentDataSet();
    DataSet::GeometricAnnotationData &layer = *dataSet.geometricAnnotations();
    const auto annotation = [](uint64_t type, decltype(GeometricAnnotation::geometry) geometry) {
        GeometricAnnotation a;
        a.type = type;
        a.geometry = std::move(geometry);
        return a;
    };
    // Makes a box 2 wide from x to x + 2, so its centre is at x + 1; the checks below identify a
    // box by that centre.
    const auto box = [&](double x) {
        return annotation(
            1, Geometry::AlignedBox(Eigen::Vector3d(x, -1, -1), Eigen::Vector3d(x + 2, 1, 1)));
    };
    // Frame 0 gets a landmark and a box. Frame 1 gets a landmark, a box and a second landmark at
    // indices 0, 1 and 2.
    layer.add(0, annotation(0, Eigen::Vector3d(0, 0, 0)));
    layer.add(0, box(0));
    layer.add(1, annotation(0, Eigen::Vector3d(1, 0, 0)));
    layer.add(1, box(4));
    layer.add(1, annotation(0, Eigen::Vector3d(2, 0, 0)));
    GUI::View &volume = *page->display().view(4);
    volume.glView().setViewportSize(200, 200);
    page->resetViews(false);
    const GlBoundingBoxes &boxes = pageRenderer<GlBoundingBoxes>(*page);
    using Strings = std::vector<std::string>;
    using Sizes = std::vector<float>;

    // Frame 0 shows its own annotations; a focus in another frame highlights nothing.
    ASSERT_TRUE(layer.setFocus(1, 0));
    // The focus is on index 0 of frame 1, and frame 0 has a landmark at index 0 too. One dot of
    // size 10 shows that the frame is compared as well as the index.
    EXPECT_EQ(texts(drawn(volume, "landmarks")), (Strings{"Apex #1"}));
    EXPECT_EQ(sizes(drawn(volume, "landmarks"), GL::PrimitiveKind::Points), (Sizes{10}));
    EXPECT_EQ(outlines(drawn(volume, "boundingboxes")), (Sizes{2}));
    // An edit in frame 1 changes nothing on screen.
    layer.change(1, 1, box(8));
    // The renderer keeps a box for the landmark too, so box indices equal list indices.
    ASSERT_EQ(boxes.boxCount(), 2u) << "one box per annotation of the frame, of any kind";
    // Box 1 of frame 0 spans 0 to 2. Had the edit in frame 1 reached it, the centre would be 9
    // instead of 1.
    EXPECT_NEAR(boxes.box(1)->center().x(), 1.0, 1e-9);

    // Frame 1: its annotations, numbered from 1 again, the focused landmark at 15 pixels.
    dataSet.image()->selection().setFocus(1);
    EXPECT_EQ(texts(drawn(volume, "landmarks")), (Strings{"Apex #1", "Apex #2"}));
    // Two dots for the two landmarks and a third for the focused one, which is drawn again on top
    // of its normal dot.
    EXPECT_EQ(sizes(drawn(volume, "landmarks"), GL::PrimitiveKind::Points), (Sizes{10, 10, 15}));
    EXPECT_EQ(texts(drawn(volume, "boundingboxes")), (Strings{"Lesion #1"}));
    // The edit made while frame 0 was shown is picked up on the switch: the box now spans 8 to 10.
    EXPECT_NEAR(boxes.box(1)->center().x(), 9.0, 1e-9);

    // Boxes follow additions, changes and removals one by one; the focused one is 4 wide.
    layer.add(1, box(-6));
    // The box just added comes last, at index 3, behind the landmark, box and landmark already in
    // this frame.
    ASSERT_TRUE(layer.setFocus(1, 3));
    // Two values for two boxes: unlike a landmark or line, the focused box is drawn once, only
    // wider.
    EXPECT_EQ(outlines(drawn(volume, "boundingboxes")), (Sizes{2, 4}));
    layer.change(1, 3, box(-10));
    // The changed box spans -10 to -8, so its centre is -9 and its width is still 2.
    EXPECT_NEAR(boxes.box(3)->center().x(), -9.0, 1e-9);
    EXPECT_NEAR(boxes.box(3)->extent().x(), 2.0, 1e-9);
    // Removes the first landmark, so later entries move down by one: the boxes go from indices 1
    // and 3 to 0 and 2, and the remaining landmark becomes index 1.
    layer.remove(1, 0);
    ASSERT_EQ(boxes.boxCount(), 3u);
    EXPECT_NEAR(boxes.box(2)->center().x(), -9.0, 1e-9);
    EXPECT_EQ(outlines(drawn(volume, "boundingboxes")), (Sizes{2, 4}))
        << "the focus moved down with its box";
    // Numbers are not fixed to an annotation: the landmark that was Apex #2 is now Apex #1.
    EXPECT_EQ(texts(drawn(volume, "landmarks")), (Strings{"Apex #1"}));

    // A Bounding Box type whose geometry is no box: a box of no size at the origin, labelled.
    layer.add(1, annotation(1, Eigen::Vector3d(5, 5, 5)));
    EXPECT_EQ(texts(drawn(volume, "boundingboxes")),
              (Strings{"Lesion #1", "Lesion #2", "Lesion #3"}));
    // Index 3 is the annotation just added. Its type makes it count and be labelled as a box,
    // while its point at (5, 5, 5) is not used as a position.
    EXPECT_EQ(boxes.box(3)->center(), Eigen::Vector3d::Zero());
    EXPECT_EQ(boxes.box(3)->extent(), Eigen::Vector3d::Zero());
    page.reset();
}

TEST(AnnotationRenderers, BoxesOnASingleSliceAreOneUnitDeepAndLabelledOffTheirCorner)
{
    auto project = pageProject(1, 1, Modality::CT, true, false,
                               {greenType("Lesion", GeometricAnnotationKind::BoundingBox)});
    auto page = recordingPage(*project);
    page->resize(1000, 640);
    loadPageDataSet(*project, 1, 1);
    DataSet &dataSet = *project->currentDataSet();
    GeometricAnnotation a;
    // The box has no depth: both corners are at z = 0, as on a volume with one slice. The type is
    // left unset, and the label expected below is that of the project's only type.
    a.geometry = Geometry::AlignedBox(Eigen::Vector3d(-4, -3, 0), Eigen::Vector3d(4, 3, 0));
    dataSet.geometricAnnotations()->add(0, a);
    GUI::View &view2D = *page->display().view(0);
    view2D.glView().setViewportSize(200, 200);
    page->resetViews(false);

    const GlBox &box = *pageRenderer<GlBoundingBoxes>(*page).box(0);
    // Width and height come from the corners, 4 - (-4) = 8 and 3 - (-3) = 6, while the depth of 0
    // is raised to 1.
    EXPECT_TRUE(box.extent().isApprox(Eigen::Vector3d(8, 6, 1)));
    const auto items = drawn(view2D, "boundingboxes");
    ASSERT_EQ(texts(items), (std::vector<std::string>{"Lesion #1"}));
    // The lower corner is at (-4, -3), so the label belongs at (-3, -2). Whatever is not text must
    // be a closed outline of four corners, the box seen flat rather than its edges in 3D.
    for (const GL::DrawItem &item : items)
        if (item.kind == GL::PrimitiveKind::Text) {
            // One pixel spacing (1 mm) off the lower corner in x and y.
            EXPECT_NEAR(item.vertices[0].x(), -3.0, 1e-9);
            EXPECT_NEAR(item.vertices[0].y(), -2.0, 1e-9);
        } else {
            EXPECT_EQ(item.kind, GL::PrimitiveKind::LineLoop);
            EXPECT_EQ(item.vertices.size(), 4u);
        }
    page.reset();
}
