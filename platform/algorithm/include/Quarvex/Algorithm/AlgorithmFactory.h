#pragma once

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataList.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarvex {

class Algorithm;

/// Creates the algorithms of one group; full ids are name() + "." + id. Thread-safe.
class AlgorithmFactory
{
public:
    /// Attribute flags: 1 hidden from menus (still creatable), 4 single instance in a host.
    enum Flags : int { Hidden = 1, SingleInstance = 4 };

    /// Both the compatibility test (null `out`) and the creator.
    using Creator = std::function<bool(const DataList &, Algorithm **out)>;

    struct Descriptor
    {
        std::string first;  ///< full id, e.g. "IO.QuarvexFileIo"
        std::string name;   ///< "Category;Name"
        int flags = 0;
        bool isIo = false;
        Properties defaultProperties;
        Creator creator;
    };

    explicit AlgorithmFactory(std::string name);
    virtual ~AlgorithmFactory();
    AlgorithmFactory(const AlgorithmFactory &) = delete;
    AlgorithmFactory &operator=(const AlgorithmFactory &) = delete;

    const std::string &name() const { return m_name; }

    /// T::createCompatible(const DataList&, Algorithm**) tests and creates. A duplicate id logs
    /// "Algorithm already registered: " + id and is skipped (false).
    template <class T>
    bool registerAlgorithm(const std::string &id, const std::string &name, int flags = 0,
                           Properties defaultProperties = Properties())
    {
        return registerDescriptor(id, name, flags, false, std::move(defaultProperties),
                                  &T::createCompatible);
    }
    /// Loaders and writers.
    template <class T> bool registerIoAlgorithm(const std::string &id, const std::string &name)
    {
        return registerDescriptor(id, name, 0, true, Properties(), &T::createCompatible);
    }
    bool registerDescriptor(const std::string &id, const std::string &name, int flags, bool isIo,
                            Properties defaultProperties, Creator creator);

    /// IO descriptors compatible with `data`; an empty list gives the loaders.
    std::vector<Descriptor> compatibleIoDescriptors(const DataList &data) const;
    /// Non-IO descriptors compatible with `data`.
    std::vector<Descriptor> compatibleAlgorithms(const DataList &data) const;
    std::vector<Descriptor> descriptors() const;

    /// The algorithm of the full id for `data`, with its factory info and default properties;
    /// null for an unknown id or incompatible data.
    std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string &id,
                                                    const DataList &data) const;

private:
    std::string m_name;
    mutable std::mutex m_mutex;
    std::vector<Descriptor> m_descriptors;
};

}  // namespace Quarvex
