#pragma once

#include <Quarvex/Data/DataComponent.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Quarvex {

/// Records per frame of a label map how the frame got its labels.
class FrameInfoDataComponent : public DataComponent<FrameInfoDataComponent>
{
public:
    enum Type : int32_t {
        None = 0,        // no entry; never stored
        Propagated = 1,  // labels propagated from other frames
        Annotated = 2    // labels edited on this frame
    };

    std::string id() const override;

    /// Records the type of a frame, replacing an earlier entry; None forgets the frame.
    void addFrame(uint64_t frame, Type type);
    void removeFrame(uint64_t frame);
    /// The recorded type; None when the frame has no entry.
    Type frameType(uint64_t frame) const;
    bool hasTypeAtFrame(uint64_t frame, Type type) const;
    const std::unordered_map<uint64_t, Type> &frameTypes() const { return m_frameTypes; }

    /// Writes "FrameIndices" and "FrameTypes" in the same, arbitrary order; null: nothing.
    void configuration(Properties *properties) const override;
    /// Replaces the entries when both lists are present; pairs up the first min(lengths)
    /// entries and ignores the surplus of either list. Null, or a missing list: nothing changes.
    void configure(const Properties *properties) override;

    bool operator==(const FrameInfoDataComponent &other) const;

private:
    std::unordered_map<uint64_t, Type> m_frameTypes;
};

}  // namespace Quarvex
