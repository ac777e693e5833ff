/*
 * Wraps environment variables and POSIX dynamic libraries. A DynamicLib owns one dlopen() handle:
 * it can be moved, looks up symbols while it holds the handle, and closes it on destruction unless
 * release() gave it up.
 */
#include <Quarvex/Core/Platform.h>

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace Quarvex::Platform {

std::string getEnvironmentVariable(const std::string &name, const std::string &defaultValue)
{
    const char *value = std::getenv(name.c_str());
    // A variable that is set but empty gives an empty string, not the default.
    return value ? std::string(value) : defaultValue;
}

bool setEnvironmentVariable(const std::string &name, const std::string &value)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

DynamicLib::DynamicLib(const std::string &path, int /*mode*/, int /*flags*/)
    : m_path(path)
{
    ::dlerror();
    // RTLD_NOW resolves functions at once, so an unresolved one fails here and not at its first
    // call.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *error = ::dlerror();
        throw std::runtime_error(error ? error : "Could not open library " + path);
    }
}

DynamicLib::~DynamicLib()
{
    if (m_handle)
        ::dlclose(m_handle);
}

DynamicLib::DynamicLib(DynamicLib &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_handle(std::exchange(other.m_handle, nullptr))
{
}

DynamicLib &DynamicLib::operator=(DynamicLib &&other) noexcept
{
    if (this != &other) {
        if (m_handle)
            ::dlclose(m_handle);
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void *DynamicLib::loadSymbolAddress(const std::string &name) const
{
    if (!m_handle)
        throw std::runtime_error("Library " + m_path + " is not loaded; cannot look up " + name);
    ::dlerror();
    // Null can be a valid symbol value, so dlerror(), cleared just before, is what tells a failed
    // lookup.
    void *address = ::dlsym(m_handle, name.c_str());
    if (const char *error = ::dlerror())
        throw std::runtime_error(error);
    if (!address)
        throw std::runtime_error("Symbol " + name + " of " + m_path + " is null");
    return address;
}

// Drops the handle without closing it: the library stays mapped and addresses already looked up
// stay valid, but later lookups through this object throw.
void DynamicLib::release()
{
    m_handle = nullptr;
}

}  // namespace Quarvex::Platform
