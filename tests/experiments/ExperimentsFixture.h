#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace Quarvex {
class DataDescriptor;
class Project;
class SharedImageSet;
}  // namespace Quarvex

namespace Quarvex::Testing {

/// A local project for experiments, written into `folder`:
///   label layers "liver" (label "Liver", value 1, orange) and "lesion" ("Lesion", blue);
///   datasets "case1" .. "case<count>": unsigned 16-bit volumes of size^2 x slices voxels whose
///   value is the x index; the first `withGroundTruth` have a liver label map (timestamp 1) of
///   label 1 where x >= size / 2, which is what the fixture's threshold model produces;
///   "<folder>/../threshold.yaml": that model (builtin engine, threshold size / 2).
struct ExperimentsFixture
{
    QString folder;
    QString modelPath;
    std::unique_ptr<Project> project;
    std::vector<DataDescriptor *> datasets;
};

ExperimentsFixture writeExperimentsFixture(const QString &folder, int count = 5,
                                           int withGroundTruth = 2, int size = 16, int slices = 4);

/// The label map the threshold model gives for a fixture image of that size.
std::unique_ptr<SharedImageSet> thresholdLabels(const SharedImageSet &image, int size);

}  // namespace Quarvex::Testing
