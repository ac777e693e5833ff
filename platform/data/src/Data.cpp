/*
 * Holds the base behaviour of data objects: announcing destruction, converting modality names and
 * copying common fields.
 */
#include <Quarvex/Data/Data.h>

namespace Quarvex {

Data::~Data()
{
    // Derived parts are already destroyed here, so listeners should use the pointer for identity
    // only.
    signalDeleted.emitSignal(this);
}

std::string Data::modalityString(Modality modality)
{
    return Quarvex::modalityString(modality);
}

Data::Modality Data::stringToModality(const std::string &text)
{
    return Quarvex::stringToModality(text);
}

void Data::copyBaseFrom(const Data &other, bool withComponents)
{
    m_name = other.m_name;
    m_modality = other.m_modality;
    m_properties = other.m_properties;
    if (withComponents)
        m_components = other.m_components;
}

}  // namespace Quarvex
