/*
 * Keeps one shared, mutex-guarded list of controller factories and asks them in turn for a
 * controller that fits an algorithm. Plug-ins hand their factories over through
 * registerFactories(), which passes algorithm factories to FactoryRegistry and controller
 * factories to the list here. Names are unique in the list, and registration order decides which
 * factory is asked first.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Framework/AlgorithmController.h>

#include <algorithm>
#include <mutex>

namespace Quarvex {

namespace {

struct ControllerFactories
{
    std::mutex mutex;
    std::vector<std::shared_ptr<AlgorithmControllerFactory>> list;
};

// Built on first use, so a factory registered from another file's static initializer finds a
// constructed list.
ControllerFactories &factories()
{
    static ControllerFactories instance;
    return instance;
}

}  // namespace

bool AlgorithmControllerFactory::registerFactory(
    std::unique_ptr<AlgorithmControllerFactory> factory)
{
    if (!factory)
        return false;
    ControllerFactories &all = factories();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (const auto &existing : all.list) {
        if (existing->name() == factory->name()) {
            QVX_LOG_WARN("FactoryRegistry", "Controller factory already registered: {}",
                         factory->name());
            return false;
        }
    }
    all.list.push_back(std::move(factory));
    return true;
}

bool AlgorithmControllerFactory::unregisterFactory(const std::string &name)
{
    ControllerFactories &all = factories();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = std::find_if(all.list.begin(), all.list.end(),
                                    [&](const auto &f) { return f->name() == name; });
    if (found == all.list.end())
        return false;
    all.list.erase(found);
    return true;
}

std::unique_ptr<AlgorithmController>
AlgorithmControllerFactory::createController(Algorithm *algorithm)
{
    // The copy shares ownership, so the lock can be released before create() runs: a factory may
    // register or unregister others there without a deadlock, and one unregistered meanwhile lives
    // until this call ends.
    std::vector<std::shared_ptr<AlgorithmControllerFactory>> list;
    {
        ControllerFactories &all = factories();
        std::lock_guard<std::mutex> lock(all.mutex);
        list = all.list;
    }
    // The first non-null answer wins: with A registered before B and both accepting, B is not
    // asked.
    for (const auto &factory : list)
        if (AlgorithmController *controller = factory->create(algorithm))
            return std::unique_ptr<AlgorithmController>(controller);
    return nullptr;
}

// Declared with the plug-in base in the core library; defined here, where the factories live.
void QuarvexLibPlugin::registerFactories(AlgorithmFactory *algorithms,
                                         AlgorithmControllerFactory *controllers,
                                         DataAnnotationFactory *annotations)
{
    // Ownership of the raw pointers passes to this function; null means there is nothing to
    // register.
    if (algorithms)
        FactoryRegistry::get().registerFactory(std::unique_ptr<AlgorithmFactory>(algorithms));
    if (controllers)
        AlgorithmControllerFactory::registerFactory(
            std::unique_ptr<AlgorithmControllerFactory>(controllers));
    delete annotations;  // no host here uses annotation factories
}

}  // namespace Quarvex
