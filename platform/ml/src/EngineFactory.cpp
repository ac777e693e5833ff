/*
 * Decides which inference engines can be used and creates them by name. The table of built engines
 * is fixed at compile time, and an optional list set by tests narrows it further. Every query and
 * creation goes through isEnabled(), so a disabled engine behaves like one that was not built.
 */
#include "Engines.h"

#include <Quarvex/ML/Engine.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace Quarvex::ML {
namespace {

const std::map<std::string, EngineFactory::Creator> &builtEngines()
{
    static const std::map<std::string, EngineFactory::Creator> engines = {
        {"builtin", &detail::createBuiltinEngine},
        {"onnx", &detail::createOnnxEngine},
#ifdef QUARVEX_WITH_TORCH
        {"torch", &detail::createTorchEngine},
#endif
    };
    return engines;
}

std::mutex g_enabledMutex;
// Without a value every built engine is enabled; an empty list disables them all. Guarded by
// g_enabledMutex.
std::optional<std::vector<std::string>> g_enabledForTests;

bool isEnabled(const std::string &name)
{
    if (!builtEngines().count(name))
        return false;
    const std::lock_guard<std::mutex> lock(g_enabledMutex);
    return !g_enabledForTests
           || std::find(g_enabledForTests->begin(), g_enabledForTests->end(), name)
                  != g_enabledForTests->end();
}

}  // namespace

std::size_t elementCount(const std::vector<int64_t> &shape)
{
    if (shape.empty())
        return 0;
    std::size_t n = 1;
    // Negative dimensions count as 0, which makes the whole product 0: {2, 3, 4} gives 24, {2, -1,
    // 4} gives 0.
    for (int64_t d : shape)
        n *= std::size_t(std::max<int64_t>(d, 0));
    return n;
}

Engine::~Engine() = default;

// The fallback for engines without threads of their own: the whole range goes to one call on the
// calling thread, and the grain is ignored. An empty range never reaches the body.
void Engine::forEachPart(std::size_t count, std::size_t,
                         const std::function<void(std::size_t, std::size_t)> &body)
{
    if (count > 0)
        body(0, count);
}

std::vector<std::string> EngineFactory::engineNames() const
{
    std::vector<std::string> names;
    for (const auto &entry : builtEngines())
        if (isEnabled(entry.first))
            names.push_back(entry.first);
    return names;
}

bool EngineFactory::hasEngine(const std::string &name) const
{
    return isEnabled(name);
}

Utils::Expected<std::unique_ptr<Engine>, Error>
EngineFactory::create(const std::string &name, const ModelConfig &config,
                      ByteBufferView modelBytes) const
{
    if (!isEnabled(name))
        return makeError(Error::Code::NotFound, "No machine learning engine named '" + name + "'");
    // The lookup cannot throw, because isEnabled() has already found the name in the table.
    return builtEngines().at(name)(config, modelBytes);
}

void EngineFactory::setEnabledEnginesForTests(std::optional<std::vector<std::string>> names)
{
    const std::lock_guard<std::mutex> lock(g_enabledMutex);
    g_enabledForTests = std::move(names);
}

EngineFactory *getCppEngineFactory()
{
    static EngineFactory factory;
    // Evaluated on each call, so a changed test list takes effect at once; callers must handle
    // null when no engine is enabled.
    return factory.engineNames().empty() ? nullptr : &factory;
}

}  // namespace Quarvex::ML
