#pragma once

#include <Quarvex/Data/DataComponent.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// A named set of points attached to an image, each on a frame of it (−1: on every frame).
class PointsOnImage
{
public:
    struct Point
    {
        Eigen::Vector3d position = Eigen::Vector3d::Zero();
        int frame = -1;
        bool operator==(const Point &o) const { return position == o.position && frame == o.frame; }
    };

    explicit PointsOnImage(std::string name)
        : m_name(std::move(name))
    {
    }

    const std::string &name() const { return m_name; }
    const std::vector<Point> &points() const { return m_points; }
    /// A point of the image on one of its frames.
    void addImagePoint(const Eigen::Vector3d &position, int frame);
    /// A point in the world; `onAllFrames` false pins it to frame 0.
    void addWorldPoint(const Eigen::Vector3d &position, bool onAllFrames);
    void clear() { m_points.clear(); }

    bool operator==(const PointsOnImage &o) const
    {
        return m_name == o.m_name && m_points == o.m_points;
    }

private:
    std::string m_name;
    std::vector<Point> m_points;
};

/// The named point sets of an image (landmarks and the like), so that any part of the program
/// finds them on the image itself.
class PointsStorageComponent : public DataComponent<PointsStorageComponent>
{
public:
    PointsStorageComponent() = default;
    PointsStorageComponent(const PointsStorageComponent &other);
    PointsStorageComponent &operator=(const PointsStorageComponent &other);

    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    std::vector<std::string> names() const;
    /// The set of that name, created empty when missing; the image is the one the set belongs
    /// to (the component sits on it).
    template <class T = PointsOnImage>
    T *getOrCreate(const std::string &name, const SharedImageSet & /*image*/)
    {
        static_assert(std::is_same_v<T, PointsOnImage>, "only point sets on images are stored");
        return getOrCreateSet(name);
    }
    /// Null when there is no set of that name.
    const PointsOnImage *get(const std::string &name) const;

    bool operator==(const PointsStorageComponent &other) const;

private:
    PointsOnImage *getOrCreateSet(const std::string &name);

    std::vector<std::unique_ptr<PointsOnImage>> m_sets;
};

}  // namespace Quarvex
