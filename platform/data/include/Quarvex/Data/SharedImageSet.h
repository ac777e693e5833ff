#pragma once

#include <Quarvex/Data/Data.h>
#include <Quarvex/Data/Selection.h>
#include <Quarvex/Data/SharedImage.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quarvex {

class Deformation;

/// An ordered list of frames (time steps or images) sharing name, modality, properties and
/// components, with a focus frame. Index −1 always means the focus frame.
class SharedImageSet : public Data
{
public:
    /// Options of clone(); they combine (StructureOnly | WithoutComponents = 9).
    enum CloneOptions : int {
        FullCopy = 0,           ///< frames copied with their pixels
        StructureOnly = 1,      ///< name, modality, properties, components; no frames
        ShareFrames = 2,        ///< the same SharedImage objects
        CopyPixels = 4,         ///< as FullCopy (there is no copy-on-write)
        WithoutComponents = 8,  ///< no data components
    };

    SharedImageSet();
    /// A set with one frame.
    explicit SharedImageSet(std::shared_ptr<SharedImage> frame);
    explicit SharedImageSet(std::unique_ptr<MemImage> mem);
    ~SharedImageSet() override;

    /// ImageSet2D when the focus frame has one slice (or the set is empty), else ImageSet3D.
    Kind kind() const override;

    int size() const { return int(m_frames.size()); }
    bool empty() const { return m_frames.empty(); }
    /// The frame, null when the index is out of range or the set is empty.
    SharedImage *get(int index = -1) const;
    SharedImage *img(int index = -1) const { return get(index); }
    std::shared_ptr<SharedImage> getShared(int index = -1) const;
    /// Write access to a frame's pixels (bumps its memVersion); null when out of range.
    MemImage *mem(int index = -1);
    const MemImage *mem(int index = -1) const;

    /// Appends a frame (null is ignored); the first frame becomes the focus.
    void add(std::shared_ptr<SharedImage> frame);
    void add(std::shared_ptr<SharedImage> frame, const Eigen::Matrix4d &matrix);
    /// False when the index is out of range or the frame is null.
    bool replace(int index, std::shared_ptr<SharedImage> frame);
    bool remove(int index);
    void clear();
    const std::vector<std::shared_ptr<SharedImage>> &frames() const { return m_frames; }

    /// World → image matrix of a frame; identity when the set is empty.
    Eigen::Matrix4d matrix(int index = -1) const;
    /// Sets every frame's matrix; emits signalPoseChanged.
    void setMatrix(const Eigen::Matrix4d &matrix);
    /// Sets one frame's matrix; emits signalPoseChanged.
    void setMatrix(const Eigen::Matrix4d &matrix, int index);

    void setDeformation(std::shared_ptr<Deformation> deformation, int index = -1);
    std::shared_ptr<Deformation> deformation(int index = -1) const;

    Selection &selection() { return m_selection; }
    const Selection &selection() const { return m_selection; }

    /// See CloneOptions; the copy keeps the focus.
    std::unique_ptr<SharedImageSet> clone(int options = FullCopy) const;

private:
    int resolve(int index) const;

    std::vector<std::shared_ptr<SharedImage>> m_frames;
    Selection m_selection;
};

}  // namespace Quarvex
