/*
 * Carries the outcome of a fallible call as either a value or an error, so an expected failure
 * travels through the return type. A failing function returns an Unexpected, which converts into
 * the Expected type the function declares; a succeeding one returns the plain value. Callers test
 * has_value() or the bool conversion first, because reading the side that is not held throws. The
 * void specialization stores just an optional error, and its absence means success.
 */
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace Quarvex::Utils {

/// The error side of an Expected; build it with makeUnexpected().
template <class E> class Unexpected
{
public:
    explicit Unexpected(const E &error)
        : m_error(error)
    {
    }
    explicit Unexpected(E &&error)
        : m_error(std::move(error))
    {
    }

    const E &error() const & { return m_error; }
    E &error() & { return m_error; }
    E &&error() && { return std::move(m_error); }

private:
    E m_error;
};

/// Wraps an error so it converts into any Expected whose error type can hold it.
template <class E> Unexpected<std::decay_t<E>> makeUnexpected(E &&error)
{
    // An lvalue argument deduces E as a reference, so decay is needed for the wrapper to own its
    // error. A string literal decays to const char *, which an Expected with a std::string error
    // can still take.
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E> class Expected;

namespace Detail {

template <class X> struct IsExpectedOrUnexpected : std::false_type
{
};
template <class T, class E> struct IsExpectedOrUnexpected<Expected<T, E>> : std::true_type
{
};
template <class E> struct IsExpectedOrUnexpected<Unexpected<E>> : std::true_type
{
};

[[noreturn]] inline void throwBadAccess()
{
    throw std::logic_error("Expected: value() called on an error");
}

[[noreturn]] inline void throwNoError()
{
    throw std::logic_error("Expected: error() called on a value");
}

}  // namespace Detail

/// Either a value of T or an error of E; T may be move-only.
template <class T, class E = std::string> class Expected
{
public:
    using value_type = T;
    using error_type = E;

    // U repeats T so that the condition depends on this template: a T without a default
    // constructor merely loses this overload. The result holds T(), a success.
    template <class U = T, std::enable_if_t<std::is_default_constructible_v<U>, int> = 0>
    Expected()
        : m_storage(std::in_place_index<0>)
    {
    }

    // Without the exclusions, a T constructible from nearly anything could swallow an Unexpected
    // or another Expected as its value. The in_place_t tag is left to the constructor below.
    template <
        class U = T,
        std::enable_if_t<std::is_constructible_v<
                             T, U &&> && !Detail::IsExpectedOrUnexpected<std::decay_t<U>>::value
                             && !std::is_same_v<std::decay_t<U>, std::in_place_t>,
                         int> = 0>
    Expected(U &&value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value))
    {
    }

    // The error type may differ: G is converted to E explicitly, so explicit constructors of E
    // work too.
    template <class G, std::enable_if_t<std::is_constructible_v<E, const G &>, int> = 0>
    Expected(const Unexpected<G> &error)
        : m_storage(std::in_place_index<1>, Unexpected<E>(E(error.error())))
    {
    }

    template <class G, std::enable_if_t<std::is_constructible_v<E, G &&>, int> = 0>
    Expected(Unexpected<G> &&error)
        : m_storage(std::in_place_index<1>, Unexpected<E>(E(std::move(error).error())))
    {
    }

    template <class... Args>
    explicit Expected(std::in_place_t, Args &&...args)
        : m_storage(std::in_place_index<0>, std::forward<Args>(args)...)
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    /// Throws std::logic_error when this holds an error.
    T &value() &
    {
        if (!has_value())
            Detail::throwBadAccess();
        return std::get<0>(m_storage);
    }
    const T &value() const &
    {
        if (!has_value())
            Detail::throwBadAccess();
        return std::get<0>(m_storage);
    }
    T &&value() &&
    {
        if (!has_value())
            Detail::throwBadAccess();
        return std::move(std::get<0>(m_storage));
    }

    // Copies the held value, so T must be copyable here; the rvalue overload below moves it
    // instead.
    template <class U> T value_or(U &&fallback) const &
    {
        return has_value() ? std::get<0>(m_storage) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U> T value_or(U &&fallback) &&
    {
        return has_value() ? std::move(std::get<0>(m_storage))
                           : static_cast<T>(std::forward<U>(fallback));
    }

    // Dereferencing goes through value() and is therefore checked, unlike std::optional's
    // operator*.
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    // Inside a member *this is an lvalue; the move selects the rvalue value().
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    /// Throws std::logic_error when this holds a value.
    E &error() &
    {
        if (has_value())
            Detail::throwNoError();
        return std::get<1>(m_storage).error();
    }
    const E &error() const &
    {
        if (has_value())
            Detail::throwNoError();
        return std::get<1>(m_storage).error();
    }
    E &&error() &&
    {
        if (has_value())
            Detail::throwNoError();
        return std::move(std::get<1>(m_storage)).error();
    }

private:
    // The Unexpected wrapper keeps the alternatives distinct when T and E are the same type, as in
    // Expected<std::string>; access by index relies on 0 being the value and 1 the error.
    std::variant<T, Unexpected<E>> m_storage;
};

/// Success without a value, or an error of E.
template <class E> class Expected<void, E>
{
public:
    using value_type = void;
    using error_type = E;

    // Leaves m_error empty, so "return {};" reports success.
    Expected() = default;

    template <class G, std::enable_if_t<std::is_constructible_v<E, const G &>, int> = 0>
    Expected(const Unexpected<G> &error)
        : m_error(E(error.error()))
    {
    }

    template <class G, std::enable_if_t<std::is_constructible_v<E, G &&>, int> = 0>
    Expected(Unexpected<G> &&error)
        : m_error(E(std::move(error).error()))
    {
    }

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }

    /// Throws std::logic_error when this holds an error.
    void value() const
    {
        if (!has_value())
            Detail::throwBadAccess();
    }

    /// Throws std::logic_error when this holds no error.
    E &error() &
    {
        if (has_value())
            Detail::throwNoError();
        return *m_error;
    }
    const E &error() const &
    {
        if (has_value())
            Detail::throwNoError();
        return *m_error;
    }
    E &&error() &&
    {
        if (has_value())
            Detail::throwNoError();
        // Moving out leaves the optional engaged, so has_value() stays false afterwards.
        return std::move(*m_error);
    }

private:
    std::optional<E> m_error;
};

}  // namespace Quarvex::Utils
