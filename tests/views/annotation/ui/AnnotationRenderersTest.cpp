#include "PageFixture.h"
#include "common/VindraSettings.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "tools/framework/AnnotationActionSharedState.h"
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
    const GL::DrawLog log = Testing::recordView(view);
    std::vector<GL::DrawItem> out;
    for (const GL::DrawItem *item : Testing::DrawLogInspector(log).items(view.name(), tag))
        out.push_back(*item);
    return out;
}

/// How many annotations a renderer drew: landmarks as points, boxes and lines as lines.
std::size_t drawnItems(GUI::View &view, const std::string &tag)
{
    const GL::PrimitiveKind shape
        = tag == "GlLandmarks" ? GL::PrimitiveKind::Points : GL::PrimitiveKind::Lines;
    std::size_t count = 0;
    for (const GL::DrawItem &item : drawn(view, tag))
        count += item.kind == shape ? 1 : 0;
    return count;
}

std::vector<std::string> texts(const std::vector<GL::DrawItem> &items)
{
    std::vector<std::string> out;
    for (const GL::DrawItem &item : items)
        if (item.kind == GL::PrimitiveKind::Text)
            out.push_back(item.text);
    return out;
}

std::vector<float> sizes(const std::vector<GL::DrawItem> &items, GL::PrimitiveKind kind)
{
    std::vector<float> out;
    for (const GL::DrawItem &item : items)
        if (item.kind == kind)
            out.push_back(item.size);
    return out;
}

/// A panel whose tools share display settings, as the standard panel's do.
class SharingPanel : public RecordingPanel
{
public:
    AnnotationActionSharedState *sharedState() override { return &state; }
    AnnotationActionSharedState state;
};

ProjectLayers::GeometricAnnotationType annotationType(const QString &name,
                                                      GeometricAnnotationKind kind)
{
    ProjectLayers::GeometricAnnotationType type;
    type.name = name;
    type.kind = kind;
    type.color = Eigen::Vector4d(0.2, 0.8, 0.2, 1.0);
    return type;
}

}  // namespace

TEST(AnnotationRenderers, AnnotationsShowOnTheirSliceAndFollowTheSwitches)
{
    {
        VindraSettings s;
        s.showLabelMapContours.setValue(true);
    }
    auto project = pageProject(8, 1, Modality::CT, true);
    auto page = recordingPage(*project);
    page->resize(1000, 640);
    loadPageDataSet(*project, 8, 1);
    DataSet &dataSet = *project->currentDataSet();
    GeometricAnnotation onPlane, offPlane, box, line;
    onPlane.geometry = Eigen::Vector3d(0, 0, 0);
    offPlane.geometry = Eigen::Vector3d(0, 0, 6);
    box.geometry = Geometry::AlignedBox(Eigen::Vector3d(-3, -3, -3), Eigen::Vector3d(3, 3, 3));
    line.geometry = Geometry::LineSegment(Eigen::Vector3d(-5, 0, 4), Eigen::Vector3d(5, 0, 4));
    for (const auto &a : {onPlane, offPlane, box, line})
        dataSet.geometricAnnotations()->add(0, a);

    GUI::View &axial = *page->display().view(1);
    GUI::View &volume = *page->display().view(4);
    axial.glView().setViewportSize(200, 200);
    volume.glView().setViewportSize(200, 200);
    page->resetViews(false);
    EXPECT_EQ(page->landmarksRenderer().data(), &dataSet);
    // The axial plane through the centre cuts the box and holds one landmark; the line lies
    // 4 mm above it. The 3D view shows everything.
    EXPECT_EQ(drawnItems(axial, "GlLandmarks"), 1u);
    EXPECT_EQ(drawnItems(axial, "GlBoundingBoxes"), 1u);
    EXPECT_EQ(drawnItems(axial, "GlLineMeasurements"), 0u);
    EXPECT_EQ(drawnItems(volume, "GlLandmarks"), 2u);
    EXPECT_EQ(drawnItems(volume, "GlLineMeasurements"), 1u);
    EXPECT_TRUE(page->isolineRenderer().visible());

    // Hiding the 2D annotations hides them and the outlines in the slice views only.
    page->form().labelsVisible2D->setChecked(false);
    EXPECT_EQ(drawnItems(axial, "GlLandmarks"), 0u);
    EXPECT_FALSE(page->isolineRenderer().visible());
    EXPECT_EQ(drawnItems(volume, "GlLandmarks"), 2u);
    page->form().labelsVisible2D->setChecked(true);
    // The import preview hides the annotations everywhere; the label maps stay.
    page->setGeometricAnnotationsVisible(false);
    EXPECT_EQ(drawnItems(volume, "GlLandmarks"), 0u);
    EXPECT_EQ(drawnItems(axial, "GlBoundingBoxes"), 0u);
    EXPECT_TRUE(page->isolineRenderer().visible());
    page->setGeometricAnnotationsVisible(true);

    project->unloadCurrentDataSet();
    EXPECT_EQ(page->landmarksRenderer().data(), nullptr);
    page.reset();
}

