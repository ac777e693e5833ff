/*
 * Finds algorithms and data controllers across the process by id, display name or fitting data.
 * Algorithm requests take a snapshot of the factory pointers and are then answered by the
 * factories, which have locks of their own. Data controllers are kept here directly as a name, a
 * test and a maker. The registry mutex guards both lists but is not held while creators, tests or
 * makers run, so these may call back into the registry.
 */
#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/AlgorithmUtils.h>
#include <Quarvex/Algorithm/Controller.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Log.h>

#include <algorithm>
#include <optional>

namespace Quarvex {

FactoryRegistry &FactoryRegistry::get()
{
    // A function-local static is built on first use, and the language makes that initialisation
    // thread-safe, so modules can register while they load without depending on static order.
    static FactoryRegistry instance;
    return instance;
}

std::vector<AlgorithmFactory *> FactoryRegistry::getAlgorithmFactories() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The returned pointers do not own the factories. The lock covers just the copying, so a
    // pointer dangles once its factory is unregistered.
    std::vector<AlgorithmFactory *> factories;
    for (const auto &f : m_factories)
        factories.push_back(f.get());
    return factories;
}

AlgorithmFactory *FactoryRegistry::registerFactory(std::unique_ptr<AlgorithmFactory> factory)
{
    if (!factory)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &f : m_factories) {
        if (f->name() == factory->name()) {
            QVX_LOG_WARN("FactoryRegistry", "Factory already registered: {}", factory->name());
            return nullptr;
        }
    }
    m_factories.push_back(std::move(factory));
    return m_factories.back().get();
}

AlgorithmFactory &FactoryRegistry::factory(const std::string &name)
{
    // Search and creation share one lock, so two threads asking for the same missing name get the
    // same factory. The reference survives later growth of the vector because the elements are
    // unique_ptrs and the factories themselves do not move.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &f : m_factories) {
        if (f->name() == name)
            return *f;
    }
    m_factories.push_back(std::make_unique<AlgorithmFactory>(name));
    return *m_factories.back();
}

bool FactoryRegistry::unregisterFactory(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_factories.begin(), m_factories.end(),
                           [&](const auto &f) { return f->name() == name; });
    if (it == m_factories.end())
        return false;
    // Erasing destroys the factory together with its descriptors, so pointers obtained earlier
    // must no longer be used.
    m_factories.erase(it);
    return true;
}

std::unique_ptr<Algorithm> FactoryRegistry::instantiateAlgorithm(const std::string &id,
                                                                 const DataList &data) const
{
    // The factory part of the id is everything before the first '.'.
    const std::string prefix = id.substr(0, id.find('.'));
    // The prefix just picks the factory; the full id is passed on because descriptors store it
    // whole. "Test.Plain" goes to factory "Test", which looks for "Test.Plain". An id without a
    // '.' becomes its own prefix and ends in null, since stored ids contain a dot.
    for (AlgorithmFactory *f : getAlgorithmFactories()) {
        if (f->name() != prefix)
            continue;
        if (auto algorithm = f->instantiateAlgorithm(id, data))
            return algorithm;
    }
    return nullptr;
}

std::unique_ptr<IoAlgorithm> FactoryRegistry::instantiateIoAlgorithm(const std::string &id,
                                                                     const DataList &data) const
{
    auto algorithm = instantiateAlgorithm(id, data);
    // Ownership is released only after the cast has succeeded. Otherwise `algorithm` still owns
    // the object and destroys it on return, as happens with an id that names a non-IO algorithm.
    if (auto *io = dynamic_cast<IoAlgorithm *>(algorithm.get())) {
        algorithm.release();
        return std::unique_ptr<IoAlgorithm>(io);
    }
    return nullptr;
}

std::vector<AlgorithmFactory::Descriptor>
FactoryRegistry::compatibleIoDescriptors(const DataList &data) const
{
    std::vector<AlgorithmFactory::Descriptor> result;
    for (AlgorithmFactory *f : getAlgorithmFactories()) {
        auto part = f->compatibleIoDescriptors(data);
        result.insert(result.end(), part.begin(), part.end());
    }
    return result;
}

std::string FactoryRegistry::algorithmIdByName(const std::string &name, bool ignoreCategory) const
{
    for (AlgorithmFactory *f : getAlgorithmFactories()) {
        for (const auto &d : f->descriptors()) {
            const std::string shown
                = ignoreCategory ? AlgorithmUtils::splitCategory(d.name).second : d.name;
            // The first match in registry order wins. With `ignoreCategory`, "A;Plain" and
            // "B;Plain" both show as "Plain", and the one found first is returned.
            if (shown == name)
                return d.first;
        }
    }
    return {};
}

bool FactoryRegistry::registerDataController(const std::string &name, DataControllerTest compatible,
                                             DataControllerMaker make)
{
    // A maker is required, but `compatible` may be empty, which later counts as suiting any data.
    if (name.empty() || !make)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const DataControllerEntry &e : m_dataControllers)
        if (e.name == name) {
            QVX_LOG_WARN("FactoryRegistry", "Data controller already registered: {}", name);
            return false;
        }
    m_dataControllers.push_back({name, std::move(compatible), std::move(make)});
    return true;
}

bool FactoryRegistry::unregisterDataController(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_dataControllers.begin(), m_dataControllers.end(),
                           [&](const DataControllerEntry &e) { return e.name == name; });
    if (it == m_dataControllers.end())
        return false;
    m_dataControllers.erase(it);
    return true;
}

std::vector<std::string> FactoryRegistry::compatibleDataControllers(const DataList &data) const
{
    std::vector<DataControllerEntry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries = m_dataControllers;
    }
    // The tests run outside the lock: they may ask the registry themselves.
    std::vector<std::string> names;
    for (const DataControllerEntry &e : entries)
        if (!e.compatible || e.compatible(data))
            names.push_back(e.name);
    return names;
}

std::unique_ptr<DataController> FactoryRegistry::createDataController(const std::string &name,
                                                                      const DataList &data) const
{
    // The entry is copied so that its test and maker can run after the lock is released, even if
    // another thread unregisters the name meanwhile.
    std::optional<DataControllerEntry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const DataControllerEntry &e : m_dataControllers)
            if (e.name == name)
                entry = e;
    }
    if (!entry || (entry->compatible && !entry->compatible(data)))
        return nullptr;
    std::unique_ptr<DataController> controller = entry->make(data);
    // The maker may return null, which is passed on to the caller as it is.
    if (controller)
        controller->setFactoryName(name);
    return controller;
}

}  // namespace Quarvex
