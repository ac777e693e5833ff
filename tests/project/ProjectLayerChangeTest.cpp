/*
 * Changes the layer definitions of a project that already holds saved data, and checks the files,
 * folders, records and signals afterwards. SetUp() fills two datasets with known labels and marks;
 * applySwap() then hands new layers to applyNewLayers(), with one correspondence per layer that
 * ties new types to old ones. Results are mostly read back from disk. Further tests cover an
 * unreadable file, unchanged or mismatched layers, and a layer folder that is a link.
 */
#include "project/ProjectLayerChange.h"

#include "ImportTestProject.h"
#include "ProjectSignalSpy.h"
#include "dataset/DataSet.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/ImageLoading.h"
#include "project/ProjectImport.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QFileInfo>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Correspondence = std::vector<std::optional<std::size_t>>;

/// Two linked datasets; in each, the organs layer holds Liver (1) in column 0 and Lesion (2) in
/// column 1, and the marks layer a Tip, a Box and a Ruler in frame 0.
class ProjectLayerChangeTest : public Testing::ImportTestProject
{
protected:
    void SetUp() override
    {
        Testing::ImportTestProject::SetUp();
        const auto result
            = m_project->import({entry(writeImage("a.nii")), entry(writeImage("b.nii"))}, false,
                                LayersToModify::All, nullptr);
        ASSERT_EQ(result.importedDatasets, 2);
        for (const auto &descriptor : m_project->descriptors()) {
            auto image = descriptor->loadImage(nullptr);
            ASSERT_NE(image, nullptr);
            // The label map is built from the image so that their dimensions match. Columns 0 and
            // 1 are labelled throughout; column 2 stays 0 and later shows that the background is
            // not remapped.
            auto labels = Seg::createCompatibleLabelMap(*image);
            for (int y = 0; y < 6; ++y)
                for (int z = 0; z < 4; ++z) {
                    labels->mem(0)->setValueAt(0, y, z, 0, 1);
                    labels->mem(0)->setValueAt(1, y, z, 0, 2);
                }
            ASSERT_TRUE(descriptor->pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
            // A start value other than 0 makes the steps visible: 3 becomes 5 after a successful
            // migration and stays 3 after a failed one.
            descriptor->pixelwise(0)->fileTimestamp() = 3;
            // The outer list has one entry per frame. The number before each shape is its type's
            // index in the marks layer, so renumbering the types means rewriting this file.
            const std::vector<std::vector<GeometricAnnotation>> frames{
                {{0, Eigen::Vector3d(1, 2, 3)},
                 {1, Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 1, 1))},
                 {2, Geometry::LineSegment(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(4, 0, 0))}}};
            ASSERT_TRUE(
                descriptor->geometricAnnotations(0)->saveAnnotations(frames, true, "", nullptr));
        }
    }

    /// Organs with Liver and Lesion swapped in value, bones removed, vessels added; marks
    /// without the Box and with Ruler before Tip.
    LayerChangeResult applySwap()
    {
        // Bones is removed by leaving it out of this list. The layer puts the Background in front
        // by itself, so Liver becomes type 1 and Lesion type 2, whatever their values.
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        labels.push_back(std::make_unique<Project::PixelwiseLayer>(
            "Organs", "organs",
            std::vector{Testing::namedLabel("Liver", 2), Testing::namedLabel("Lesion", 1)}));
        labels.push_back(std::make_unique<Project::PixelwiseLayer>(
            "Vessels", "vessels", std::vector{Testing::namedLabel("Artery", 1)}));
        // The types are copied into the new layer here, while the old layer that this reference
        // points into still exists.
        const auto &oldTypes = m_project->geometricAnnotationLayers()[0]->types();
        std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
        annotations.push_back(std::make_unique<Project::AnnotationLayer>(
            "Marks", "marks", std::vector{oldTypes[2], oldTypes[0]}));
        // In a correspondence the position is the new type and the number the old one; an empty
        // entry is a type without a predecessor. {2, 0} reads: new type 0 (Ruler) was old type 2,
        // new type 1 (Tip) was old type 0, and the Box has no successor. Organs keeps {0, 1, 2},
        // because its types change value but not position.
        return m_project->applyNewLayers(m_project->settings().projectType, std::move(labels),
                                         {Correspondence{0, 1, 2}, Correspondence{0, {}}},
                                         std::move(annotations), {Correspondence{2, 0}}, nullptr);
    }

    // Reads layer 0 straight from its file, so the result shows what is on disk and not what an
    // open dataset holds.
    std::unique_ptr<SharedImageSet> organs(const DataDescriptor &record) const
    {
        return IO::loadSharedImageSetFromPath(record.pixelwise(0)->dataPath(), QString(), nullptr,
                                              nullptr);
    }
};

