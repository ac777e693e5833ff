#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarvex {

/// Base of the objects that plug-ins hand to the platform; plug-in interfaces derive from it
/// and are found again by their type.
class QuarvexLibPlugin
{
public:
    virtual ~QuarvexLibPlugin();
};

/// The platform's list of plug-ins: one record per plug-in with its load state and, once it is
/// loaded, its plug-in object. Loading plug-in libraries from disk is not built yet: modules
/// linked into the process add their own records. Thread-safe.
class PluginManager
{
public:
    enum class State : int { Unknown = 0, Found = 1, Failed = 2, Loaded = 3 };

    struct Record
    {
        std::string name;
        State state = State::Unknown;
        std::shared_ptr<QuarvexLibPlugin> plugin;
    };

    static PluginManager &get();

    PluginManager(const PluginManager &) = delete;
    PluginManager &operator=(const PluginManager &) = delete;

    /// Adds the record, replacing one of the same name in its place.
    void addPlugin(Record record);
    /// Removes the record of that name; false when there is none.
    bool removePlugin(const std::string &name);
    /// Every record, in the order they were added.
    std::vector<Record> allPlugins() const;

    /// The plug-in objects of loaded records that implement T, in record order.
    template <class T> std::vector<std::shared_ptr<T>> loadedPlugins() const
    {
        std::vector<std::shared_ptr<T>> found;
        for (const Record &record : allPlugins())
            if (record.state == State::Loaded)
                if (auto plugin = std::dynamic_pointer_cast<T>(record.plugin))
                    found.push_back(std::move(plugin));
        return found;
    }

private:
    PluginManager() = default;

    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

}  // namespace Quarvex
