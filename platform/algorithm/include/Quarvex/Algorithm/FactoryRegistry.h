#pragma once

#include <Quarvex/Algorithm/AlgorithmFactory.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarvex {

class Algorithm;
class IoAlgorithm;

/// Process-wide list of algorithm factories; platform modules register theirs when loaded.
/// Thread-safe; factories stay valid until unregistered.
class FactoryRegistry
{
public:
    static FactoryRegistry &get();
    static FactoryRegistry &instance() { return get(); }

    FactoryRegistry(const FactoryRegistry &) = delete;
    FactoryRegistry &operator=(const FactoryRegistry &) = delete;

    /// Registry order.
    std::vector<AlgorithmFactory *> getAlgorithmFactories() const;
    /// Adds a factory; one whose name is taken is refused (null), the existing one kept.
    AlgorithmFactory *registerFactory(std::unique_ptr<AlgorithmFactory> factory);
    /// The factory of that name, created and appended when missing.
    AlgorithmFactory &factory(const std::string &name);
    bool unregisterFactory(const std::string &name);

    /// Null for an unknown id or incompatible data.
    std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string &id,
                                                    const DataList &data) const;
    /// Null for an unknown id, incompatible data or an algorithm that is no IoAlgorithm.
    std::unique_ptr<IoAlgorithm> instantiateIoAlgorithm(const std::string &id,
                                                        const DataList &data) const;
    std::vector<AlgorithmFactory::Descriptor> compatibleIoDescriptors(const DataList &data) const;
    /// Full id of the algorithm whose display name ("Category;Name", or just "Name" when
    /// `ignoreCategory`) matches; "" when none.
    std::string algorithmIdByName(const std::string &name, bool ignoreCategory = false) const;

private:
    FactoryRegistry() = default;

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<AlgorithmFactory>> m_factories;
};

}  // namespace Quarvex
