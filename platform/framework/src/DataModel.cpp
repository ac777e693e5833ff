/*
 * Owns a host's data in insertion order and announces each arrival and departure by signal.
 * remove(), clear() and the destructor all go through take(), so signalDataRemoved goes out while
 * the item is still listed and alive. Lookups and getAll() give out plain pointers to data that
 * stay owned by the model.
 */
#include <Quarvex/Data/Data.h>
#include <Quarvex/Framework/DataModel.h>

#include <algorithm>

namespace Quarvex {

DataModel::DataModel() = default;

DataModel::~DataModel()
{
    clear();
}

bool DataModel::add(std::unique_ptr<Data> data, const std::string &name, DataGroup *group)
{
    if (!data || contains(data.get()))
        return false;
    if (!name.empty())
        data->setName(name);
    Data *raw = data.get();
    m_items.push_back({std::move(data), group});
    // Sent after the insertion, so slots already find the data in the model.
    signalDataAdded.emitSignal(raw);
    return true;
}

bool DataModel::add(Data *data, const std::string &name, DataGroup *group)
{
    if (contains(data))
        return false;  // already ours: never delete it here
    return add(std::unique_ptr<Data>(data), name, group);
}

DataList DataModel::getAll(Data::Kind kind, Data::Modality modality) const
{
    DataList list;
    for (const Item &item : m_items)
        if (matchesKindAndModality(*item.data, kind, modality))
            list.add(item.data.get());
    return list;
}

bool DataModel::contains(const Data *data) const
{
    return data && std::any_of(m_items.begin(), m_items.end(), [&](const Item &item) {
               return item.data.get() == data;
           });
}

Data *DataModel::findByName(const std::string &name) const
{
    // With equal names the one added first wins.
    for (const Item &item : m_items)
        if (item.data->name() == name)
            return item.data.get();
    return nullptr;
}

DataGroup *DataModel::group(const Data *data) const
{
    for (const Item &item : m_items)
        if (item.data.get() == data)
            return item.group;
    // Null stands for unknown data as well as for data without a group.
    return nullptr;
}

std::unique_ptr<Data> DataModel::take(Data *data)
{
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const Item &item) { return item.data.get() == data; });
    if (it == m_items.end())
        return nullptr;
    signalDataRemoved.emitSignal(data);
    // The slots may have changed the list: look again.
    it = std::find_if(m_items.begin(), m_items.end(),
                      [&](const Item &item) { return item.data.get() == data; });
    if (it == m_items.end())
        return nullptr;
    std::unique_ptr<Data> taken = std::move(it->data);
    m_items.erase(it);
    return taken;
}

bool DataModel::remove(Data *data)
{
    // The data are destroyed on return, after they have left the list.
    std::unique_ptr<Data> taken = take(data);
    return taken != nullptr;
}

void DataModel::clear()
{
    // Slots may remove further items, so the end is read anew each round instead of walking the
    // list.
    while (!m_items.empty())
        remove(m_items.back().data.get());
}

}  // namespace Quarvex
