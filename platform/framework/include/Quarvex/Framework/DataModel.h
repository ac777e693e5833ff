#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataList.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Data;

/// A named group of data in a host's data list (shown as a folder there).
struct DataGroup
{
    std::string name;
};

/// The data a host application holds: an ordered list of owned data objects. Signals are emitted
/// on the calling thread (the GUI thread in a host). Not thread-safe.
class DataModel
{
public:
    DataModel();
    ~DataModel();
    DataModel(const DataModel &) = delete;
    DataModel &operator=(const DataModel &) = delete;

    /// Takes ownership and appends; a non-empty `name` renames the data. False (and the data is
    /// deleted) for null or for data already held.
    bool add(std::unique_ptr<Data> data, const std::string &name = {}, DataGroup *group = nullptr);
    /// The same for a raw pointer the caller gives up.
    bool add(Data *data, const std::string &name = {}, DataGroup *group = nullptr);

    /// Held data of the kind and modality, in order (Kind::Any, Modality::NA: everything).
    DataList getAll(Data::Kind kind = Data::Kind::Any,
                    Data::Modality modality = Data::Modality::NA) const;
    int size() const { return int(m_items.size()); }
    bool contains(const Data *data) const;
    /// The first held data of that name; null when none.
    Data *findByName(const std::string &name) const;
    /// The group the data was added to; null for none.
    DataGroup *group(const Data *data) const;

    /// Gives the data back to the caller (signalDataRemoved is emitted); null when not held.
    std::unique_ptr<Data> take(Data *data);
    /// Deletes the data (signalDataRemoved before); false when not held.
    bool remove(Data *data);
    /// Deletes every data object, last first.
    void clear();

    Signal<Data *> signalDataAdded;
    /// Emitted while the data still exists, before it is taken or deleted.
    Signal<Data *> signalDataRemoved;

private:
    struct Item
    {
        std::unique_ptr<Data> data;
        DataGroup *group = nullptr;
    };
    std::vector<Item> m_items;
};

}  // namespace Quarvex
