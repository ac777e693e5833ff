#include "PageFixture.h"
#include "common/VindraSettings.h"
#include "dataset/DataSetGeometricAnnotationData.h"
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

/// Draws one view of the page into a log and counts the items of a renderer.
std::size_t drawnItems(GUI::View &view, const std::string &tag)
{
    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewName = view.name();
    {
        GL::RecordingBackend backend(pass);
        GL::BackendScope scope(backend);
        view.draw();
    }
    return Testing::DrawLogInspector(log).items(view.name(), tag).size();
}

}  // namespace

TEST(AnnotationRenderers, AnnotationsShowOnTheirSliceAndFollowTheSwitches)
{
    {
        VindraSettings s;
        s.showLabelMapContours.setValue(true);
    }
    auto project = pageProject(8, 1, Modality::CT, true);
    auto page = std::make_unique<AnnotationView>(
        *project, nullptr,
        [](DisplayWidgetMultiAdapter, QWidget *) { return std::make_unique<RecordingPanel>(); },
        false);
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
