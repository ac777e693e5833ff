#pragma once

#include <Quarvex/Algorithm/AlgorithmFactory.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarvex {

class Algorithm;
class DataController;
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

    /// Whether a data controller suits the data, and how one is made for it.
    using DataControllerTest = std::function<bool(const DataList &)>;
    using DataControllerMaker = std::function<std::unique_ptr<DataController>(const DataList &)>;
    /// Offers a data controller under its display name "Category;Name"; false when the name is
    /// taken (the existing entry stays).
    bool registerDataController(const std::string &name, DataControllerTest compatible,
                                DataControllerMaker make);
    bool unregisterDataController(const std::string &name);
    /// Names of the data controllers that suit the data, in registration order.
    std::vector<std::string> compatibleDataControllers(const DataList &data) const;
    /// A new controller for the data, its factory name set; null for an unknown name,
    /// incompatible data or a maker that makes none.
    std::unique_ptr<DataController> createDataController(const std::string &name,
                                                         const DataList &data) const;

private:
    FactoryRegistry() = default;

    struct DataControllerEntry
    {
        std::string name;
        DataControllerTest compatible;
        DataControllerMaker make;
    };

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<AlgorithmFactory>> m_factories;
    std::vector<DataControllerEntry> m_dataControllers;
};

}  // namespace Quarvex
