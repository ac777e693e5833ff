#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataComponentBase.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Quarvex {

class Properties;

/// Ordered, owning list of the data components of one data object.
/// Copying clones every component and leaves out those whose clone is null (temporary ones).
class DataComponentList
{
public:
    DataComponentList() = default;
    DataComponentList(const DataComponentList &other);
    DataComponentList(DataComponentList &&other) noexcept;
    DataComponentList &operator=(const DataComponentList &other);
    DataComponentList &operator=(DataComponentList &&other) noexcept;
    ~DataComponentList();

    /// First component whose dynamic type is exactly T (not a subclass); null when there is none.
    template <class T> T *get() const
    {
        for (const auto &component : m_components) {
            const DataComponentBase &held = *component;
            if (typeid(held) == typeid(T))
                return static_cast<T *>(component.get());
        }
        return nullptr;
    }

    /// The component of exact type T, created from args and appended when there is none.
    template <class T, class... Args> T *getOrCreate(Args &&...args)
    {
        if (T *existing = get<T>())
            return existing;
        return add(std::make_unique<T>(std::forward<Args>(args)...));
    }

    /// Appends the component and returns it; a null component is ignored and gives null.
    template <class T> T *add(std::unique_ptr<T> component)
    {
        T *raw = component.get();
        addBase(std::unique_ptr<DataComponentBase>(std::move(component)));
        return raw;
    }

    /// Removes every component of exact type T; true when one was removed.
    template <class T> bool erase()
    {
        return eraseIf([](const DataComponentBase &c) { return typeid(c) == typeid(T); });
    }

    /// Removes (and destroys) the given component; false when it is not in this list.
    bool remove(const DataComponentBase *component);
    /// Removes and returns the given component; null when it is not in this list.
    std::unique_ptr<DataComponentBase> take(const DataComponentBase *component);

    /// First component with that id; null when there is none.
    DataComponentBase *getById(const std::string &id) const;

    /// All components in insertion order (not owned by the caller).
    std::vector<DataComponentBase *> all() const;
    size_t size() const { return m_components.size(); }
    bool empty() const { return m_components.empty(); }
    void clear();

    /// Writes one block per component, named by its id and in list order. Components that are
    /// not copied (null clone) or have an empty id are not stored either.
    void configuration(Properties &out) const;
    /// Replaces the content by the components stored in the blocks of `in`, rebuilt through
    /// DataComponentFactory; unknown ids are kept as RawDataComponent.
    void configure(const Properties &in);

    /// Emitted after any component was added or removed.
    Signal<> signalChanged;

private:
    void addBase(std::unique_ptr<DataComponentBase> component);
    template <class Pred> bool eraseIf(Pred pred)
    {
        bool erased = false;
        for (auto it = m_components.begin(); it != m_components.end();) {
            if (pred(**it)) {
                it = m_components.erase(it);
                erased = true;
            } else {
                ++it;
            }
        }
        if (erased)
            signalChanged.emitSignal();
        return erased;
    }

    std::vector<std::unique_ptr<DataComponentBase>> m_components;
};

}  // namespace Quarvex
