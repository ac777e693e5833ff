#pragma once

#include <Quarvex/Data/DataComponentBase.h>

#include <memory>
#include <typeinfo>

namespace Quarvex {

/// Implements clone, assign and equals of a component T from T's copy and operator==.
template <class T> class DataComponent : public DataComponentBase
{
public:
    std::unique_ptr<DataComponentBase> clone() const override
    {
        return std::make_unique<T>(static_cast<const T &>(*this));
    }

    bool assign(const DataComponentBase &other) override
    {
        if (typeid(other) != typeid(T))
            return false;
        if (&other != this)
            static_cast<T &>(*this) = static_cast<const T &>(other);
        return true;
    }

    bool equals(const DataComponentBase &other) const override
    {
        return typeid(other) == typeid(T)
               && static_cast<const T &>(*this) == static_cast<const T &>(other);
    }
};

}  // namespace Quarvex
