/*
 * Builds a small segmentation project on disk whose expected results are known without running a
 * model. The datasets share one ramp image in which a voxel's value is its x index, so a threshold
 * at size / 2 labels the right half of a slice. thresholdLabels writes that half directly, and
 * writeExperimentsFixture saves it as ground truth and puts the same threshold into the model
 * file. Ramp, labels and threshold have to change together, or the model's results would no longer
 * match the ground truth.
 */
#include "experiments/ExperimentsFixture.h"

#include "dataset/DataDescriptor.h"
#include "dataset/ProjectStorage.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"
#include "project/Project.h"
#include "support/SampleProject.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace Quarvex::Testing {

namespace {

std::unique_ptr<SharedImageSet> ramp(int size, int slices)
{
    auto image = std::make_unique<SharedImageSet>();
    auto pixels
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, size, size, slices));
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                pixels->at(x, y, z) = uint16_t(x);
    auto frame = std::make_shared<SharedImage>(std::move(pixels));
    frame->setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
    image->add(frame);
    image->setModality(Data::Modality::CT);
    return image;
}

}  // namespace

// size must be the width and height of the image; the slice count comes from the label map itself.
// The division is an integer one: size 16 labels x 8 to 15, size 5 labels x 2 to 4.
std::unique_ptr<SharedImageSet> thresholdLabels(const SharedImageSet &image, int size)
{
    auto labels = Seg::createCompatibleLabelMap(image);
    auto *pixels = labels->get(0)->mem()->as<uint8_t>();
    for (int z = 0; z < pixels->descriptor().slices; ++z)
        for (int y = 0; y < size; ++y)
            for (int x = size / 2; x < size; ++x)
                pixels->at(x, y, z) = 1;
    return labels;
}

ExperimentsFixture writeExperimentsFixture(const QString &folder, int count, int withGroundTruth,
                                           int size, int slices)
{
    ExperimentsFixture fixture;
    fixture.folder = folder;
    // The liver layer is added first because pixelwise(0) below stands for it.
    fixture.project = SampleProjectBuilder(folder)
                          .projectType(ProjectType::PixelwiseSegmentation)
                          .labelLayer("liver", "liver", "Liver", Eigen::Vector4d(0.95, 0.6, 0.1, 1))
                          .labelLayer("lesion", "lesion", "Lesion", Eigen::Vector4d(0.2, 0.5, 1, 1))
                          .name("Road")
                          .build();
    if (!fixture.project->ensureDirectoriesExist())
        throw std::runtime_error("cannot create the fixture project");
    const auto image = ramp(size, slices);
    for (int i = 1; i <= count; ++i) {
        auto record = DataDescriptor::create(*fixture.project, "case" + QString::number(i), *image,
                                             DataSource::ownedFileSource());
        // Taken before the move, which leaves record empty. The project holds the descriptor from
        // then on, so the pointers in datasets must not be used after fixture.project is gone.
        DataDescriptor *added = record.get();
        fixture.project->addDummyDescriptor(std::move(record));
        if (!IO::saveSharedImageSetToQvf(*image, folder + "/data/" + added->identifier() + ".qvf",
                                         true, nullptr))
            throw std::runtime_error("cannot write a fixture image");
        if (auto thumbnail = IO::generateThumbnail(*image, IO::kDatasetThumbnailSize)) {
            const ProjectContext &context = added->project();
            if (!context.storage().saveDatasetThumbnail(context, added->identifier(), *thumbnail))
                throw std::runtime_error("cannot write a fixture thumbnail");
        }
        // i counts from 1, so 2 gives labels to case1 and case2, 0 to none, and a number above
        // count to all.
        if (i <= withGroundTruth) {
            auto &layer = *added->pixelwise(0);
            if (!layer.saveLabelMap(*thresholdLabels(*image, size), true, {}, nullptr))
                throw std::runtime_error("cannot write a fixture label map");
            // Set after the save, so that the timestamp is 1 whatever the save recorded.
            layer.fileTimestamp() = 1;
        }
        fixture.datasets.push_back(added);
    }
    fixture.modelPath = QFileInfo(folder + "/../threshold.yaml").absoluteFilePath();
    QFile model(fixture.modelPath);
    if (!model.open(QIODevice::WriteOnly)
        || model.write("engine: builtin\nnormalization: {mode: none}\nthresholds: ["
                       + QByteArray::number(size / 2) + "]\n")
               < 0)
        throw std::runtime_error("cannot write the fixture model");
    return fixture;
}

}  // namespace Quarvex::Testing
