/*
 * Keeps a list of an object's parameters, so that their values can be loaded, saved and reset
 * without the object naming each one. A parameter's constructor registers it with its owner, which
 * stores its address and its distance from the owner in two lists of the same order. Loading,
 * saving and look-up then walk the addresses in order of registration.
 */
#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Parameter.h>

#include <algorithm>

namespace Quarvex {

namespace {

char *base(Configurable *c)
{
    return reinterpret_cast<char *>(c);
}

}  // namespace

Configurable::Configurable() = default;

Configurable::Configurable(const Configurable &other)
    : m_offsets(other.m_offsets)
{
    // The derived members are not built yet; only their addresses are taken here.
    m_parameters.reserve(m_offsets.size());
    // The layout is the same in both objects: a parameter 64 bytes into the original is 64 bytes
    // into the copy.
    for (std::ptrdiff_t offset : m_offsets)
        m_parameters.push_back(reinterpret_cast<ParameterBase *>(base(this) + offset));
}

Configurable &Configurable::operator=(const Configurable &)
{
    // Both lists describe this object's own members, so assignment leaves them alone.
    return *this;
}

Configurable::~Configurable() = default;

void Configurable::configure(const Properties *p)
{
    if (!p)
        return;
    for (ParameterBase *param : m_parameters) {
        // A key absent from p leaves its parameter as it was, and a failed read does not stop the
        // others.
        if (p->hasParam(param->key()) && !param->readFrom(*p))
            QVX_LOG_WARN("Configurable", "Ignoring the value of \"{}\": it does not convert to {}",
                         param->key(), param->typeTag());
    }
}

void Configurable::configuration(Properties *p) const
{
    if (!p)
        return;
    for (const ParameterBase *param : m_parameters)
        param->writeTo(*p);
}

void Configurable::configureDefaults()
{
    for (ParameterBase *param : m_parameters)
        param->resetToDefault();
}

ParameterBase *Configurable::parameter(const std::string &key) const
{
    for (ParameterBase *param : m_parameters) {
        if (param->key() == key)
            return param;
    }
    return nullptr;
}

void Configurable::registerParameter(ParameterBase *parameter)
{
    // The parameter must be a member of the owner's object; a separate one would have no matching
    // place in a copy.
    std::ptrdiff_t offset = reinterpret_cast<char *>(parameter) - base(this);
    // A derived copy constructor that builds its parameters again must not register them twice.
    if (std::find(m_offsets.begin(), m_offsets.end(), offset) != m_offsets.end())
        return;
    m_offsets.push_back(offset);
    m_parameters.push_back(parameter);
}

ParameterBase::ParameterBase(std::string key, Configurable *owner, std::string label, int setting)
    : m_key(std::move(key))
    , m_label(std::move(label))
    , m_setting(setting)
{
    if (owner)
        owner->registerParameter(this);
}

ParameterBase::~ParameterBase() = default;

void ParameterBase::setAttribute(std::string key, std::string value)
{
    for (auto &a : m_attributes) {
        if (a.first == key) {
            a.second = std::move(value);
            return;
        }
    }
    m_attributes.emplace_back(std::move(key), std::move(value));
}

std::string ParameterBase::attribute(const std::string &key) const
{
    for (const auto &a : m_attributes) {
        if (a.first == key)
            return a.second;
    }
    // A missing key and an empty value look the same to the caller.
    return {};
}

}  // namespace Quarvex
