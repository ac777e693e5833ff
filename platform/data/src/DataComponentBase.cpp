/*
 * Defines the component base destructor out of line, as defaulted.
 */
#include <Quarvex/Data/DataComponentBase.h>

namespace Quarvex {

DataComponentBase::~DataComponentBase() = default;

}  // namespace Quarvex
