#pragma once

#include <string>
#include <type_traits>

namespace Quarvex::Platform {

/// The variable's value; `defaultValue` only when it is unset (a set but empty variable gives "").
std::string getEnvironmentVariable(const std::string &name, const std::string &defaultValue = {});
/// Sets the variable for this process; false when the name is empty or contains "=".
bool setEnvironmentVariable(const std::string &name, const std::string &value);

/// A shared library opened with dlopen(RTLD_NOW | RTLD_LOCAL) and closed on destruction unless
/// released.
class DynamicLib
{
public:
    /// Throws std::runtime_error with the loader's message when the library cannot be opened.
    /// `mode` and `flags` are accepted for callers that pass them and do not change the opening.
    explicit DynamicLib(const std::string &path, int mode = 0, int flags = 0);
    ~DynamicLib();
    DynamicLib(const DynamicLib &) = delete;
    DynamicLib &operator=(const DynamicLib &) = delete;
    DynamicLib(DynamicLib &&other) noexcept;
    DynamicLib &operator=(DynamicLib &&other) noexcept;

    /// Address of a symbol; throws std::runtime_error when it is missing or the handle is released.
    void *loadSymbolAddress(const std::string &name) const;

    /// `T` is a function type or a pointer type; the result is a pointer in both cases.
    template <typename T> auto loadSymbol(const std::string &name) const
    {
        using Pointer = std::conditional_t<std::is_function_v<T>, T *, T>;
        static_assert(std::is_pointer_v<Pointer>, "loadSymbol needs a function or pointer type");
        return reinterpret_cast<Pointer>(loadSymbolAddress(name));
    }

    /// Forgets the handle without closing it: the library stays loaded for the rest of the process.
    void release();

    bool isLoaded() const { return m_handle != nullptr; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    void *m_handle = nullptr;
};

}  // namespace Quarvex::Platform
