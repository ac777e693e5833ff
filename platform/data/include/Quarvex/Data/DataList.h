#pragma once

#include <Quarvex/Data/Data.h>

#include <initializer_list>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// A non-owning, ordered list of data objects (the input of algorithms and writers).
class DataList
{
public:
    DataList() = default;
    DataList(std::initializer_list<Data *> items);
    explicit DataList(std::vector<Data *> items);

    /// Null is ignored.
    void add(Data *item);
    int size() const { return int(m_items.size()); }
    bool empty() const { return m_items.empty(); }
    Data *get(int index) const;
    const std::vector<Data *> &items() const { return m_items; }
    std::vector<Data *>::const_iterator begin() const { return m_items.begin(); }
    std::vector<Data *>::const_iterator end() const { return m_items.end(); }

    /// Image sets of the kind and modality, in list order; Kind::Any and Modality::NA match all.
    std::vector<SharedImageSet *> getImages(Data::Kind kind = Data::Kind::Any,
                                            Data::Modality modality = Data::Modality::NA) const;

private:
    std::vector<Data *> m_items;
};

/// True when a data object of `kind` and `modality` passes the filter of getImages().
bool matchesKindAndModality(const Data &data, Data::Kind kind, Data::Modality modality);

}  // namespace Quarvex