TEST(AnnotationRenderers, LandmarksAndLinesFollowThePanelsDisplaySettings)
{
    auto project = pageProject(8, 1, Modality::CT, true, false,
                               {annotationType("Apex", GeometricAnnotationKind::Landmark),
                                annotationType("Base", GeometricAnnotationKind::Landmark),
                                annotationType("Femur", GeometricAnnotationKind::LineMeasurement),
                                annotationType("Tibia", GeometricAnnotationKind::LineMeasurement)});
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
    EXPECT_EQ(page->landmarksRenderer().settings(), &panel->state.landmarks);
    EXPECT_EQ(page->lineMeasurementsRenderer().settings(), &panel->state.lines);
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
    add(0, Eigen::Vector3d(0, 0, 0));
    add(2, Geometry::LineSegment(Eigen::Vector3d(-5, 0, 0), Eigen::Vector3d(5, 0, 0)));
    add(1, Eigen::Vector3d(2, 0, 0));
    add(3, Geometry::LineSegment(Eigen::Vector3d(0, -2, 0), Eigen::Vector3d(0, 1.14159, 0)));
    add(0, Eigen::Vector3d(4, 0, 0));
    add(2, Geometry::LineSegment(Eigen::Vector3d(0, 0, -3), Eigen::Vector3d(0, 0, 3)));
    GUI::View &volume = *page->display().view(4);
    volume.glView().setViewportSize(200, 200);
    page->resetViews(false);

    using Strings = std::vector<std::string>;
    using Sizes = std::vector<float>;
    // Defaults: 10-pixel points, 2-pixel lines, names and lengths.
    auto landmarks = drawn(volume, "GlLandmarks");
    EXPECT_EQ(texts(landmarks), (Strings{"Apex #1", "Base #1", "Apex #2"}));
    EXPECT_EQ(sizes(landmarks, GL::PrimitiveKind::Points), (Sizes{10, 10, 10}));
    auto lines = drawn(volume, "GlLineMeasurements");
    EXPECT_EQ(texts(lines),
              (Strings{"Femur #1 (10.00 mm)", "Tibia #1 (3.14 mm)", "Femur #2 (6.00 mm)"}));
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Lines), (Sizes{2, 2, 2}));
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Points), (Sizes{10, 10, 10}));

    // What the tools set is what the next repaint draws; the focused one is drawn again.
    panel->state.landmarks.size = 4.0;
    panel->state.landmarks.showNames = false;
    panel->state.lines.size = 20.0;
    panel->state.lines.showNames = false;
    ASSERT_TRUE(dataSet.geometricAnnotations()->setFocus(0, 1));
    landmarks = drawn(volume, "GlLandmarks");
    EXPECT_TRUE(texts(landmarks).empty());
    EXPECT_EQ(sizes(landmarks, GL::PrimitiveKind::Points), (Sizes{4, 4, 4}));
    lines = drawn(volume, "GlLineMeasurements");
    EXPECT_EQ(texts(lines), (Strings{"10.00 mm", "3.14 mm", "6.00 mm"}));
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Lines), (Sizes{12, 17, 12, 12}))
        << "the focused line again, with 25-pixel ends";
    panel->state.lines.size = 4.0;
    panel->state.lines.showLengths = false;
    ASSERT_TRUE(dataSet.geometricAnnotations()->setFocus(0, 4));
    landmarks = drawn(volume, "GlLandmarks");
    EXPECT_EQ(sizes(landmarks, GL::PrimitiveKind::Points), (Sizes{4, 4, 4, 15}))
        << "the focused landmark at 15 pixels, whatever the size";
    lines = drawn(volume, "GlLineMeasurements");
    EXPECT_TRUE(texts(lines).empty());
    EXPECT_EQ(sizes(lines, GL::PrimitiveKind::Lines), (Sizes{1, 1, 1}));
    page.reset();

    // The page's own panel binds them the same way.
    AnnotationView standard(*project, nullptr, AnnotationView::PanelFactory(), false);
    AnnotationActionSharedState *shared = standard.toolPanel()->sharedState();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(standard.landmarksRenderer().settings(), &shared->landmarks);
    EXPECT_EQ(standard.lineMeasurementsRenderer().settings(), &shared->lines);
}
