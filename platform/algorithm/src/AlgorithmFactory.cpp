/*
 * Keeps a list of descriptors and turns a full id plus data into a configured algorithm.
 * Registration appends under the mutex, while queries and creation copy what they need under it
 * and call the creators after releasing it. The same creator answers the compatibility test, with
 * a null out pointer, and makes the object.
 */
#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/AlgorithmFactory.h>
#include <Quarvex/Core/Log.h>

#include <utility>

namespace Quarvex {

AlgorithmFactory::AlgorithmFactory(std::string name)
    : m_name(std::move(name))
{
}

AlgorithmFactory::~AlgorithmFactory() = default;

bool AlgorithmFactory::registerDescriptor(const std::string &id, const std::string &name, int flags,
                                          bool isIo, Properties defaultProperties, Creator creator)
{
    const std::string fullId = m_name + "." + id;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Descriptor &d : m_descriptors) {
        if (d.first == fullId) {
            QVX_LOG_WARN("AlgorithmFactory", "Algorithm already registered: {}", id);
            return false;
        }
    }
    m_descriptors.push_back(
        Descriptor{fullId, name, flags, isIo, std::move(defaultProperties), std::move(creator)});
    return true;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::descriptors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_descriptors;
}

std::vector<AlgorithmFactory::Descriptor>
AlgorithmFactory::compatibleIoDescriptors(const DataList &data) const
{
    std::vector<Descriptor> result;
    for (const Descriptor &d : descriptors()) {
        // The creator is checked before the call because calling an empty std::function throws.
        if (d.isIo && d.creator && d.creator(data, nullptr))
            result.push_back(d);
    }
    return result;
}

std::vector<AlgorithmFactory::Descriptor>
AlgorithmFactory::compatibleAlgorithms(const DataList &data) const
{
    std::vector<Descriptor> result;
    for (const Descriptor &d : descriptors()) {
        // Flags play no part in this filter, so descriptors marked Hidden are returned as well.
        if (!d.isIo && d.creator && d.creator(data, nullptr))
            result.push_back(d);
    }
    return result;
}

std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(const std::string &id,
                                                                  const DataList &data) const
{
    // A copy lets the creator run unlocked and keeps it valid when a concurrent registration
    // reallocates the vector. For an unknown id the creator stays empty, which the check after the
    // block turns into null.
    Descriptor found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Descriptor &d : m_descriptors) {
            if (d.first == id)
                found = d;
        }
    }
    if (!found.creator)
        return nullptr;
    Algorithm *raw = nullptr;
    if (!found.creator(data, &raw) || !raw) {
        delete raw;  // a creator that failed after creating hands the object back here
        return nullptr;
    }
    std::unique_ptr<Algorithm> algorithm(raw);
    algorithm->setFactoryInfo({found.first, found.name});
    // Defaults are applied after construction and so override the values the constructor set.
    // registerIoAlgorithm() passes none, so its algorithms skip this step.
    if (!found.defaultProperties.params().empty()
        || !found.defaultProperties.subProperties().empty())
        algorithm->configure(&found.defaultProperties);
    return algorithm;
}

}  // namespace Quarvex
