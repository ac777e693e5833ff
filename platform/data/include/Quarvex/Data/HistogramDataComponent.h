#pragma once

#include <Quarvex/Data/DataComponentBase.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class SharedImage;
class SharedImageSet;

/// Value statistics of the frames of one image set. Frames of kCacheThreshold voxels or more
/// cache their results keyed by the frame's memVersion(), so a read after a write is never
/// stale; smaller frames are scanned on every call. Not stored and not copied (clone() is null).
/// Thread-safe.
class HistogramDataComponent final : public DataComponentBase
{
public:
    static constexpr size_t kCacheThreshold = 1000000;
    /// Samples taken for the percentiles of computeAutoWindowing(), evenly strided.
    static constexpr size_t kMaxSamples = 1000000;

    /// The set must outlive the component (it is one of the set's components).
    explicit HistogramDataComponent(const SharedImageSet *set);

    std::string id() const override;
    std::unique_ptr<DataComponentBase> clone() const override;
    bool assign(const DataComponentBase &other) override;
    bool equals(const DataComponentBase &other) const override;

    /// Smallest and largest stored value of a frame over all channels (NaN values skipped);
    /// NaNs for an empty frame or a missing set.
    std::pair<double, double> minmax(int frame = -1) const;
    /// minmax() mapped to original values (shift and scale undone).
    std::pair<double, double> minmaxOriginal(int frame = -1) const;
    /// Counts of stored values in `bins` equal bins over [min, max]; empty when there are none.
    std::vector<int64_t> histogram(int frame = -1, int bins = 256) const;
    /// Values at the fractions lowFrac and highFrac (0..1) of the sorted samples, original
    /// values when `original`; NaNs for an empty or constant frame.
    std::pair<double, double> computeAutoWindowing(double lowFrac, double highFrac, int frame = -1,
                                                   bool original = true) const;

    /// The window width and level the image's file recommends (the set's properties
    /// "windowWidth" and "windowCenter", original values, set by loaders such as DICOM's);
    /// none when the file gives none or the width is not positive. Automatic windowing uses it
    /// in place of the value distribution.
    static std::optional<std::pair<double, double>> ownWindowLevel(const SharedImageSet &set);

private:
    struct Entry
    {
        uint64_t version = 0;
        bool hasMinmax = false;
        std::pair<double, double> minmax;
        std::map<int, std::vector<int64_t>> histograms;
        std::map<std::pair<double, double>, std::pair<double, double>> windows;
    };
    /// Entry of the frame for its current version, or null for frames that are not cached.
    Entry *entryFor(const SharedImage &frame) const;

    const SharedImageSet *m_set = nullptr;
    mutable std::mutex m_mutex;
    mutable std::map<const SharedImage *, Entry> m_cache;
};

}  // namespace Quarvex
