#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarvex {

class AlgorithmControllerFactory;
class AlgorithmFactory;
class ApplicationController;
class DataAnnotationFactory;

/// Root of every plug-in object. A plug-in library exports, with C linkage:
///   `PluginBase* quarvexCreatePlugin()`   a new plug-in object; the platform owns it
///   `const char* quarvexPluginId()`       the plug-in's id, e.g. "Quarvex.Dicom"
///   `const char* quarvexPluginDescriptor` "__QUARVEX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|
///                                          buildflags=...|pluginversion=1.0.0"
/// The platform creates the object, orders plug-ins by their dependencies and calls init() once,
/// on the thread that loads them; it deletes the objects in reverse order on that thread.
class PluginBase
{
public:
    virtual ~PluginBase();
    virtual std::string author() const { return {}; }
    virtual std::string description() const { return {}; }
    /// Ids of the plug-ins that must be initialised first.
    virtual std::vector<std::string> dependencies() const { return {}; }
    /// Registers what the plug-in offers; 0 on success.
    virtual int init() { return 0; }
    /// The host the plug-in lives in (null in programs without one).
    virtual void setApplicationController(ApplicationController *controller);

    ApplicationController *applicationController() const { return m_controller; }

private:
    ApplicationController *m_controller = nullptr;
};

/// Base of plug-ins that bring algorithms and their panels.
class QuarvexLibPlugin : public PluginBase
{
public:
    ~QuarvexLibPlugin() override;

    /// Hands the factories to the platform, which owns them from now on (null ones are
    /// ignored). Defined in the framework library: plug-ins that call it link QuarvexFramework.
    void registerFactories(AlgorithmFactory *algorithms, AlgorithmControllerFactory *controllers,
                           DataAnnotationFactory *annotations = nullptr);
};

/// Keeps the id of the plug-in library it lives in, for as long as that library is loaded; a
/// plug-in library holds one as a global object.
class PluginAutoRegistrationGuard
{
public:
    explicit PluginAutoRegistrationGuard(const char *(*id)());
    ~PluginAutoRegistrationGuard();
    PluginAutoRegistrationGuard(const PluginAutoRegistrationGuard &) = delete;
    PluginAutoRegistrationGuard &operator=(const PluginAutoRegistrationGuard &) = delete;

    /// Ids of the plug-in libraries loaded now, in load order.
    static std::vector<std::string> registeredIds();

private:
    const char *(*m_id)();
};

/// The platform's list of plug-ins: one record per plug-in with its load state and, once it is
/// created, its plug-in object. Modules linked into the process add their own records; plug-in
/// libraries are loaded from folders by loadPlugins(). Thread-safe.
class PluginManager
{
public:
    enum class State : int { Unknown = 0, Found = 1, Failed = 2, Loaded = 3, Created = 4 };

    struct Record
    {
        Record() = default;
        Record(std::string id, State loadState, std::shared_ptr<PluginBase> object = nullptr)
            : name(std::move(id))
            , state(loadState)
            , plugin(std::move(object))
        {
        }

        std::string name;  ///< the plug-in's id
        State state = State::Unknown;
        std::shared_ptr<PluginBase> plugin;
        std::string path;           ///< library file; empty for modules linked in
        std::string error;          ///< why the plug-in failed
        std::string pluginVersion;  ///< from the descriptor
    };

    /// Ids that the platform's own modules provide; plug-ins may depend on them.
    static const std::vector<std::string> &builtInPlugins();

    static PluginManager &get();

    PluginManager(const PluginManager &) = delete;
    PluginManager &operator=(const PluginManager &) = delete;

    /// Adds the record, replacing one of the same name in its place.
    void addPlugin(Record record);
    /// Removes the record of that name; false when there is none.
    bool removePlugin(const std::string &name);
    /// Every record, in the order they were added.
    std::vector<Record> allPlugins() const;
    std::vector<Record> entries() const { return allPlugins(); }

    /// The entries of $QUARVEX_PLUGIN_PATH (':'-separated), then "quarvex-plugins" in the
    /// folder of the platform's libraries.
    static std::vector<std::string> defaultPluginSearchDirectories();

    /// Loads the plug-in libraries ("lib*.so", narrowed by the glob `filter` when not empty) in
    /// the folders: checks the descriptor (the magic string and a host version 4.5.x), creates
    /// the plug-in objects, orders them by their dependencies and, with `initialise`, calls
    /// init() on each. Failures are recorded in the entries and logged (category
    /// "PluginManager"), never thrown. A library whose id is recorded already is skipped.
    /// Returns the number of plug-ins that reached Loaded (or Created without `initialise`).
    int loadPlugins(const std::vector<std::string> &folders, const std::string &filter = {},
                    bool initialise = true);
    /// init() on the created plug-ins, in dependency order; returns how many succeeded.
    int initialisePlugins();
    /// Deletes the plug-in objects of loaded libraries, last loaded first; their libraries
    /// stay mapped (factories they registered may still be in use).
    void unloadPlugins();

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
