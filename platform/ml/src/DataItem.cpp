/*
 * Keeps a sample's data as a list of named elements of different kinds. The set() overloads for
 * images, keypoints and boxes wrap their argument in a shared element and hand it to the general
 * set(), which alone changes the list. Names are unique, and lookups walk the list in order.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/ML/DataItem.h>

#include <algorithm>

namespace Quarvex::ML {

DataElement::~DataElement() = default;

ImageElement::ImageElement(std::shared_ptr<SharedImageSet> images)
    : m_images(std::move(images))
{
}

VectorElement::VectorElement(std::shared_ptr<SharedImageSet> values)
    : m_values(std::move(values))
{
}

KeypointSet::KeypointSet(Points points)
    : m_points(std::move(points))
{
}

BoundingBoxSet::BoundingBoxSet(Boxes boxes)
    : m_boxes(std::move(boxes))
{
}

void DataItem::set(const std::string &name, std::shared_ptr<DataElement> element)
{
    const auto same = std::find_if(m_fields.begin(), m_fields.end(),
                                   [&](const Field &field) { return field.first == name; });
    // An existing name keeps its position and only its element is replaced, so names() retains the
    // order of first insertion.
    if (same != m_fields.end())
        same->second = std::move(element);
    else
        m_fields.emplace_back(name, std::move(element));
}

void DataItem::set(const std::string &name, std::shared_ptr<SharedImageSet> images)
{
    set(name, std::make_shared<ImageElement>(std::move(images)));
}

void DataItem::set(const std::string &name, KeypointSet points)
{
    set(name, std::make_shared<KeypointSet>(std::move(points)));
}

void DataItem::set(const std::string &name, BoundingBoxSet boxes)
{
    set(name, std::make_shared<BoundingBoxSet>(std::move(boxes)));
}

// Null means an unknown name, but also a name that was set with a null element. The element is
// shared with the item, not copied.
std::shared_ptr<DataElement> DataItem::get(const std::string &name) const
{
    for (const Field &field : m_fields)
        if (field.first == name)
            return field.second;
    return nullptr;
}

std::vector<std::string> DataItem::names() const
{
    std::vector<std::string> out;
    for (const Field &field : m_fields)
        out.push_back(field.first);
    return out;
}

}  // namespace Quarvex::ML
