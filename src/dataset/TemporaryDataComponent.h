#pragma once

#include <Quarvex/Data/DataComponentBase.h>

namespace Quarvex {

/// Base of components that are neither copied with their data nor stored.
class TemporaryDataComponent : public DataComponentBase
{
public:
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    std::string id() const override;
    /// Always null: the component stays with the data object it was put on.
    std::unique_ptr<DataComponentBase> clone() const override;
    bool assign(const DataComponentBase &other) override;
    bool equals(const DataComponentBase &other) const override;
};

}  // namespace Quarvex
