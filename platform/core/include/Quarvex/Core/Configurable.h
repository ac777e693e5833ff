#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quarvex {

class ParameterBase;
class Properties;

/// An object whose state is a list of registered parameters that read from and write to
/// Properties. Parameters register by their byte offset from this base, so the implicit copy of
/// a derived class keeps a registry that points into the copy. Never derive from it virtually.
class Configurable
{
public:
    Configurable();
    /// Rebinds the copied registry to this object's own parameters.
    Configurable(const Configurable &other);
    /// Keeps this object's registry: only the parameters' values are assigned, by their own
    /// assignment operators.
    Configurable &operator=(const Configurable &other);

    /// Every registered parameter whose key `p` holds; null does nothing.
    virtual void configure(const Properties *p);
    /// Every registered parameter, in registration order; null does nothing.
    virtual void configuration(Properties *p) const;
    /// Every registered parameter back to its default.
    virtual void configureDefaults();
    virtual ~Configurable();

    /// Registration (declaration) order.
    const std::vector<ParameterBase *> &parameters() const { return m_parameters; }
    ParameterBase *parameter(const std::string &key) const;

private:
    friend class ParameterBase;
    void registerParameter(ParameterBase *parameter);

    std::vector<std::ptrdiff_t> m_offsets;  ///< bytes from this base to each parameter
    std::vector<ParameterBase *> m_parameters;
};

}  // namespace Quarvex
