#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Reg/LinkPose.h>

#include <Eigen/LU>

namespace Quarvex {

LinkPose::LinkPose(const DataList &data)
{
    const std::vector<SharedImageSet *> sets = data.getImages();
    if (sets.size() < 2)
        return;
    m_leader = sets[0];
    m_follower = sets[1];
    m_last = m_leader->matrix();
    m_leader->signalPoseChanged.connect(this, [this](const Data &) { follow(); });
    for (SharedImageSet *set : {m_leader, m_follower})
        set->signalDeleted.connect(this, [this](Data *) {
            disconnectAll();
            m_leader = nullptr;
            m_follower = nullptr;
        });
}

LinkPose::~LinkPose()
{
    disconnectAll();
}

void LinkPose::follow()
{
    if (m_moving || !m_leader || !m_follower)
        return;
    // Matrices map world to image: a leader moved from M0 to M1 moves the follower's B to
    // B * M0^-1 * M1.
    const Eigen::Matrix4d now = m_leader->matrix();
    const Eigen::Matrix4d delta = m_last.inverse() * now;
    m_last = now;
    m_moving = true;
    for (int i = 0; i < m_follower->size(); ++i)
        m_follower->setMatrix(m_follower->matrix(i) * delta, i);
    m_moving = false;
}

}  // namespace Quarvex
