#pragma once

#include "dataset/GeometricAnnotation.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class SharedImageSet;

namespace Vindra {
class ProjectWrapper;
}

/// "Add Data to Project": adds the selected host image (with a label map, comments, tags and
/// the landmarks placed in the host) to a project folder, or updates the dataset made from the
/// same file, and saves the project. Each run opens the folder afresh and closes it.
class AddDataToProjectAlgorithm final : public Algorithm
{
public:
    AddDataToProjectAlgorithm(SharedImageSet *image = nullptr, SharedImageSet *labelMap = nullptr);
    ~AddDataToProjectAlgorithm() override;

    /// One to three items with at least one image set; with two, a compatible label map of the
    /// other is taken as the label map (two that fit each other both ways are refused).
    static bool createCompatible(const DataList &data, Algorithm **out);
    void compute() override;

    bool openProject(const std::string &path);
    bool saveProject();
    bool closeProject();
    bool addData(SharedImageSet &image, SharedImageSet *labelMap, std::vector<bool> tags,
                 const std::string &comments);
    /// Writes the host's landmarks of the image into the dataset's annotation file; with
    /// `append` after the stored ones. False when the stored file exists but cannot be read
    /// (it is left as it is) or the file could not be written.
    bool saveLandmarks(Project &project, SharedImageSet &image, DataDescriptor &descriptor,
                       bool append);
    /// The host's point annotations of the image, per frame, typed by the position of their
    /// name (without a trailing number) among `typeNames`, compared without letter case.
    static std::vector<std::vector<GeometricAnnotation>>
    hostLandmarks(const SharedImageSet &image, const std::vector<std::string> &typeNames,
                  bool useGlobal);

    SharedImageSet *image() const { return m_image; }
    SharedImageSet *labelMap() const { return m_labelMap; }

    Parameter<std::string> projectPath{"Project Path", "", this};
    Parameter<bool> copyImageData{"Copy Image Data", false, this};
    Parameter<bool> updateIfExisting{"Update If Already Existing", true, this};
    Parameter<std::string> comment{"Comment", "", this};
    Parameter<std::vector<bool>> tags{"Tags", {}, this};
    Parameter<bool> appendLandmarks{"Append Landmark Data", true, this};
    Parameter<bool> useGlobalAnnotations{"Use Global Annotations", false, this};

private:
    SharedImageSet *m_image;
    SharedImageSet *m_labelMap;
    std::unique_ptr<Vindra::ProjectWrapper> m_wrapper;
    bool m_landmarksFailed = false;
};

/// "Find Vindra Data": opens a project folder and hands the dataset of a name (its image and
/// active label map) to the host.
class FindVindraDataAlgorithm final : public Algorithm
{
public:
    FindVindraDataAlgorithm();
    static bool createCompatible(const DataList &data, Algorithm **out);
    void compute() override;

    Parameter<std::string> projectPath{"Vindra project path", "", this};
    Parameter<std::string> dataName{"Name of data", "", this};
};

}  // namespace Quarvex
