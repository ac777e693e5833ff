#pragma once

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataComponent.h>

#include <string>

namespace Quarvex {

/// Stored component whose id has no registered factory; keeps its id and content unchanged so
/// that writing it again reproduces what was read.
class RawDataComponent : public DataComponent<RawDataComponent>
{
public:
    RawDataComponent(std::string id, const Properties &content);

    std::string id() const override;
    /// Replaces the kept content by the given block (null: nothing).
    void configure(const Properties *properties) override;
    /// Writes the kept params and blocks into the given block, keeping that block's name.
    void configuration(Properties *properties) const override;

    const Properties &content() const { return m_content; }

    bool operator==(const RawDataComponent &other) const;

private:
    std::string m_id;
    Properties m_content;  // unnamed: only params and blocks are data
};

}  // namespace Quarvex
