/*
 * Keeps a list of linear mappings as a data component; callers read it by const reference and
 * replace it as a whole.
 */
#pragma once

#include <Quarvex/Data/DataComponent.h>

#include <string>
#include <vector>

namespace Quarvex {

/// Mappings of stored values to physical quantities: value = slope · stored + intercept.
class RealWorldMappingDataComponent : public DataComponent<RealWorldMappingDataComponent>
{
public:
    struct Mapping
    {
        // The defaults form the identity: a stored 7 maps to 1.0 · 7 + 0.0 = 7.
        double slope = 1.0;
        double intercept = 0.0;
        std::string unit;
        // Compares the doubles exactly, without tolerance, so a slope of 0.1 + 0.2 differs from
        // 0.3, and a NaN makes a mapping unequal even to itself.
        bool operator==(const Mapping &o) const
        {
            return slope == o.slope && intercept == o.intercept && unit == o.unit;
        }
    };

    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    const std::vector<Mapping> &getMappings() const { return m_mappings; }
    // References to elements obtained through getMappings() do not survive this call.
    void setMappings(std::vector<Mapping> mappings) { m_mappings = std::move(mappings); }

    // Order counts: the same mappings in another sequence compare unequal.
    bool operator==(const RealWorldMappingDataComponent &other) const
    {
        return m_mappings == other.m_mappings;
    }

private:
    std::vector<Mapping> m_mappings;
};

}  // namespace Quarvex
