#pragma once

#include <Quarvex/Seg/Contour.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

/// Traces the outer boundary of every 4-connected region of the chosen labels on a range of
/// frames of a label map and adds one closed contour per region to the label map's
/// Seg::ContoursStorageComponent (creation mode 2, named "<label name> <n>", n counted per label
/// on the frame). The pixels are not touched. Works on the first slice of each frame.
class LabelMapToContoursAlgorithm
{
public:
    /// `labelMap` must outlive the algorithm.
    explicit LabelMapToContoursAlgorithm(SharedImageSet &labelMap);

    void setProgress(Progress *progress) { m_progress = progress; }

    /// Every k-th point of a traced boundary is kept (1 to 100); at least eight remain.
    int divisionFactor = 1;
    std::vector<uint8_t> labelValues;
    /// Names of labelValues, by position; a missing name gives "Label <value>".
    std::vector<std::string> labelNames;
    /// Frames traced, both inclusive; a reversed range is traced in ascending order.
    int firstFrame = 0;
    int lastFrame = 0;
    /// Removes generated contours (mode 2) of the traced labels on the traced frames first, so
    /// that a second run replaces the first.
    bool replaceGenerated = true;
    /// Skips regions of fewer than four pixels.
    bool skipSpecks = true;
    /// Stores the contours as closed splines through the kept points instead of polylines.
    bool asSplines = false;

    /// Returns the number of contours added.
    int compute();

    /// The tracing half of compute(): reads only the frames' pixels and leaves the storage
    /// alone, so it may run on another thread while nothing changes the label map. The contours
    /// are not named yet. Stops early when the progress is cancelled (see canceled()).
    std::vector<Seg::Contour> trace();
    /// The storing half: removes earlier generated contours when replaceGenerated, names the
    /// traced ones and adds them. Returns the number added.
    int store(std::vector<Seg::Contour> traced);
    /// Whether the last trace() stopped because its progress was cancelled.
    bool canceled() const { return m_canceled; }

private:
    SharedImageSet &m_labelMap;
    Progress *m_progress = nullptr;
    bool m_canceled = false;
};

}  // namespace Quarvex
