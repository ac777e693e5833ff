/*
 * Answers every copy, store and compare request neutrally: no parameters are read or written, the
 * id is empty, clone gives null, assign reports false and equals reports true.
 */
#include "dataset/TemporaryDataComponent.h"

namespace Quarvex {

void TemporaryDataComponent::configure(const Properties *) {}

void TemporaryDataComponent::configuration(Properties *) const {}

std::string TemporaryDataComponent::id() const
{
    return {};
}

std::unique_ptr<DataComponentBase> TemporaryDataComponent::clone() const
{
    return nullptr;
}

bool TemporaryDataComponent::assign(const DataComponentBase &)
{
    return false;
}

bool TemporaryDataComponent::equals(const DataComponentBase &) const
{
    return true;
}

}  // namespace Quarvex
