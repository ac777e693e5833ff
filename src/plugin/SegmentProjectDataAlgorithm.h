#pragma once

#include "plugin/SegmentationPanelAlgorithm.h"

#include <Quarvex/Core/Parameter.h>

#include <memory>
#include <string>

namespace Quarvex {

class DataSet;

namespace Vindra {
class ProjectWrapper;
}

/// "Segment project data": opens one dataset of a project folder as the project's current
/// dataset, for the segmentation panel to edit and save back. Takes no data; configured by its
/// parameters, or lent an open project by the database browser.
class SegmentProjectDataAlgorithm final : public SegmentationPanelAlgorithm
{
public:
    SegmentProjectDataAlgorithm();
    ~SegmentProjectDataAlgorithm() override;

    static bool createCompatible(const DataList &data, Algorithm **out);
    /// Opens the project and loads the dataset, once; later calls report success.
    void compute() override;

    /// The current dataset of the project in use; null without one.
    DataSet *currentData() const;
    Vindra::ProjectWrapper *projectWrapper() const { return m_wrapper; }
    /// Works on a project opened elsewhere (not owned; must outlive the algorithm).
    void lendProjectWrapper(Vindra::ProjectWrapper *wrapper) { m_wrapper = wrapper; }
    /// The image and label map of the dataset now shown (after a switch of datasets).
    void setShownData(SharedImageSet *image, SharedImageSet *labelMap);

    Parameter<std::string> projectPath{"Project path", "", this};
    Parameter<std::string> dataName{"Data name", "", this};
    Parameter<std::string> allowedActions{"allowedActions", "", this};
    Parameter<bool> saveUponClose{"Save upon close", false, this};

private:
    Vindra::ProjectWrapper *m_wrapper = nullptr;
    std::unique_ptr<Vindra::ProjectWrapper> m_ownWrapper;
};

}  // namespace Quarvex
