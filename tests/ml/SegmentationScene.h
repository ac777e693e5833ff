#pragma once

// What the automatic segmentation tool works on: a models folder with the tests' ONNX threshold
// model installed under the name "Organs" (labels liver, spleen, lung_upper_lobe_left) and set as
// the models folder, and a segmentation project with two label-map layers and one loaded dataset:
//
//   layers   Organs: Liver 1, Spleen 2        Lungs: "Lung ULL" 3
//   image    6 x 2 x 2 voxels; columns x = 0,1 hold 50, x = 2,3 150, x = 4,5 250, which the
//            model predicts as 0 (background), 1 (liver) and 2 (spleen); lung_upper_lobe_left (3)
//            is never predicted
//   labels   Organs: 1 at (0,0,0) and (4,0,0);  Lungs: 3 at (0,1,0), 7 (no label) at (1,1,0)

#include "../tools/framework/LinkedUndo.h"
#include "common/VindraSettings.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "ml/ModelCatalogueFile.h"
#include "ml/ModelPacking.h"
#include "ml/ModelsManager.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarvex::Testing {

inline const std::string kOrgansConfig = "engine: onnx\nmodel_file: organs.onnx\n"
                                         "labels: {Prediction: [liver, spleen, "
                                         "lung_upper_lobe_left]}\n"
                                         "acknowledgments: {Organs: {Authors: Test}}\n";

/// Installs a model into the folder as a download would: both files enciphered with the
/// deployment key, and the record in the folder's catalogue.
inline ModelsManager::ModelInfo installModel(const std::string &folder, const std::string &name,
                                             const std::string &configYaml,
                                             const std::string &modelPath,
                                             const std::string &modelFileName)
{
    TemporaryDirectory scratch("qvx-install");
    writeFileBytes(scratch.file("config.yaml"), configYaml);
    ModelsManager::PackRequest request;
    request.configPath = scratch.file("config.yaml");
    request.modelPath = modelPath;
    request.modelName = name;
    request.outputFolder = folder;
    request.configName = name + ".yaml";
    request.modelFileName = modelFileName;
    const auto record = ModelsManager::packModel(request, *ModelsManager::deploymentKey());
    if (!record
        || !ModelsManager::detail::addModelToJsonFile(*record, Filesystem::Directory(folder)))
        throw std::runtime_error("could not install the model " + name);
    return *record;
}

struct SegmentationScene : LinkedUndo
{
    TemporaryDirectory dir{"qvx-autoseg"};
    std::string models = dir.file("models");
    std::unique_ptr<Project> project;
    std::unique_ptr<DataSet> dataSet;

    SegmentationScene()
    {
        VindraSettings().modelsLocalDir.setValue(models);
        installModel(models, "Organs", kOrgansConfig,
                     std::string(QVX_ML_TEST_MODELS_DIR) + "/threshold2d.onnx", "organs.onnx");

        std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
        layers.push_back(std::make_unique<Project::PixelwiseLayer>(
            "Organs", "organs",
            std::vector<Project::PixelwiseLabelType>{label("Liver", 1, {0.8, 0.3, 0.2, 1}),
                                                     label("Spleen", 2, {0.3, 0.4, 0.9, 1})}));
        layers.push_back(std::make_unique<Project::PixelwiseLayer>(
            "Lungs", "lungs",
            std::vector<Project::PixelwiseLabelType>{label("Lung ULL", 3, {0.9, 0.8, 0.2, 1})}));
        project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
        ImageMetadata metadata;
        metadata.width = 6;
        metadata.height = 2;
        metadata.slices = 2;
        metadata.channels = 1;
        metadata.images = 1;
        metadata.spacing = Eigen::Vector3d::Ones();
        DataSource source;
        source.path = "/images/ct.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "CT", metadata, source));

        auto ct = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 6, 2, 2));
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 6; ++x)
                    ct->at(x, y, z) = int16_t(50 + 100 * (x / 2));
        auto image = std::make_unique<SharedImageSet>();
        image->add(std::make_shared<SharedImage>(std::move(ct)));
        std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
        for (int l = 0; l < 2; ++l) {
            auto map = std::make_unique<SharedImageSet>();
            map->add(std::make_shared<SharedImage>(
                TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 6, 2, 2))));
            labelMaps.push_back(std::move(map));
        }
        dataSet = DataSet::load(*project->descriptors()[0], std::move(image), std::move(labelMaps),
                                true);
        labels(0).at(0, 0, 0) = 1;
        labels(0).at(4, 0, 0) = 1;
        labels(1).at(0, 1, 0) = 3;
        labels(1).at(1, 1, 0) = 7;
        linkUndo(project.get(), dataSet.get(), shared);
    }

    static Project::PixelwiseLabelType label(const char *name, uint8_t value,
                                             const Eigen::Vector4d &color)
    {
        Project::PixelwiseLabelType type;
        type.name = name;
        type.value = value;
        type.color = color;
        return type;
    }

    TypedImage<uint8_t> &labels(std::size_t layer) const
    {
        return static_cast<TypedImage<uint8_t> &>(*dataSet->pixelwise(layer)->labelMap()->mem(0));
    }
    /// The layer's voxels row by row, slice after slice, as digits.
    std::string voxels(std::size_t layer) const
    {
        const TypedImage<uint8_t> &l = labels(layer);
        std::string text;
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 6; ++x)
                    text += char('0' + l.at(x, y, z));
                text += z == 1 && y == 1 ? "" : "|";
            }
        return text;
    }

    AnnotationActionSharedState shared;
};

}  // namespace Quarvex::Testing
