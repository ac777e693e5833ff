/*
 * Carries the properties of a component under a given id without interpreting them, so that they
 * can be written back later.
 */
#include <Quarvex/Data/RawDataComponent.h>

#include <utility>

namespace Quarvex {

RawDataComponent::RawDataComponent(std::string id, const Properties &content)
    : m_id(std::move(id))
    , m_content(content)
{
    // The content is kept nameless, so the name of the block it came from plays no part in
    // operator==.
    m_content.setName({});
}

std::string RawDataComponent::id() const
{
    return m_id;
}

void RawDataComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    m_content = *properties;
    m_content.setName({});
}

void RawDataComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    // The target's own name is saved, since the assignment replaces it with the empty one.
    std::string name = properties->name();
    *properties = m_content;
    properties->setName(std::move(name));
}

bool RawDataComponent::operator==(const RawDataComponent &other) const
{
    return m_id == other.m_id && m_content == other.m_content;
}

}  // namespace Quarvex
