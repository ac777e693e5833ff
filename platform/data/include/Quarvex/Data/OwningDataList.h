#pragma once

#include <Quarvex/Data/Data.h>
#include <Quarvex/Data/DataList.h>

#include <memory>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// An ordered list that owns its data objects (the output of loaders and algorithms).
class OwningDataList
{
public:
    OwningDataList() = default;
    OwningDataList(OwningDataList &&) noexcept = default;
    OwningDataList &operator=(OwningDataList &&) noexcept = default;
    OwningDataList(const OwningDataList &) = delete;
    OwningDataList &operator=(const OwningDataList &) = delete;

    /// Null is ignored.
    void add(std::unique_ptr<Data> item);
    int size() const { return int(m_items.size()); }
    bool empty() const { return m_items.empty(); }
    Data *get(int index) const;

    /// Takes the first image set of the kind and modality out of the list; null when none.
    std::unique_ptr<SharedImageSet> extractFirstImage(Data::Kind kind = Data::Kind::Any,
                                                      Data::Modality modality = Data::Modality::NA);
    /// Takes every image set of the kind and modality out of the list, in order.
    std::vector<std::unique_ptr<SharedImageSet>> extractAllImages(Data::Kind kind = Data::Kind::Any,
                                                                  Data::Modality modality
                                                                  = Data::Modality::NA);
    /// Takes item `index` out of the list; null when out of range.
    std::unique_ptr<Data> extractItem(int index);
    /// Non-owning view of every item.
    DataList getAll() const;

private:
    std::vector<std::unique_ptr<Data>> m_items;
};

}  // namespace Quarvex
