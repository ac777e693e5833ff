#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarvex {

class DataComponentBase;
class Properties;

/// Process-wide registry that rebuilds data components from their stored id. Thread-safe.
class DataComponentFactory
{
public:
    using Factory = std::function<std::unique_ptr<DataComponentBase>()>;

    static DataComponentFactory &get();

    DataComponentFactory(const DataComponentFactory &) = delete;
    DataComponentFactory &operator=(const DataComponentFactory &) = delete;

    /// Registers or replaces the factory of id; an empty id or an empty factory is ignored.
    void registerComponent(const std::string &id, Factory factory);
    void unregisterComponent(const std::string &id);
    bool isRegistered(const std::string &id) const;
    std::vector<std::string> registeredIds() const;

    /// New default component of the id; null when no factory is registered for it.
    std::unique_ptr<DataComponentBase> create(const std::string &id) const;

    /// Component of the id configured from its stored block; an id without a factory (or whose
    /// factory gives null) comes back as a RawDataComponent holding the block. Never null.
    std::unique_ptr<DataComponentBase> restore(const std::string &id,
                                               const Properties &content) const;

private:
    DataComponentFactory() = default;

    mutable std::mutex m_mutex;
    std::map<std::string, Factory> m_factories;
};

}  // namespace Quarvex
