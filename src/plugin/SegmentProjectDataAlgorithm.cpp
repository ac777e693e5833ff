/*
 * Opens one dataset of a project and passes its image and label map to the members that the
 * segmentation panel's base class exposes. m_wrapper is the project in use, whether lent or opened
 * here; m_ownWrapper is filled only in the second case. With a lent project, compute() loads
 * nothing.
 */
#include "plugin/SegmentProjectDataAlgorithm.h"

#include "plugin/ProjectWrapper.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>

namespace Quarvex {

namespace {
constexpr const char *kCategory = "KX.SegmentProjectDataAlgorithm";
}

SegmentProjectDataAlgorithm::SegmentProjectDataAlgorithm()
{
    projectPath.setSetting(10);
    projectPath.setAttribute("type", "OpenDirectory");
}

// Defined here because the header only forward-declares ProjectWrapper, and deleting it through
// the unique_ptr needs the full type.
SegmentProjectDataAlgorithm::~SegmentProjectDataAlgorithm() = default;

bool SegmentProjectDataAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty())
        return false;
    if (out)
        *out = new SegmentProjectDataAlgorithm;
    return true;
}

void SegmentProjectDataAlgorithm::compute()
{
    if (m_wrapper) {
        setStatus(Success);
        return;
    }
    // Set up front, so that the early returns below leave Error behind.
    setStatus(Error);
    // The lock stays off: the application may have the project open as well.
    m_ownWrapper = std::make_unique<Vindra::ProjectWrapper>();
    if (!m_ownWrapper->load(projectPath.value())) {
        m_ownWrapper.reset();
        return;
    }
    // Assigned only after a successful load, so it never points at the wrapper dropped above.
    m_wrapper = m_ownWrapper.get();
    DataDescriptor *descriptor = m_wrapper->findData(dataName.value());
    if (!descriptor) {
        QVX_LOG_ERROR(kCategory, "Could not find data set with the name {}", dataName.value());
        return;
    }
    const std::vector<SharedImageSet *> images = m_wrapper->loadAsCurrent(descriptor).getImages();
    if (images.empty()) {
        QVX_LOG_ERROR(kCategory, "Could not load dataset {}", dataName.value());
        return;
    }
    setShownData(images[0], images.size() > 1 ? images[1] : nullptr);
    setStatus(Success);
}

DataSet *SegmentProjectDataAlgorithm::currentData() const
{
    return m_wrapper && m_wrapper->project() ? m_wrapper->project()->currentDataSet() : nullptr;
}

void SegmentProjectDataAlgorithm::setShownData(SharedImageSet *image, SharedImageSet *labelMap)
{
    m_image = image;
    m_labelMap = labelMap;
}

}  // namespace Quarvex
