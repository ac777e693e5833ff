/*
 * Builds the in-memory project, page and image that the page tests run on. A test first makes a
 * project with one record, then a page whose tool panel only records calls, and then loads a
 * synthetic volume as the current dataset. The record's metadata and the loaded image are built
 * separately from the same fixed width, height and spacing, so a change to one needs the same
 * change in the other. Callers likewise pass matching slices, frames and modality to both steps.
 */
#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "views/annotation/ui/AnnotationToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// The tool panel's stand-in: records what the page hands on.
class RecordingPanel : public AnnotationToolPanel
{
public:
    // Creates the label on first use and hands out the same one afterwards. If the label has been
    // destroyed meanwhile, the pointer reads as null and a new label is made.
    QWidget *widget() override
    {
        if (!m_widget) {
            m_widget = new QLabel("Tools");
            m_widget->setObjectName("RecordingPanel");
        }
        return m_widget;
    }
    bool inputEvent(QEvent *event) override
    {
        // Qt sends ShortcutOverride ahead of a key press, so recording it would add a second entry
        // for one key.
        if (event->type() != QEvent::ShortcutOverride)
            events.push_back(event->type());
        return false;
    }
    void dataLoaded(DataSet &) override { ++loads; }
    void dataUnloaded() override { ++unloads; }
    void setPixelwiseOpacityVisibility(float a2, float a3, bool, bool) override
    {
        alpha2D = a2;
        alpha3D = a3;
    }
    // Both notifications go into one list, so a test can check their order as well as their
    // number.
    void activeLayerAboutToChange() override { layerEvents.push_back("before"); }
    void activeLayerChanged() override { layerEvents.push_back("after"); }
    void configure(const Properties *) override { ++configures; }
    void configuration(Properties *) const override {}

    std::vector<QEvent::Type> events;
    std::vector<std::string> layerEvents;
    int loads = 0, unloads = 0, configures = 0;
    // -1 lies outside the range of an opacity, so it shows that no value has been handed on yet.
    float alpha2D = -1, alpha3D = -1;

private:
    // A guarded pointer, not an owner: the panel never deletes the label, and Qt clears the
    // pointer when the label is destroyed.
    QPointer<QLabel> m_widget;
};

/// The tool-panel factory of the page tests: a RecordingPanel.
inline std::unique_ptr<AnnotationToolPanel> recordingPanel(DisplayWidgetMultiAdapter, QWidget *)
{
    return std::make_unique<RecordingPanel>();
}

/// A page whose tool panel is a RecordingPanel.
inline std::unique_ptr<AnnotationView> recordingPage(Project &project,
                                                     ProjectSortFilter *sortFilter = nullptr)
{
    return std::make_unique<AnnotationView>(project, sortFilter, recordingPanel, false);
}

/// An in-memory project with one label-map layer ("Organs"; with `withVesselLayer` a second,
/// "Vessels") and one dataset record.
inline std::unique_ptr<Project>
pageProject(int slices, int frames, Modality modality = Modality::CT,
            bool withAnnotationLayer = false, bool withVesselLayer = false,
            std::vector<ProjectLayers::GeometricAnnotationType> annotationTypes
            = std::vector<ProjectLayers::GeometricAnnotationType>(1))
{
    // One element, filled in below and reused for the second layer.
    std::vector<ProjectLayers::PixelwiseLabelType> types(1);
    types[0].name = "Organ";
    types[0].value = 1;
    types[0].color = Eigen::Vector4d(0.9, 0.2, 0.2, 1.0);
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(std::make_unique<Project::PixelwiseLayer>("Organs", "organs", types));
    // Only the name and colour change. The value stays 1, so both layers use the same label value
    // and differ by layer alone.
    if (withVesselLayer) {
        types[0].name = "Artery";
        types[0].color = Eigen::Vector4d(0.2, 0.3, 0.9, 1.0);
        layers.push_back(std::make_unique<Project::PixelwiseLayer>("Vessels", "vessels", types));
    }
    std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
    if (withAnnotationLayer)
        annotations.push_back(
            std::make_unique<Project::AnnotationLayer>("Marks", "marks", annotationTypes));
    // The geometric flag is set exactly when the annotation layer was added, which keeps the
    // project's type in step with its layers; without the flag the annotation list is empty.
    auto project = Project::dummyProject(
        withAnnotationLayer ? Flags<ProjectType>(ProjectType::PixelwiseSegmentation)
                                  | ProjectType::GeometricAnnotations
                            : Flags<ProjectType>(ProjectType::PixelwiseSegmentation),
        std::move(layers), std::move(annotations));
    ImageMetadata metadata;
    metadata.width = 32;
    metadata.height = 24;
    metadata.slices = slices;
    metadata.channels = 1;
    metadata.images = frames;
    metadata.modality = int32_t(modality);
    metadata.spacing = Eigen::Vector3d(1.0, 1.0, 2.0);
    DataSource source;
    // Only a name for the record: loadPageDataSet() supplies the pixels from memory.
    source.path = "/images/volume.nii";
    project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));
    return project;
}

/// Adds `count` more records like the first one, named "Volume 2", "Volume 3", ...
inline void addPageDescriptors(Project &project, int count)
{
    // Needs a project that already has a record, because its metadata is copied to the new ones.
    // Numbering starts at 2 on each call, so a second call would repeat names and paths.
    const DataDescriptor &first = *project.descriptors()[0];
    for (int i = 0; i < count; ++i) {
        DataSource source;
        source.path = "/images/volume" + std::to_string(i + 2) + ".nii";
        project.addDummyDescriptor(DataDescriptor::create(project, QString("Volume %1").arg(i + 2),
                                                          first.imageMetadata(), source));
    }
}

/// The project's first record loaded around an in-memory image of 32 x 24 x slices voxels with
/// `frames` frames (a bright sphere in each) and an empty label map.
inline void loadPageDataSet(Project &project, int slices, int frames,
                            Modality modality = Modality::CT, int record = 0)
{
    auto image = std::make_unique<SharedImageSet>();
    // Set apart from the record's metadata: a test that gives pageProject() another modality has
    // to pass it here too.
    image->setModality(modality);
    for (int f = 0; f < frames; ++f) {
        auto pixels
            = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 32, 24, slices));
        uint16_t *p = pixels->pointer();
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 32; ++x) {
                    // Squared distance from the centre (16, 12, slices / 2). The factor 4 is the
                    // slice spacing of 2 squared, which makes the shape a sphere in physical space
                    // rather than in voxels.
                    const double d = (x - 16) * (x - 16) + (y - 12) * (y - 12)
                                     + 4.0 * (z - slices / 2) * (z - slices / 2);
                    // x runs fastest, then y, then z. On the centre slice at y = 12, x = 24 gives
                    // d = 64 and the value 1000, while x = 25 gives d = 81 and the background 100
                    // + 25 * 4 = 200. The background rises from 100 to 224 across a row, so it
                    // stays well below the sphere.
                    p[(z * 24 + y) * 32 + x] = uint16_t(d < 80 ? 1000 : 100 + x * 4);
                }
        auto shared = std::make_shared<SharedImage>(std::move(pixels));
        shared->setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
        image->add(shared);
    }
    // `record` must be a valid index into the descriptors; the image set is moved into the dataset
    // and is empty here afterwards.
    project.setCurrentDataSet(
        DataSet::load(*project.descriptors()[std::size_t(record)], std::move(image), {}, true));
}

}  // namespace Quarvex::Testing
