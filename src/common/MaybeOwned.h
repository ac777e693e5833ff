#pragma once

#include <memory>
#include <utility>

namespace Quarvex {

/// An object that is either owned (deleted with the holder) or borrowed from a host that keeps
/// it; which one is fixed when it is set and asked with owns(). Takes the place of a unique_ptr
/// that is sometimes released instead of deleted.
template <class T> class MaybeOwned
{
public:
    MaybeOwned() = default;
    MaybeOwned(const MaybeOwned &) = delete;
    MaybeOwned &operator=(const MaybeOwned &) = delete;
    MaybeOwned(MaybeOwned &&) noexcept = default;
    MaybeOwned &operator=(MaybeOwned &&) noexcept = default;

    static MaybeOwned owning(std::unique_ptr<T> object)
    {
        MaybeOwned held;
        held.m_object = object.get();
        held.m_owned = std::move(object);
        return held;
    }
    static MaybeOwned borrowing(T *object)
    {
        MaybeOwned held;
        held.m_object = object;
        return held;
    }

    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    T &operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool owns() const { return m_owned != nullptr; }

    /// Deletes an owned object; a borrowed one is only let go.
    void reset()
    {
        m_object = nullptr;
        m_owned.reset();
    }
    /// Lets the object go without deleting it, for a host that has taken it back.
    void letGo()
    {
        m_object = nullptr;
        static_cast<void>(m_owned.release());
    }

private:
    std::unique_ptr<T> m_owned;
    T *m_object = nullptr;
};

}  // namespace Quarvex
