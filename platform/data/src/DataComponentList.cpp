/*
 * Owns a list of data components and handles copying, lookup, saving and restoring. Calls that
 * change an existing list emit signalChanged once the new content is in place, whereas
 * constructors stay silent. Saving writes one block per component under its id, and restoring
 * hands these blocks to DataComponentFactory.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/DataComponentList.h>

#include <algorithm>

namespace Quarvex {

namespace {

std::vector<std::unique_ptr<DataComponentBase>>
cloneAll(const std::vector<std::unique_ptr<DataComponentBase>> &components)
{
    std::vector<std::unique_ptr<DataComponentBase>> copies;
    copies.reserve(components.size());
    for (const auto &component : components) {
        // A component may refuse copying by returning null and is then left out, so the copy can
        // be shorter than the source.
        if (auto copy = component->clone())
            copies.push_back(std::move(copy));
    }
    return copies;
}

}  // namespace

DataComponentList::DataComponentList(const DataComponentList &other)
    : m_components(cloneAll(other.m_components))
{
}

DataComponentList::DataComponentList(DataComponentList &&other) noexcept
    : m_components(std::move(other.m_components))
{
    other.m_components.clear();
}

DataComponentList &DataComponentList::operator=(const DataComponentList &other)
{
    if (this != &other) {
        // The clones are complete before the old components are destroyed.
        m_components = cloneAll(other.m_components);
        signalChanged.emitSignal();
    }
    return *this;
}

DataComponentList &DataComponentList::operator=(DataComponentList &&other) noexcept
{
    if (this != &other) {
        m_components = std::move(other.m_components);
        other.m_components.clear();
        // Only the receiving list signals; the emptied source does not.
        signalChanged.emitSignal();
    }
    return *this;
}

DataComponentList::~DataComponentList() = default;

void DataComponentList::addBase(std::unique_ptr<DataComponentBase> component)
{
    if (!component)
        return;
    m_components.push_back(std::move(component));
    signalChanged.emitSignal();
}

bool DataComponentList::remove(const DataComponentBase *component)
{
    // The returned pointer is a temporary, so the component is destroyed after signalChanged has
    // run, when it is no longer in the list.
    return take(component) != nullptr;
}

std::unique_ptr<DataComponentBase> DataComponentList::take(const DataComponentBase *component)
{
    auto it = std::find_if(m_components.begin(), m_components.end(),
                           [component](const auto &c) { return c.get() == component; });
    if (!component || it == m_components.end())
        return nullptr;
    // Ownership moves out first, so the erase removes just an empty pointer.
    std::unique_ptr<DataComponentBase> taken = std::move(*it);
    m_components.erase(it);
    signalChanged.emitSignal();
    return taken;
}

DataComponentBase *DataComponentList::getById(const std::string &id) const
{
    // With duplicate ids the earliest added component wins.
    for (const auto &component : m_components) {
        if (component->id() == id)
            return component.get();
    }
    return nullptr;
}

std::vector<DataComponentBase *> DataComponentList::all() const
{
    std::vector<DataComponentBase *> result;
    result.reserve(m_components.size());
    for (const auto &component : m_components)
        result.push_back(component.get());
    return result;
}

void DataComponentList::clear()
{
    // Clearing an empty list sends no signal.
    if (m_components.empty())
        return;
    m_components.clear();
    signalChanged.emitSignal();
}

void DataComponentList::configuration(Properties &out) const
{
    for (const auto &component : m_components) {
        const std::string id = component->id();
        // The clone is only a test and is discarded: components that cannot be copied, such as
        // HistogramDataComponent, are not saved either.
        if (id.empty() || !component->clone())
            continue;
        component->configuration(out.addSubProperties(id));
    }
}

void DataComponentList::configure(const Properties &in)
{
    // Filled completely before the swap below; the input replaces the old list, so input without
    // blocks empties it.
    std::vector<std::unique_ptr<DataComponentBase>> restored;
    for (const auto &[id, block] : in.subProperties())
        restored.push_back(DataComponentFactory::get().restore(id, *block));
    m_components = std::move(restored);
    signalChanged.emitSignal();
}

}  // namespace Quarvex
