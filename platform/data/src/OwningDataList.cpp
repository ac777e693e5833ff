/*
 * Owns a list of data items and hands them out again, either by position or as images filtered by
 * kind and modality. Extraction moves ownership to the caller and closes the gap, so later items
 * move down and their indices change.
 */
#include <Quarvex/Data/OwningDataList.h>
#include <Quarvex/Data/SharedImageSet.h>

namespace Quarvex {

namespace {

std::unique_ptr<SharedImageSet> takeImage(std::unique_ptr<Data> &slot)
{
    // The unchecked cast relies on isMatchingImage() having confirmed the type. The slot is null
    // afterwards and must be erased before the list is searched again, since the search
    // dereferences every slot it visits.
    return std::unique_ptr<SharedImageSet>(static_cast<SharedImageSet *>(slot.release()));
}

bool isMatchingImage(const Data &data, Data::Kind kind, Data::Modality modality)
{
    return dynamic_cast<const SharedImageSet *>(&data) != nullptr
           && matchesKindAndModality(data, kind, modality);
}

}  // namespace

void OwningDataList::add(std::unique_ptr<Data> item)
{
    // Null items are dropped, which keeps the slots safe to dereference.
    if (item)
        m_items.push_back(std::move(item));
}

Data *OwningDataList::get(int index) const
{
    return (index >= 0 && index < size()) ? m_items[size_t(index)].get() : nullptr;
}

std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(Data::Kind kind,
                                                                  Data::Modality modality)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (isMatchingImage(**it, kind, modality)) {
            auto image = takeImage(*it);
            m_items.erase(it);
            return image;
        }
    }
    return nullptr;
}

std::vector<std::unique_ptr<SharedImageSet>>
OwningDataList::extractAllImages(Data::Kind kind, Data::Modality modality)
{
    std::vector<std::unique_ptr<SharedImageSet>> images;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (isMatchingImage(**it, kind, modality)) {
            images.push_back(takeImage(*it));
            // Continues from the iterator erase() returns; the images come out in list order.
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    return images;
}

std::unique_ptr<Data> OwningDataList::extractItem(int index)
{
    if (index < 0 || index >= size())
        return nullptr;
    auto item = std::move(m_items[size_t(index)]);
    // Extracting index 1 from three items moves the third to index 1.
    m_items.erase(m_items.begin() + index);
    return item;
}

DataList OwningDataList::getAll() const
{
    DataList list;
    // The returned list gets plain pointers while ownership stays here, so they are valid only as
    // long as the items live.
    for (const auto &item : m_items)
        list.add(item.get());
    return list;
}

}  // namespace Quarvex
