/*
 * Collects data pointers in the order given and picks out image sets by kind and modality. Both
 * constructors go through add(), so its null check covers them too.
 */
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <utility>

namespace Quarvex {

bool matchesKindAndModality(const Data &data, Data::Kind kind, Data::Modality modality)
{
    // Any and NA in the request act as wildcards, so asking for NA matches every modality.
    return (kind == Data::Kind::Any || data.kind() == kind)
           && (modality == Data::Modality::NA || data.modality() == modality);
}

DataList::DataList(std::initializer_list<Data *> items)
{
    for (Data *item : items)
        add(item);
}

DataList::DataList(std::vector<Data *> items)
{
    for (Data *item : items)
        add(item);
}

void DataList::add(Data *item)
{
    // Nulls are dropped, but duplicates are kept.
    if (item)
        m_items.push_back(item);
}

Data *DataList::get(int index) const
{
    return (index >= 0 && index < size()) ? m_items[size_t(index)] : nullptr;
}

std::vector<SharedImageSet *> DataList::getImages(Data::Kind kind, Data::Modality modality) const
{
    std::vector<SharedImageSet *> images;
    for (Data *item : m_items) {
        // Entries that are not image sets yield null here and are skipped.
        auto *set = dynamic_cast<SharedImageSet *>(item);
        if (set && matchesKindAndModality(*set, kind, modality))
            images.push_back(set);
    }
    return images;
}

}  // namespace Quarvex
