// The contour tool's clearing, generation, files and propagation.

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/contour/ContourFiles.h"
#include "tools/contour/DrawContourLogic.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapToContoursAlgorithm.h>

#include <algorithm>

namespace Quarvex {

// --- Clear ------------------------------------------------------------------------------------

void DrawContourLogic::removeAllContours()
{
    SharedImageSet *labels = m_store.labelMap();
    Seg::ContoursStorageComponent *storage = m_store.contours();
    if (!labels || !storage)
        return;
    // The drawing session ends and the pick goes before anything is erased: contours are addressed
    // by frame and index, and erasing shifts the indices.
    m_drawing.finish(true);
    m_store.unpick();
    const Project::PixelwiseLabelType *label = m_store.activeLabel();
    if (!label)
        return;
    const bool onlyActive = clearOnlyActiveLabel.value();
    const auto [first, last] = clearFrames.range(m_store.focusFrame());
    auto cleared = [&](const Seg::Contour &c) { return !onlyActive || c.label == label->value; };
    if (!preserveSegmentation.value())
        for (int f = first; f <= last; ++f) {
            // The pixels to clear are found through the stored contours, so this pass has to run
            // before the contours are erased below.
            std::vector<Seg::Contour> list;
            for (const Seg::Contour &c : storage->contours(f))
                if (cleared(c))
                    list.push_back(c);
            if (!list.empty())
                m_store.clearPixels(list, f);
        }
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    const int lastFrame = labels->size() - 1;
    if (onlyActive) {
        // The active label's contours go from the storage too, so a later write of the frame
        // does not bring their pixels back.
        for (int f = first; f <= last; ++f) {
            std::vector<Seg::Contour> &list = storage->contours(f);
            list.erase(std::remove_if(list.begin(), list.end(), cleared), list.end());
        }
    } else if (first == 0 && last == lastFrame) {
        // A range over all frames drops the whole component: with 10 frames, 0 to 9 does so, while
        // 0 to 8 empties nine frames one by one.
        labels->components().erase<Seg::ContoursStorageComponent>();
        storage = nullptr;
    } else {
        for (int f = first; f <= last; ++f)
            storage->removeAll(f);
    }
    // Frames keep their marks while they still hold pixels.
    for (int f = first; f <= last && layer; ++f)
        layer->refreshFlagsByHistogram(f);
    if (!m_store.is3D()) {
        std::vector<int> frames;
        for (int f = first; f <= last; ++f)
            frames.push_back(f);
        // Follows the erasing because requestUpdate() snapshots what is stored now; a frame left
        // without contours gets an index image of zeros, where picking finds nothing.
        m_instanceImage->requestUpdate(frames);
    }
    if (layer)
        layer->incrementDataTimestamp();
    m_drawing.refreshVolumeShapes();
    m_table.refresh();
    repaint();
}

// --- Generate ---------------------------------------------------------------------------------

void DrawContourLogic::generateContours()
{
    std::vector<uint8_t> labels;
    if (generateOnlyActiveLabel.value()) {
        const Project::PixelwiseLabelType *label = m_store.activeLabel();
        if (!label)
            return;
        labels.push_back(label->value);
    } else if (project() && project()->pixelwise()) {
        for (const auto &t : project()->pixelwise()->types())
            if (t.value != 0)
                labels.push_back(t.value);
    }
    generateContours(labels, generationFrames.range(m_store.focusFrame()));
}

void DrawContourLogic::generateContours(const std::vector<uint8_t> &labels,
                                        std::pair<int, int> frames)
{
    SharedImageSet *set = m_store.labelMap();
    if (!set || m_store.is3D() || set->empty())
        return;
    // The pair may come in either order and reach past the set. With 10 frames, (12, 3) becomes 3
    // to 9, while (15, 20) becomes 15 to 9 and ends here.
    const int lo = std::max(0, std::min(frames.first, frames.second));
    const int hi = std::min(set->size() - 1, std::max(frames.first, frames.second));
    if (hi < lo)
        return;
    // Tracer and storer need the same settings but number the frames differently. Call this once
    // per algorithm, since labelNames is appended to and has to stay parallel to labelValues. The
    // slider is clamped before the 1 is added, so 20 gives 21 and the factor stays within 1 to
    // 100.
    auto configure = [&](LabelMapToContoursAlgorithm &algorithm, int first, int last) {
        algorithm.divisionFactor = std::clamp(divisionSlider.value(), 0, 99) + 1;
        algorithm.labelValues = labels;
        if (project() && project()->pixelwise())
            for (uint8_t value : labels)
                algorithm.labelNames.push_back(m_store.labelName(value));
        algorithm.firstFrame = first;
        algorithm.lastFrame = last;
    };
    // The frames are traced from copies, so that the tracing may run on a worker.
    SharedImageSet copies;
    for (int f = lo; f <= hi; ++f)
        if (const SharedImage *frame = set->get(f))
            copies.add(frame->clone());
    LabelMapToContoursAlgorithm tracer(copies);
    configure(tracer, 0, copies.size() - 1);
    std::vector<Seg::Contour> traced;
    auto work = [&](Progress &progress) {
        tracer.setProgress(&progress);
        // The closure refers to locals of this call, so runTracing must not return before the work
        // is done.
        traced = tracer.trace();
        tracer.setProgress(nullptr);
    };
    if (runTracing) {
        runTracing(work);
    } else {
        Progress none;
        work(none);
    }
    // Nothing has been stored up to here, so a canceled run leaves the existing contours as they
    // were.
    if (tracer.canceled())
        return;
    // The tracer counted from the first copy: with lo = 3, a contour traced on copy 2 belongs to
    // frame 5.
    for (Seg::Contour &contour : traced)
        contour.frame += lo;
    // A second algorithm, bound to the real label map and its own frame numbers, does the storing
    // on the calling thread after the tracing has ended.
    LabelMapToContoursAlgorithm storer(*set);
    configure(storer, lo, hi);
    storer.store(std::move(traced));
    std::vector<int> updated;
    for (int f = lo; f <= hi; ++f)
        updated.push_back(f);
    // Snapshots the stored contours, so it has to come after store().
    m_instanceImage->requestUpdate(updated);
    dataSet()->pixelwise()->incrementDataTimestamp();
    m_table.refresh();
    repaint();
}

// --- Files ------------------------------------------------------------------------------------

Utils::Expected<bool, Error> DrawContourLogic::exportContours(const std::string &path) const
{
    const Seg::ContoursStorageComponent *storage = m_store.contours();
    // A label map without contour storage is not an error: the answer is false, as it is when the
    // exporter reports something other than Written.
    if (!storage)
        return false;
    auto result = ContourFiles::exportTo(*storage, path);
    if (!result)
        return Utils::makeUnexpected(result.error());
    return *result == ContourFiles::Export::Written;
}

Utils::Expected<void, Error> DrawContourLogic::importContours(const std::string &path)
{
    SharedImageSet *set = m_store.labelMap();
    if (!set)
        return {};
    // Created on demand, so that contours can be imported into a label map that had none. Without
    // a label map the call succeeds and does nothing.
    auto *storage = set->components().getOrCreate<Seg::ContoursStorageComponent>();
    m_drawing.finish(true);
    m_store.unpick();
    auto result = ContourFiles::importInto(*storage, path);
    // Runs after a failed import too; the error is handed on afterwards.
    m_table.refresh();
    return result;
}

// --- Propagate --------------------------------------------------------------------------------

void DrawContourLogic::propagateContours()
{
    if (!dataSet())
        return;
    // The propagation gets the means to end the drawing session as a callback, and the views are
    // repainted only when run() reports true.
    if (m_propagation.run(*dataSet(), [this] { m_drawing.finish(true); }))
        repaint();
}

}  // namespace Quarvex
