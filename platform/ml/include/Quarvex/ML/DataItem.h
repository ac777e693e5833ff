#pragma once

#include <Quarvex/Data/DataComponent.h>

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {
class SharedImageSet;
}

namespace Quarvex::ML {

/// One field of a training item.
class DataElement
{
public:
    virtual ~DataElement();
};

/// An image or label map of a training item; the element shares the set.
class ImageElement : public DataElement
{
public:
    explicit ImageElement(std::shared_ptr<SharedImageSet> images);
    const std::shared_ptr<SharedImageSet> &imageSet() const { return m_images; }

private:
    std::shared_ptr<SharedImageSet> m_images;
};

/// A vector of values (a classification target) held as one-pixel images of an image set.
class VectorElement : public DataElement
{
public:
    explicit VectorElement(std::shared_ptr<SharedImageSet> values);
    const std::shared_ptr<SharedImageSet> &imageSet() const { return m_values; }

private:
    std::shared_ptr<SharedImageSet> m_values;
};

/// A box by its center and its full extent along each axis, in world coordinates (mm).
struct Box
{
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    Eigen::Vector3d extent = Eigen::Vector3d::Zero();
};

/// Key points by frame, then by class, in world coordinates (mm).
class KeypointSet : public DataElement
{
public:
    using Points = std::vector<std::vector<std::vector<Eigen::Vector3d>>>;
    KeypointSet() = default;
    explicit KeypointSet(Points points);
    const Points &points() const { return m_points; }

private:
    Points m_points;
};

/// Boxes by frame, then by class.
class BoundingBoxSet : public DataElement
{
public:
    using Boxes = std::vector<std::vector<std::vector<Box>>>;
    BoundingBoxSet() = default;
    explicit BoundingBoxSet(Boxes boxes);
    const Boxes &boxes() const { return m_boxes; }

private:
    Boxes m_boxes;
};

/// Marks an image set as a training target (a label map), not an input.
class TargetTag : public DataComponent<TargetTag>
{
public:
    std::string id() const override { return "TargetTag"; }
    bool operator==(const TargetTag &) const { return true; }
};

/// One training item: named fields in the order they were set. Setting a name again replaces
/// its element in place.
class DataItem
{
public:
    using Field = std::pair<std::string, std::shared_ptr<DataElement>>;

    void set(const std::string &name, std::shared_ptr<DataElement> element);
    /// As an ImageElement.
    void set(const std::string &name, std::shared_ptr<SharedImageSet> images);
    void set(const std::string &name, KeypointSet points);
    void set(const std::string &name, BoundingBoxSet boxes);
    /// The element under the name, or null.
    std::shared_ptr<DataElement> get(const std::string &name) const;
    /// The field names in order.
    std::vector<std::string> names() const;
    const std::vector<Field> &fields() const { return m_fields; }
    std::size_t size() const { return m_fields.size(); }

private:
    std::vector<Field> m_fields;
};

}  // namespace Quarvex::ML
