#pragma once

#include <Quarvex/Core/Configurable.h>

#include <memory>
#include <string>

namespace Quarvex {

/// Typed extra data carried by a data object, copied and stored with it.
/// The virtual slots after those of Configurable are, in order: id, clone, assign, equals.
class DataComponentBase : public Configurable
{
public:
    ~DataComponentBase() override;

    /// Identifier under which the component is stored and rebuilt by DataComponentFactory.
    virtual std::string id() const = 0;
    /// Deep copy; null means the component is not copied with its data.
    virtual std::unique_ptr<DataComponentBase> clone() const = 0;
    /// Takes over the content of a component of the same type; false when that is not possible.
    virtual bool assign(const DataComponentBase &other) = 0;
    virtual bool equals(const DataComponentBase &other) const = 0;
};

}  // namespace Quarvex
