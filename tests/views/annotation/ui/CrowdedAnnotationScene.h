#pragma once

// A page showing a slice view crowded with labelled geometric annotations: the scene of the
// repaint benchmark and of the pixel comparison that keeps its speed-ups honest.
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "project/Project.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/Display.h>

#include <QTest>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace Quarvex::Testing {

/// What the crowded scene holds: an `edge` x `edge` x `slices` image of 1 mm voxels with
/// landmarks of two types, boxes (5 to 20 mm) and lines spread through it, all in one frame.
/// `slices` 1 puts every annotation on the one image plane.
struct CrowdedSceneSetup
{
    int edge = 256;
    int slices = 1;
    int landmarks = 10000;
    int boxes = 1000;
    int lines = 0;
    QSize viewSize = QSize(1280, 800);
    bool raster = false;  ///< the software canvas even where OpenGL is available
    bool focus = false;   ///< focus the first landmark
};

/// A project with one dataset and its annotation layer, loaded on a page whose slice view
/// (the axial one for a volume) is maximised and drawn synchronously.
struct CrowdedAnnotationScene
{
    explicit CrowdedAnnotationScene(const CrowdedSceneSetup &setup, bool withAnnotations = true)
    {
        std::vector<std::unique_ptr<Project::AnnotationLayer>> layers;
        layers.push_back(std::make_unique<Project::AnnotationLayer>(
            "Marks", "marks",
            std::vector<ProjectLayers::GeometricAnnotationType>{
                type("Tip", GeometricAnnotationKind::Landmark, {0.9, 0.3, 0.2, 1.0}),
                type("Apex", GeometricAnnotationKind::Landmark, {1.0, 0.8, 0.1, 1.0}),
                type("Lesion", GeometricAnnotationKind::BoundingBox, {0.2, 0.8, 0.3, 1.0}),
                type("Span", GeometricAnnotationKind::LineMeasurement, {0.3, 0.6, 1.0, 0.8})}));
        project = Project::dummyProject(ProjectType::GeometricAnnotations, {}, std::move(layers));
        ImageMetadata metadata;
        metadata.width = metadata.height = setup.edge;
        metadata.slices = setup.slices;
        metadata.channels = 1;
        metadata.images = 1;
        DataSource source;
        source.path = "/images/volume.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));

        auto pixels = TypedImage<uint16_t>::zeros(
            ImageDescriptor(PixelType::UInt16, setup.edge, setup.edge, setup.slices));
        uint16_t *p = pixels->pointer();
        for (std::size_t i = 0; i < pixels->elements(); ++i)
            p[i] = uint16_t((i * 7) % 1000);
        auto image = std::make_unique<SharedImageSet>(std::move(pixels));
        image->get()->setSpacing(Eigen::Vector3d::Ones(), true);

        GL::ContextManager::get().setForceUnavailable(setup.raster);
        page = std::make_unique<AnnotationView>(
            *project, nullptr, StandardToolPanel::factory(*project, nullptr, false), false);
        GL::ContextManager::get().setForceUnavailable(false);
        page->resize(setup.viewSize);
        page->show();
        project->setCurrentDataSet(
            DataSet::load(*project->descriptors()[0], std::move(image), {}, true));

        if (withAnnotations) {
            auto &layer = *project->currentDataSet()->geometricAnnotations();
            layer.setFrameData(0, annotations(setup));
            if (setup.focus)
                layer.setFocus(0, 0);
        }
        GUI::RadiologyDisplay &display = page->display();
        view = display.view(setup.slices > 1 ? 1 : 0);
        display.autoLayouter()->setMaximizedView(view);
        display.relayout();
        page->resetViews(false);
        ready = QTest::qWaitForWindowExposed(page.get());
        page->displayWidget()->setSynchronousFrames(true);
        page->displayWidget()->repaintNow();
    }

    /// Landmarks on voxel centres in z, as clicks on a slice put them; then boxes, then lines.
    static std::vector<GeometricAnnotation> annotations(const CrowdedSceneSetup &setup)
    {
        std::mt19937 random(7);
        const double halfXY = (setup.edge - 1) / 2.0, halfZ = (setup.slices - 1) / 2.0;
        std::uniform_real_distribution<double> xy(-halfXY, halfXY), z(-halfZ, halfZ),
            size(5.0, 20.0);
        std::vector<GeometricAnnotation> frame;
        for (int i = 0; i < setup.landmarks; ++i) {
            GeometricAnnotation a;
            a.type = uint64_t(i % 2);
            a.geometry
                = Eigen::Vector3d(xy(random), xy(random), std::round(z(random) + halfZ) - halfZ);
            frame.push_back(a);
        }
        for (int i = 0; i < setup.boxes; ++i) {
            const Eigen::Vector3d c(xy(random), xy(random), z(random));
            const Eigen::Vector3d e(size(random), size(random),
                                    setup.slices > 1 ? size(random) : 0);
            GeometricAnnotation a;
            a.type = 2;
            a.geometry = Geometry::AlignedBox(c - e / 2, c + e / 2);
            frame.push_back(a);
        }
        for (int i = 0; i < setup.lines; ++i) {
            const double zz = std::round(z(random) + halfZ) - halfZ;
            const Eigen::Vector3d a(xy(random), xy(random), zz), b(xy(random), xy(random), zz);
            GeometricAnnotation line;
            line.type = 3;
            line.geometry = Geometry::LineSegment(a, b);
            frame.push_back(line);
        }
        return frame;
    }

    static ProjectLayers::GeometricAnnotationType
    type(const QString &name, GeometricAnnotationKind kind, const Eigen::Vector4d &color)
    {
        ProjectLayers::GeometricAnnotationType t;
        t.name = name;
        t.kind = kind;
        t.color = color;
        return t;
    }

    std::unique_ptr<Project> project;
    std::unique_ptr<AnnotationView> page;
    GUI::View *view = nullptr;
    bool ready = false;
};

}  // namespace Quarvex::Testing
