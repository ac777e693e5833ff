/*
 * Remembers which DICOM instances the frames of an image set came from, as a list of instances per
 * frame. Each instance carries its class and instance UIDs, the file and the frame within that
 * file. The structure is saved as "frame" blocks holding "instance" blocks and rebuilt from them
 * in the same nesting.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>

#include <algorithm>

namespace Quarvex::Dicom {

// Produces exactly one frame, pairing the lists by index up to the end of the shorter one: three
// class UIDs with two instance UIDs give two instances. No file is given here, so the path stays
// empty and the frame number 0.
SourceInfoComponent::SourceInfoComponent(const std::vector<std::string> &sopClassUids,
                                         const std::vector<std::string> &sopInstanceUids)
{
    std::vector<Instance> instances;
    const size_t count = std::min(sopClassUids.size(), sopInstanceUids.size());
    for (size_t i = 0; i < count; ++i)
        instances.push_back({sopClassUids[i], sopInstanceUids[i], {}, 0});
    m_frames.push_back(std::move(instances));
}

std::string SourceInfoComponent::id() const
{
    return "Dicom.SourceInfoComponent";
}

void SourceInfoComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    // Cleared only after the null check, so a null argument keeps the frames already held.
    m_frames.clear();
    for (const Properties *frame : properties->subPropertiesList("frame")) {
        std::vector<Instance> instances;
        for (const Properties *item : frame->subPropertiesList("instance")) {
            Instance instance;
            item->param("sopClassUid", instance.sopClassUid);
            item->param("sopInstanceUid", instance.sopInstanceUid);
            item->param("file", instance.file);
            item->param("frameInFile", instance.frameInFile);
            instances.push_back(std::move(instance));
        }
        m_frames.push_back(std::move(instances));
    }
}

void SourceInfoComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const auto &frame : m_frames) {
        Properties *block = properties->addSubProperties("frame");
        for (const auto &instance : frame) {
            Properties *item = block->addSubProperties("instance");
            item->setParam("sopClassUid", instance.sopClassUid);
            item->setParam("sopInstanceUid", instance.sopInstanceUid);
            item->setParam("file", instance.file);
            item->setParam("frameInFile", instance.frameInFile);
        }
    }
}

// Flattens the frames in order. sopInstanceUids() walks them the same way, so equal indices in the
// two results belong to the same instance.
std::vector<std::string> SourceInfoComponent::sopClassUids() const
{
    std::vector<std::string> uids;
    for (const auto &frame : m_frames)
        for (const auto &instance : frame)
            uids.push_back(instance.sopClassUid);
    return uids;
}

std::vector<std::string> SourceInfoComponent::sopInstanceUids() const
{
    std::vector<std::string> uids;
    for (const auto &frame : m_frames)
        for (const auto &instance : frame)
            uids.push_back(instance.sopInstanceUid);
    return uids;
}

}  // namespace Quarvex::Dicom
