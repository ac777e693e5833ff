#pragma once

#include <Quarvex/Algorithm/Algorithm.h>

#include <functional>
#include <string>

namespace Quarvex {

class SharedImageSet;

/// "Save labels": does no work itself; its panel writes a label map of the host that fits the
/// selected image set to a native file. It stays open when host data are deleted.
class SaveLabelsAlgorithm final : public Algorithm
{
public:
    using CompatibilityTest = std::function<bool(const SharedImageSet &)>;

    SaveLabelsAlgorithm() = default;

    /// One image set exactly.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;
    void compute() override { setStatus(Success); }
    bool survivesDataDeletion(const Data *) const override { return true; }

    const std::string &labelsPath() const { return m_labelsPath; }
    /// The set selected when the algorithm was made; null when none.
    SharedImageSet *image() const { return m_image; }
    /// Whether a host image set may be saved: an 8-bit single-channel label map with the
    /// selected set's number of images and current image size. Unset without a selection.
    const CompatibilityTest &isCompatible() const { return m_test; }

private:
    std::string m_labelsPath;
    CompatibilityTest m_test;
    SharedImageSet *m_image = nullptr;
};

}  // namespace Quarvex
