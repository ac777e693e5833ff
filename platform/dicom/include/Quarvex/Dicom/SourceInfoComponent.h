#pragma once

#include <Quarvex/Data/DataComponent.h>

#include <string>
#include <vector>

namespace Quarvex::Dicom {

/// The DICOM instances each frame of an image set was read from, slice by slice.
class SourceInfoComponent : public DataComponent<SourceInfoComponent>
{
public:
    /// One 2D image of a frame: its instance and, for multi-frame objects, the frame number in
    /// the file (0-based).
    struct Instance
    {
        std::string sopClassUid;
        std::string sopInstanceUid;
        std::string file;
        int frameInFile = 0;

        bool operator==(const Instance &o) const
        {
            return sopClassUid == o.sopClassUid && sopInstanceUid == o.sopInstanceUid
                   && file == o.file && frameInFile == o.frameInFile;
        }
    };

    SourceInfoComponent() = default;
    /// One frame whose instances are given as two parallel lists (extra entries of the longer
    /// list are ignored); used where only the UIDs are known, e.g. from a server.
    SourceInfoComponent(const std::vector<std::string> &sopClassUids,
                        const std::vector<std::string> &sopInstanceUids);

    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    /// Per frame of the image set, its instances in slice order.
    const std::vector<std::vector<Instance>> &frames() const { return m_frames; }
    void setFrames(std::vector<std::vector<Instance>> frames) { m_frames = std::move(frames); }
    void addFrame(std::vector<Instance> instances) { m_frames.push_back(std::move(instances)); }

    /// All instances' UIDs in frame, then slice order.
    std::vector<std::string> sopClassUids() const;
    std::vector<std::string> sopInstanceUids() const;

    bool operator==(const SourceInfoComponent &other) const { return m_frames == other.m_frames; }

private:
    std::vector<std::vector<Instance>> m_frames;
};

}  // namespace Quarvex::Dicom
