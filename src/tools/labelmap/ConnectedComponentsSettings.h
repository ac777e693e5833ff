#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>

namespace Quarvex {

/// The connected-components tool's settings, kept in its block of the tool panel's settings;
/// the tool page's controls are bound to them. GUI thread.
class ConnectedComponentsSettings : public Configurable
{
public:
    static constexpr int kMaximumMinimumSize = 99999;
    static constexpr int kMaximumNumberBiggest = 250;

    /// Start an analysis on activation, on a change of frame or label map and after an outline
    /// split.
    Parameter<bool> autoStart{"autoStart", true, this};
    /// Components of fewer voxels join the background (1 to 99999).
    Parameter<int> minimumComponentSize{"minimumComponentSize", 1, this};
    /// Keep only the numberBiggest largest components besides the background.
    Parameter<bool> onlyNBiggest{"onlyNBiggest", false, this};
    Parameter<int> numberBiggest{"numberBiggest", 1, this};

    /// Takes the keys present; the sizes are read as unsigned numbers and kept within the
    /// ranges of their controls.
    void configure(const Properties *properties) override;

    /// How many components an analysis keeps, background included.
    int maximumCount() const;
    /// "Keep only the largest" as a number, -1 when all are kept.
    int keptLargest() const { return onlyNBiggest ? numberBiggest.value() : -1; }
};

}  // namespace Quarvex
