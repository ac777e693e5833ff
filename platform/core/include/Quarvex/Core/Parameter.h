#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Signal.h>

#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

/// Type-independent part of a parameter: key, label, widget hint, attributes, change signal.
class ParameterBase
{
public:
    /// Registers with `owner` (may be null); the parameter must be a member of the owner object.
    ParameterBase(std::string key, Configurable *owner, std::string label = {}, int setting = 0);
    /// A copy is not registered anywhere by itself (the owner's copy rebinds it) and gets a
    /// fresh signal without connections.
    ParameterBase(const ParameterBase &other) = default;
    /// Keeps this parameter's signal connections.
    ParameterBase &operator=(const ParameterBase &other) = default;
    virtual ~ParameterBase();

    const std::string &key() const { return m_key; }
    const std::string &label() const { return m_label; }
    void setLabel(std::string label) { m_label = std::move(label); }
    /// Widget hint: 10 = path (kind from the attribute "type"), 2 = bool, 0 = by value type.
    int setting() const { return m_setting; }
    void setSetting(int setting) { m_setting = setting; }

    /// Written as attributes of the param (e.g. "type" = "OpenDirectory").
    void setAttribute(std::string key, std::string value);
    std::string attribute(const std::string &key) const;
    const std::vector<std::pair<std::string, std::string>> &attributes() const
    {
        return m_attributes;
    }

    /// The value's type tag in Properties ("int", "vec3d", "list:string", ...).
    virtual std::string typeTag() const = 0;
    /// Writes the value and the attributes under the key.
    virtual void writeTo(Properties &p) const = 0;
    /// False when the key is missing or does not convert; the value is then unchanged.
    virtual bool readFrom(const Properties &p) = 0;
    virtual void resetToDefault() = 0;

    /// Emitted after the value changed (not when set to an equal value).
    Signal<> signalValueChanged;

private:
    std::string m_key;
    std::string m_label;
    int m_setting = 0;
    std::vector<std::pair<std::string, std::string>> m_attributes;
};

/// A typed parameter: bool, integers, float, double, std::string, Eigen vectors and matrices,
/// enums (through their integer value) and std::vector of those.
template <class T> class Parameter : public ParameterBase
{
public:
    Parameter(std::string key, T defaultValue, Configurable *owner, std::string label = {},
              int setting = 0)
        : ParameterBase(std::move(key), owner, std::move(label), setting)
        , m_value(defaultValue)
        , m_default(std::move(defaultValue))
    {
    }
    Parameter(const Parameter &other) = default;
    Parameter &operator=(const Parameter &other)
    {
        if (this != &other) {
            ParameterBase::operator=(other);
            m_default = other.m_default;
            setValue(other.m_value);
        }
        return *this;
    }

    const T &value() const { return m_value; }
    void setValue(const T &v)
    {
        if (m_value == v)
            return;
        m_value = v;
        signalValueChanged.emitSignal();
    }
    operator const T &() const { return m_value; }
    Parameter &operator=(const T &v)
    {
        setValue(v);
        return *this;
    }

    const T &defaultValue() const { return m_default; }
    void setDefaultValue(const T &v) { m_default = v; }

    std::string typeTag() const override
    {
        if constexpr (PropertiesConversion::IsVector<T>::value)
            return std::string("list:")
                   + PropertiesConversion::Codec<typename T::value_type>::tag();
        else
            return PropertiesConversion::Codec<T>::tag();
    }
    void writeTo(Properties &p) const override
    {
        p.setParam(key(), m_value);
        for (const auto &a : attributes())
            p.setParamAttribute(key(), a.first, a.second);
    }
    bool readFrom(const Properties &p) override
    {
        T v = m_value;
        if (!p.param(key(), v))
            return false;
        setValue(v);
        return true;
    }
    void resetToDefault() override { setValue(m_default); }

private:
    T m_value;
    T m_default;
};

}  // namespace Quarvex
