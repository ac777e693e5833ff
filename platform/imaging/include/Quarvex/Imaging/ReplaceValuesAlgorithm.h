#pragma once

#include <Quarvex/Algorithm/Algorithm.h>

#include <cstdint>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// Replaces pixel values of every frame in place through one lookup table built from the values
/// before the change, so 1 → 2 together with 2 → 1 swaps; a later duplicate source wins. With a
/// reference set the lookup uses the reference's value at the same voxel. A target above the
/// element type's range is clamped (one warning).
class ReplaceValuesAlgorithm : public Algorithm
{
public:
    /// `target` and `reference` are not owned and must outlive the algorithm.
    explicit ReplaceValuesAlgorithm(SharedImageSet *target, SharedImageSet *reference = nullptr);
    ~ReplaceValuesAlgorithm() override;

    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;

    /// Pairs source[i] → target[i]; both lists must be equally long.
    void setReplaceValues(std::vector<uint16_t> sources, std::vector<uint16_t> targets);
    /// Also move the label entries of the target's LabelDataComponent to their new values.
    void setUpdateLabelsDataComponent(bool update) { m_updateLabels = update; }
    /// Accepted for callers that ask for the CPU path; there is no other path.
    void setForceCPU(bool forceCpu) { m_forceCpu = forceCpu; }

private:
    SharedImageSet *m_target;
    SharedImageSet *m_reference;
    std::vector<uint16_t> m_sources;
    std::vector<uint16_t> m_targets;
    bool m_updateLabels = true;
    bool m_forceCpu = false;
};

}  // namespace Quarvex