TEST_F(ProjectLayerChangeTest, ValuesSwapTypesRenumberAndRemovedLayersGo)
{
    // Compared by address near the end: the descriptor objects have to outlive the change of
    // layers.
    const DataDescriptor &first = *m_project->descriptors()[0];
    ASSERT_TRUE(m_project->loadDataSet(*m_project->descriptors()[0], nullptr));
    const QString bonesFolder = m_folder + "/labels/bones";
    ASSERT_TRUE(QFileInfo(bonesFolder).isDir());

    Testing::ProjectSignalSpy spy(*m_project);
    const LayerChangeResult result = applySwap();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.unmigrated.empty());

    for (const auto &descriptor : m_project->descriptors()) {
        SCOPED_TRACE(descriptor->name().toStdString());
        const auto labels = organs(*descriptor);
        ASSERT_NE(labels, nullptr);
        // Both values must be mapped from the old voxel at once. Rewriting 1 to 2 and afterwards 2
        // to 1 would leave both columns at 1.
        EXPECT_EQ(labels->mem(0)->valueAt(0, 2, 1), 2);
        EXPECT_EQ(labels->mem(0)->valueAt(1, 2, 1), 1);
        EXPECT_EQ(labels->mem(0)->valueAt(2, 2, 1), 0);
        // Migrated (3 + 1), then taken into the new record (+ 1).
        ASSERT_EQ(descriptor->pixelwiseRecords().size(), 2u);
        EXPECT_TRUE(descriptor->pixelwise(0)->hasData());
        EXPECT_EQ(descriptor->pixelwise(0)->fileTimestamp(), 5u);
        // Index 1 belonged to bones before; vessels starts with a record of its own, without data.
        EXPECT_EQ(descriptor->pixelwise(1)->projectId(), "vessels");
        EXPECT_FALSE(descriptor->pixelwise(1)->hasData());
        EXPECT_EQ(descriptor->pixelwise(1)->fileTimestamp(), 0u);

        const auto frames = descriptor->geometricAnnotations(0)->loadAnnotations(nullptr);
        ASSERT_TRUE(frames);
        // Three marks were saved, and the Box goes because its type has no successor. The other
        // two keep their order in the frame; their type numbers change.
        ASSERT_EQ(frames->at(0).size(), 2u);
        EXPECT_EQ(frames->at(0)[0].type, 1u);  // the Tip, now second
        EXPECT_EQ(frames->at(0)[1].type, 0u);  // the Ruler, now first
        EXPECT_TRUE(std::holds_alternative<Geometry::LineSegment>(frames->at(0)[1].geometry));
    }
    EXPECT_FALSE(QFileInfo::exists(bonesFolder));
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/thumbnails/labels/bones"));
    EXPECT_TRUE(QFileInfo(m_folder + "/labels/vessels").isDir());
    EXPECT_TRUE(QFileInfo(m_folder + "/thumbnails/labels/vessels").isDir());
    EXPECT_TRUE(QFileInfo(m_folder + "/labels/organs").isDir());

    // The open dataset was set aside and comes back with the new layers; the organs layer,
    // active before, stays active.
    const auto signals = spy.take();
    const std::vector<std::string> order{"DataSetUnloading", "BeforeLayersChange", "LayersChanged",
                                         "BeforeDataSetLoad", "DataSetLoaded"};
    // Other signals may come in between. Each search starts at the previous match; once a name is
    // missing, the position stays at the end and the later names are reported too.
    auto at = signals.begin();
    for (const std::string &name : order) {
        at = std::find(at, signals.end(), name);
        EXPECT_NE(at, signals.end()) << name << " missing or out of order";
    }
    ASSERT_NE(m_project->currentDataSet(), nullptr);
    EXPECT_EQ(&m_project->currentDataSet()->descriptor(), &first);
    EXPECT_EQ(m_project->currentDataSet()->pixelwiseLayerCount(), 2u);
    EXPECT_EQ(m_project->activePixelwiseIndex(), std::optional<std::size_t>(0));
    EXPECT_EQ(m_project->pixelwise(1)->id(), "vessels");
}

