#include <Quarvex/Core/PluginManager.h>

#include <algorithm>

namespace Quarvex {

QuarvexLibPlugin::~QuarvexLibPlugin() = default;

PluginManager &PluginManager::get()
{
    static PluginManager manager;
    return manager;
}

void PluginManager::addPlugin(Record record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto existing = std::find_if(m_records.begin(), m_records.end(),
                                       [&](const Record &r) { return r.name == record.name; });
    if (existing != m_records.end())
        *existing = std::move(record);
    else
        m_records.push_back(std::move(record));
}

bool PluginManager::removePlugin(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto existing = std::find_if(m_records.begin(), m_records.end(),
                                       [&](const Record &r) { return r.name == name; });
    if (existing == m_records.end())
        return false;
    m_records.erase(existing);
    return true;
}

std::vector<PluginManager::Record> PluginManager::allPlugins() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

}  // namespace Quarvex
