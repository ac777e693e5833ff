/*
 * Keeps named sets of 3D points, each point with a frame number, and converts them to and from
 * nested PointSet and Point blocks. The sets stay in the order they were created, and configure()
 * builds them through getOrCreateSet(), so a name leads to one set. Copying clones the sets, so
 * two components share no points.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/PointsStorageComponent.h>

#include <string>

namespace Quarvex {

void PointsOnImage::addImagePoint(const Eigen::Vector3d &position, int frame)
{
    m_points.push_back({position, frame});
}

void PointsOnImage::addWorldPoint(const Eigen::Vector3d &position, bool onAllFrames)
{
    // Frame -1 stands for all frames; otherwise the point is tied to frame 0.
    m_points.push_back({position, onAllFrames ? -1 : 0});
}

PointsStorageComponent::PointsStorageComponent(const PointsStorageComponent &other)
    : DataComponent<PointsStorageComponent>(other)
{
    *this = other;
}

PointsStorageComponent &PointsStorageComponent::operator=(const PointsStorageComponent &other)
{
    if (this == &other)
        return *this;
    // The clones are built aside, so the present sets stay untouched if an allocation throws.
    std::vector<std::unique_ptr<PointsOnImage>> sets;
    for (const auto &s : other.m_sets)
        sets.push_back(std::make_unique<PointsOnImage>(*s));
    m_sets = std::move(sets);
    return *this;
}

std::string PointsStorageComponent::id() const
{
    return "PointsStorageComponent";
}

void PointsStorageComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    // The stored sets replace the present ones, whereas null properties have returned above and
    // changed nothing.
    m_sets.clear();
    for (const Properties *block : properties->subPropertiesList("PointSet")) {
        // Blocks with the same name, or several without one, are merged into a single set.
        PointsOnImage *set = getOrCreateSet(block->param<std::string>("Name", ""));
        for (const Properties *point : block->subPropertiesList("Point")) {
            const Eigen::Vector3d p
                = point->param<Eigen::Vector3d>("Point", Eigen::Vector3d::Zero());
            int frame = -1;
            // std::stoi throws on text that does not start with a number or is out of range for
            // int. The point is then kept with frame -1 rather than lost.
            try {
                frame = std::stoi(point->param<std::string>("Frame", "-1"));
            } catch (const std::exception &) {
                frame = -1;
            }
            set->addImagePoint(p, frame);
        }
    }
}

void PointsStorageComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const auto &set : m_sets) {
        Properties *block = properties->addSubProperties("PointSet");
        block->setParam("Name", set->name());
        for (const PointsOnImage::Point &p : set->points()) {
            Properties *point = block->addSubProperties("Point");
            point->setParam("Point", p.position);
            // Written as text because configure() reads the frame as a string.
            point->setParam("Frame", std::to_string(p.frame));
        }
    }
}

std::vector<std::string> PointsStorageComponent::names() const
{
    std::vector<std::string> names;
    for (const auto &s : m_sets)
        names.push_back(s->name());
    return names;
}

const PointsOnImage *PointsStorageComponent::get(const std::string &name) const
{
    for (const auto &s : m_sets)
        if (s->name() == name)
            return s.get();
    return nullptr;
}

PointsOnImage *PointsStorageComponent::getOrCreateSet(const std::string &name)
{
    for (const auto &s : m_sets)
        if (s->name() == name)
            return s.get();
    // Growing the vector moves the owning pointers and not the sets, so pointers handed out
    // earlier stay valid. They end when configure() or an assignment replaces the sets.
    m_sets.push_back(std::make_unique<PointsOnImage>(name));
    return m_sets.back().get();
}

bool PointsStorageComponent::operator==(const PointsStorageComponent &other) const
{
    if (m_sets.size() != other.m_sets.size())
        return false;
    // Sets are compared by position, so the same sets created in another order count as different.
    for (std::size_t i = 0; i < m_sets.size(); ++i)
        if (!(*m_sets[i] == *other.m_sets[i]))
            return false;
    return true;
}

}  // namespace Quarvex
