#include <Quarvex/Core/Resource.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Quarvex::Resource {

namespace {

struct Registry
{
    std::mutex mutex;
    std::vector<Repository *> repositories;
};

// Never destroyed: repositories of other libraries deregister during their own unloading,
// which may come after this library's static objects are gone.
Registry &registry()
{
    static Registry *const instance = new Registry;
    return *instance;
}

}  // namespace

Repository::~Repository() = default;

void addRepository(Repository *repository)
{
    if (!repository)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::find(r.repositories.begin(), r.repositories.end(), repository) == r.repositories.end())
        r.repositories.push_back(repository);
}

void removeRepository(Repository *repository)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.repositories.erase(std::remove(r.repositories.begin(), r.repositories.end(), repository),
                         r.repositories.end());
}

bool contains(std::string_view name)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::any_of(r.repositories.begin(), r.repositories.end(),
                       [&](const Repository *repository) { return repository->contains(name); });
}

std::optional<ByteBuffer> query(std::string_view name)
{
    // The lock is held while the repository deciphers or copies, so that none deregisters
    // (dies) in the middle of a query.
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Repository *repository : r.repositories)
        if (repository->contains(name))
            return repository->query(name);
    return std::nullopt;
}

}  // namespace Quarvex::Resource