TEST_F(ProjectLayerChangeTest, UnreadableFileIsReportedAndKeepsItsTimestamp)
{
    DataDescriptor &second = *m_project->descriptors()[1];
    {
        // The inner scope closes the file, so the text is on disk before the layers change.
        QFile broken(second.pixelwise(0)->dataPath());
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a label map");
    }
    Testing::LogCapture log;
    const LayerChangeResult result = applySwap();
    ASSERT_TRUE(result);
    EXPECT_EQ(result.unmigrated, std::vector<DataDescriptor *>{&second});
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "Could not migrate the label map of dataset b ("
                                 + second.identifier().toStdString()
                                 + "): " + second.pixelwise(0)->dataPath().toStdString()));
    // The layers are changed all the same; the first dataset is migrated.
    EXPECT_EQ(m_project->pixelwise(0)->types()[1].value, 2);
    EXPECT_EQ(organs(*m_project->descriptors()[0])->mem(0)->valueAt(0, 2, 1), 2);
    EXPECT_EQ(m_project->descriptors()[0]->pixelwise(0)->fileTimestamp(), 5u);
    // Neither of the two increments took place, so the 3 from SetUp() is still there.
    EXPECT_EQ(second.pixelwise(0)->fileTimestamp(), 3u);
}

TEST_F(ProjectLayerChangeTest, SameLayersAndRefusals)
{
    // Ownership of the layers passes to the receiver, so each call needs newly built ones. The
    // Background is dropped because the constructor adds its own, and a second value 0 would be
    // refused as a duplicate.
    const auto copyLabels = [this] {
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        for (const auto &layer : m_project->pixelwiseLayers()) {
            auto types = layer->types();
            types.erase(types.begin());  // the Background is put in front again
            labels.push_back(
                std::make_unique<Project::PixelwiseLayer>(layer->name(), layer->id(), types));
        }
        return labels;
    };
    const auto copyAnnotations = [this] {
        std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
        for (const auto &layer : m_project->geometricAnnotationLayers())
            annotations.push_back(std::make_unique<Project::AnnotationLayer>(
                layer->name(), layer->id(), layer->types()));
        return annotations;
    };
    const std::vector<Correspondence> labelTypes{{0, 1, 2}, {0, 1}};
    const std::vector<Correspondence> annotationTypes{{0, 1, 2}};
    const auto flags = m_project->settings().projectType;

    Testing::ProjectSignalSpy spy(*m_project);
    {
        Testing::LogCapture log;
        // The expected message is logged at Info. The level is global, so it is put back for the
        // tests that follow.
        const int level = Log::globalLevel();
        Log::setGlobalLevel(Log::Info);
        EXPECT_TRUE(m_project->applyNewLayers(flags, copyLabels(), labelTypes, copyAnnotations(),
                                              annotationTypes, nullptr));
        Log::setGlobalLevel(level);
        EXPECT_TRUE(log.contains(Log::Info, "", "Layers are the same, exiting"));
    }
    // Three mismatches are refused: a project type of annotations alone although label layers are
    // passed, one correspondence for two label layers, and no label layers under the unchanged
    // project type.
    EXPECT_FALSE(m_project->applyNewLayers(ProjectType::GeometricAnnotations, copyLabels(),
                                           labelTypes, copyAnnotations(), annotationTypes,
                                           nullptr));
    EXPECT_FALSE(m_project->applyNewLayers(flags, copyLabels(), {{0, 1, 2}}, copyAnnotations(),
                                           annotationTypes, nullptr));
    EXPECT_FALSE(
        m_project->applyNewLayers(flags, {}, {}, copyAnnotations(), annotationTypes, nullptr));
    EXPECT_TRUE(spy.take().empty());
    EXPECT_EQ(m_project->pixelwiseLayers().size(), 2u);

    // The real project accepted these same unchanged layers above; a dummy project refuses even
    // them.
    auto dummy = Project::dummyProject(flags, copyLabels(), copyAnnotations());
    EXPECT_FALSE(dummy->applyNewLayers(flags, copyLabels(), labelTypes, copyAnnotations(),
                                       annotationTypes, nullptr));
}

}  // namespace
}  // namespace Quarvex

namespace Quarvex {
namespace {

// The bones folder is replaced by a link before the layer is removed. Deletion must not follow the
// link and empty the folder it points to, while the ordinary thumbnails folder still goes.
TEST_F(ProjectLayerChangeTest, RemovedLayerFolderLinkedOutsideTheProjectIsKept)
{
    const QString outside = QString::fromStdString(m_dir.file("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    Testing::writeFile(outside + "/keep.qvf");
    const QString bones = m_folder + "/labels/bones";
    // QFile::link() does not overwrite an existing entry, so the real folder has to go first.
    ASSERT_TRUE(QDir(bones).removeRecursively());
    ASSERT_TRUE(QFile::link(outside, bones));

    ASSERT_TRUE(applySwap());
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.qvf"));
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/thumbnails/labels/bones"));
}

}  // namespace
}  // namespace Quarvex
