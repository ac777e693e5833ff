#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataList.h>

#include <Eigen/Core>

#include <memory>

namespace Quarvex {

class SharedImageSet;

/// Ties the pose of a second image set to a first one: every pose change of the first (its
/// focus frame's matrix) moves every frame of the second by the same world transformation, so
/// an image's label map follows the image through registration and manual alignment. Changes of
/// the second alone leave the first where it is. Both sets must outlive the link, or be deleted
/// (the link then does nothing). GUI thread.
class LinkPose : public SignalReceiver
{
public:
    /// The first two image sets of the list; fewer link nothing.
    explicit LinkPose(const DataList &data);
    ~LinkPose() override;
    LinkPose(const LinkPose &) = delete;
    LinkPose &operator=(const LinkPose &) = delete;

private:
    void follow();

    SharedImageSet *m_leader = nullptr;
    SharedImageSet *m_follower = nullptr;
    Eigen::Matrix4d m_last = Eigen::Matrix4d::Identity();
    bool m_moving = false;
};

}  // namespace Quarvex
