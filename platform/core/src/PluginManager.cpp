/*
 * Finds plug-in libraries in folders, checks them, and creates and initialises their objects,
 * keeping one record per name in a shared manager. loadPlugins() first records the built-in
 * modules, then opens each matching file, reads its descriptor and id and has it create an object;
 * initialisePlugins() runs init() in dependency order. A record moves from Created to Loaded or
 * Failed, and unloadPlugins() drops the objects and sets Found. The record list is guarded by
 * m_mutex; the loading code works on copies from allPlugins() and writes back with addPlugin(). A
 * separate list holds the ids that registration guards report.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Core/String.h>

#include <dlfcn.h>
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "PluginManager";
constexpr const char *kMagic = "__QUARVEX_PLUGIN_V2_MAGIC_STRING__";

// Function statics are created on first use, so a guard that is itself a static object can
// register whatever the order of static constructors.
std::mutex &guardMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string> &guardIds()
{
    static std::vector<std::string> ids;
    return ids;
}

// The descriptor's fields after the magic marker; nothing when the marker is missing.
std::optional<std::map<std::string, std::string>> parseDescriptor(const std::string &text)
{
    const std::vector<std::string> parts = String::split(text, "|");
    if (parts.empty() || parts[0] != kMagic)
        return std::nullopt;
    std::map<std::string, std::string> fields;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // "hostversion=4.5" gives key hostversion and value 4.5. Only the first '=' splits, so
        // values may hold more; a part without one is ignored, and a repeated key keeps its last
        // value.
        const auto equals = parts[i].find('=');
        if (equals != std::string::npos)
            fields[parts[i].substr(0, equals)] = parts[i].substr(equals + 1);
    }
    return fields;
}

// Plug-ins are built for a host version with the same major and minor number.
bool hostVersionFits(const std::string &version)
{
    // "4.5" and "4.5.2" fit; "4" and "4.50" do not.
    const std::vector<std::string> parts = String::split(version, ".");
    return parts.size() >= 2 && parts[0] == "4" && parts[1] == "5";
}

}  // namespace

PluginBase::~PluginBase() = default;

void PluginBase::setApplicationController(ApplicationController *controller)
{
    m_controller = controller;
}

QuarvexLibPlugin::~QuarvexLibPlugin() = default;

PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(const char *(*id)())
    : m_id(id)
{
    std::lock_guard<std::mutex> lock(guardMutex());
    guardIds().push_back(m_id ? m_id() : "");
}

PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
{
    std::lock_guard<std::mutex> lock(guardMutex());
    auto &ids = guardIds();
    // Removes a single occurrence, so another guard with the same id stays registered.
    const auto found = std::find(ids.begin(), ids.end(), m_id ? m_id() : "");
    if (found != ids.end())
        ids.erase(found);
}

std::vector<std::string> PluginAutoRegistrationGuard::registeredIds()
{
    std::lock_guard<std::mutex> lock(guardMutex());
    return guardIds();
}

const std::vector<std::string> &PluginManager::builtInPlugins()
{
    static const std::vector<std::string> ids{"Quarvex.IO",  "Quarvex.Dicom", "Quarvex.Seg",
                                              "Quarvex.Reg", "Quarvex.ML",    "Quarvex.Python"};
    return ids;
}

PluginManager &PluginManager::get()
{
    static PluginManager manager;
    return manager;
}

// Adds or updates: a record with the same name is replaced in place and keeps its position, on
// which the reverse order in unloadPlugins() relies.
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

// Returns a copy, so callers can walk it without the lock while addPlugin() changes the list. The
// copies share the plug-in objects.
std::vector<PluginManager::Record> PluginManager::allPlugins() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

std::vector<std::string> PluginManager::defaultPluginSearchDirectories()
{
    std::vector<std::string> folders = String::split(
        Platform::getEnvironmentVariable("QUARVEX_PLUGIN_PATH"), ":", String::SkipEmptyParts);
    // The folder "quarvex-plugins" beside this library.
    Dl_info info{};
    // dladdr() maps an address to the file that holds it, so the address of a function from this
    // library yields the library's path. It returns 0 on failure.
    if (::dladdr(reinterpret_cast<void *>(&PluginManager::builtInPlugins), &info) != 0
        && info.dli_fname) {
        const std::filesystem::path library(info.dli_fname);
        folders.push_back((library.parent_path() / "quarvex-plugins").string());
    }
    return folders;
}

int PluginManager::loadPlugins(const std::vector<std::string> &folders, const std::string &filter,
                               bool initialise)
{
    // The platform's own modules count as loaded plug-ins, so dependencies on them resolve.
    for (const std::string &id : builtInPlugins()) {
        // Built-in records have no path, and unloadPlugins() skips them by that. A record already
        // there is left as it is, so repeated calls add nothing.
        const auto records = allPlugins();
        if (std::none_of(records.begin(), records.end(),
                         [&](const Record &r) { return r.name == id; }))
            addPlugin({id, State::Loaded});
    }

    std::vector<std::string> files;
    for (const std::string &folder : folders) {
        std::error_code error;
        std::vector<std::string> inFolder;
        for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            // The extension is the last suffix only, so "libx.so" passes and "libx.so.1" does not.
            if (name.rfind("lib", 0) != 0 || entry.path().extension() != ".so")
                continue;
            if (!filter.empty() && ::fnmatch(filter.c_str(), name.c_str(), 0) != 0)
                continue;
            inFolder.push_back(entry.path().string());
        }
        if (error)
            QVX_LOG_WARN(kCategory, "Cannot read the plug-in folder {}: {}", folder,
                         error.message());
        // Directory order is unspecified; sorting makes the load order repeatable within a folder,
        // while the folders keep the caller's order.
        std::sort(inFolder.begin(), inFolder.end());
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }

    for (const std::string &file : files) {
        Record record;
        record.path = file;
        record.state = State::Failed;
        try {
            // Closed again at the end of the try block, on every path but the one that calls
            // release().
            Platform::DynamicLib library(file);
            // The symbol is a pointer variable, so its address is a pointer to a pointer; a null
            // at either level counts as a missing marker.
            const char *const *descriptor
                = library.loadSymbol<const char *const *>("quarvexPluginDescriptor");
            const auto fields = parseDescriptor(descriptor && *descriptor ? *descriptor : "");
            const auto id = library.loadSymbol<const char *()>("quarvexPluginId");
            record.name = id() ? id() : "";
            if (!fields) {
                record.error = "the plug-in descriptor lacks the version-2 marker";
            } else if (!hostVersionFits((*fields).count("hostversion") ? fields->at("hostversion")
                                                                       : std::string())) {
                record.error = "built for another platform version";
            } else {
                record.pluginVersion
                    = fields->count("pluginversion") ? fields->at("pluginversion") : "";
                // A name already on record, in whatever state, keeps its record here: `continue`
                // skips the addPlugin() below, which would replace it.
                const auto records = allPlugins();
                if (std::any_of(records.begin(), records.end(),
                                [&](const Record &r) { return r.name == record.name; })) {
                    QVX_LOG_DEBUG(kCategory, "{} is loaded already; {} skipped", record.name, file);
                    continue;
                }
                const auto create = library.loadSymbol<PluginBase *()>("quarvexCreatePlugin");
                record.plugin.reset(create());
                if (record.plugin) {
                    record.state = State::Created;
                    // Factories and objects of the plug-in live on: the library stays mapped.
                    library.release();
                } else {
                    record.error = "the plug-in created no object";
                }
            }
        } catch (const std::exception &e) {
            record.error = e.what();
        }
        // A library that fails before giving an id is recorded under its file path, so such
        // failures do not replace one another under an empty name.
        if (record.name.empty())
            record.name = file;
        if (record.state == State::Failed)
            QVX_LOG_WARN(kCategory, "Could not load the plug-in {}: {}", file, record.error);
        addPlugin(std::move(record));
    }

    if (!initialise) {
        const auto records = allPlugins();
        return int(std::count_if(records.begin(), records.end(),
                                 [](const Record &r) { return r.state == State::Created; }));
    }
    return initialisePlugins();
}

// Returns how many plug-ins this call brought to Loaded. If A needs B and A comes first, pass one
// skips A and loads B, pass two loads A, and a third pass changes nothing and ends the loop.
int PluginManager::initialisePlugins()
{
    int loaded = 0;
    // Repeated passes: a plug-in is initialised once every dependency is loaded. Records are
    // worked on outside the lock, since init() may ask the manager.
    bool progress = true;
    while (progress) {
        progress = false;
        for (const Record &snapshot : allPlugins()) {
            if (snapshot.state != State::Created)
                continue;
            // Read afresh for each plug-in, so that one loaded earlier in this pass already
            // counts.
            const auto records = allPlugins();
            bool ready = true;
            std::string missing;
            for (const std::string &dependency : snapshot.plugin->dependencies()) {
                const auto found
                    = std::find_if(records.begin(), records.end(),
                                   [&](const Record &r) { return r.name == dependency; });
                // A failed dependency counts as missing, so failure spreads to the plug-ins that
                // depend on it, in this pass or a later one.
                if (found == records.end() || found->state == State::Failed) {
                    missing = dependency;
                    break;
                }
                ready = ready && found->state == State::Loaded;
            }
            Record record = snapshot;
            if (!missing.empty()) {
                record.state = State::Failed;
                record.error = "missing dependency " + missing;
            } else if (!ready) {
                continue;
            } else if (const int result = record.plugin->init(); result != 0) {
                record.state = State::Failed;
                record.error = "initialisation failed with " + std::to_string(result);
            } else {
                record.state = State::Loaded;
                ++loaded;
            }
            if (record.state == State::Failed)
                QVX_LOG_WARN(kCategory, "Plug-in {} not loaded: {}", record.name, record.error);
            addPlugin(std::move(record));
            // Each step that gets here has taken a record out of Created, which bounds the number
            // of passes.
            progress = true;
        }
    }
    // What is left waits on itself: a dependency cycle.
    for (Record record : allPlugins()) {
        if (record.state != State::Created)
            continue;
        record.state = State::Failed;
        record.error = "circular dependencies";
        QVX_LOG_WARN(kCategory, "Plug-in {} not loaded: {}", record.name, record.error);
        addPlugin(std::move(record));
    }
    return loaded;
}

void PluginManager::unloadPlugins()
{
    std::vector<std::shared_ptr<PluginBase>> objects;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
            if (it->path.empty())
                continue;
            // Only the object leaves the record; name and path stay listed. A copy from
            // allPlugins() that still shares the object delays its deletion.
            objects.push_back(std::move(it->plugin));
            it->state = State::Found;
        }
    }
    // Deleted outside the lock, last loaded first.
    for (auto &object : objects)
        object.reset();
}

}  // namespace Quarvex
