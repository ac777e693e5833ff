/*
 * Maps component ids to factory functions in one shared registry and rebuilds components from
 * saved properties. A mutex guards the map, while the factories themselves run unlocked. Restoring
 * goes through creation and falls back to a raw component that is given the id and content.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/RawDataComponent.h>

namespace Quarvex {

DataComponentFactory &DataComponentFactory::get()
{
    // Built on first use; the language makes this initialisation thread-safe.
    static DataComponentFactory instance;
    return instance;
}

void DataComponentFactory::registerComponent(const std::string &id, Factory factory)
{
    // Rejecting empty functions here means create() has no empty factory to call. Registering an
    // id again replaces the earlier factory.
    if (id.empty() || !factory)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_factories[id] = std::move(factory);
}

void DataComponentFactory::unregisterComponent(const std::string &id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_factories.erase(id);
}

bool DataComponentFactory::isRegistered(const std::string &id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_factories.count(id) > 0;
}

std::vector<std::string> DataComponentFactory::registeredIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> ids;
    ids.reserve(m_factories.size());
    for (const auto &entry : m_factories)
        ids.push_back(entry.first);
    return ids;
}

std::unique_ptr<DataComponentBase> DataComponentFactory::create(const std::string &id) const
{
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_factories.find(id);
        if (it == m_factories.end())
            return nullptr;
        factory = it->second;
    }
    // Called outside the lock so that a factory may itself use the registry.
    return factory();
}

std::unique_ptr<DataComponentBase> DataComponentFactory::restore(const std::string &id,
                                                                 const Properties &content) const
{
    // A factory that returns null ends in the raw fallback too, just like an unknown id.
    if (auto component = create(id)) {
        component->configure(&content);
        return component;
    }
    return std::make_unique<RawDataComponent>(id, content);
}

}  // namespace Quarvex
