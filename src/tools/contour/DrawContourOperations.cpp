// The contour tool's table, clearing, generation, files and propagation.

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/contour/ContourFiles.h"
#include "tools/contour/ContourRaster.h"
#include "tools/contour/DrawContourLogic.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/PointCloud.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/Spline.h>
#include <Quarvex/Reg/DeformableIcpAlgorithm.h>
#include <Quarvex/Seg/LabelMapToContoursAlgorithm.h>

#include <algorithm>
#include <map>
#include <set>

namespace Quarvex {

namespace {

const char *const kOperationsCategory = "DrawContourAction";
const QString kPropagation = QStringLiteral("Propagation");

QString modeText(unsigned mode)
{
    if (mode & Seg::Contour::AutomaticModes)
        return QStringLiteral("Automatic");
    if (mode == Seg::Contour::Unknown)
        return QStringLiteral("Unknown");
    return QStringLiteral("Manual");
}

/// A propagation key: label value and name.
using Key = std::pair<int, std::string>;

bool ofKey(const Seg::Contour &c, const Key &key)
{
    return c.label == key.first && c.name == key.second;
}

int countOfKey(const std::vector<Seg::Contour> &list, const Key &key)
{
    return int(std::count_if(list.begin(), list.end(),
                             [&](const Seg::Contour &c) { return ofKey(c, key); }));
}

/// Drops the key's contours of an earlier propagation from a frame's list.
void eraseAutomatic(std::vector<Seg::Contour> &list, const Key &key)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Seg::Contour &x) {
                                  return ofKey(x, key)
                                         && x.creationMode == Seg::Contour::AutomaticModes;
                              }),
               list.end());
}

}  // namespace

// --- Table ------------------------------------------------------------------------------------

std::vector<ContourRow> DrawContourLogic::tableRows() const
{
    std::vector<ContourRow> rows;
    Seg::ContoursStorageComponent *storage = contours();
    if (!dataSet() || !storage)
        return rows;
    const unsigned mask = (viewManual.value() ? unsigned(Seg::Contour::Manual) : 0u)
                          | (viewAutomatic.value() ? Seg::Contour::AutomaticModes : 0u);
    std::optional<int> onlyFrame;
    if (!m_multiFrame || !viewAllFrames.value())
        onlyFrame = focusFrame();
    const Project::PixelwiseLabelType *label = activeLabel();
    for (const Seg::ContourRef &ref : storage->filterContours(mask, onlyFrame)) {
        if (viewOnlyActiveLabel.value() && (!label || ref.contour->label != label->value))
            continue;
        rows.push_back({ref.frame, ref.index, QString::fromStdString(ref.contour->name),
                        QString::number(ref.frame + 1), modeText(ref.contour->creationMode)});
    }
    return rows;
}

int DrawContourLogic::selectedRow() const
{
    if (!m_selected)
        return -1;
    const std::vector<ContourRow> rows = tableRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].frame == m_selected->frame && rows[i].index == m_selected->index)
            return int(i);
    return -1;
}

void DrawContourLogic::renameContour(int f, int index, const std::string &name)
{
    Seg::ContoursStorageComponent *storage = contours();
    if (storage && index >= 0 && index < storage->size(f))
        storage->contours(f)[std::size_t(index)].name = name;
}

void DrawContourLogic::setCreationMode(int f, int index, bool manual)
{
    Seg::ContoursStorageComponent *storage = contours();
    if (!storage || index < 0 || index >= storage->size(f))
        return;
    storage->contours(f)[std::size_t(index)].creationMode
        = manual ? unsigned(Seg::Contour::Manual) : Seg::Contour::AutomaticModes;
    signalTableChanged.emitSignal();
}

// --- Clear ------------------------------------------------------------------------------------

void DrawContourLogic::removeAllContours()
{
    SharedImageSet *labels = labelMap();
    Seg::ContoursStorageComponent *storage = contours();
    if (!labels || !storage)
        return;
    finalizeDrawContour(true);
    m_selected.reset();
    const Project::PixelwiseLabelType *label = activeLabel();
    if (!label)
        return;
    const bool onlyActive = clearOnlyActiveLabel.value();
    const auto [first, last] = clearFrames.range(focusFrame());
    auto cleared = [&](const Seg::Contour &c) { return !onlyActive || c.label == label->value; };
    if (!preserveSegmentation.value())
        for (int f = first; f <= last; ++f) {
            std::vector<Seg::Contour> list;
            for (const Seg::Contour &c : storage->contours(f))
                if (cleared(c))
                    list.push_back(c);
            if (!list.empty())
                removeContourSegmentation(list, f);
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
        labels->components().erase<Seg::ContoursStorageComponent>();
        storage = nullptr;
    } else {
        for (int f = first; f <= last; ++f)
            storage->removeAll(f);
    }
    // Frames keep their marks while they still hold pixels.
    for (int f = first; f <= last && layer; ++f)
        layer->refreshFlagsByHistogram(f);
    if (!m_is3D) {
        std::vector<int> frames;
        for (int f = first; f <= last; ++f)
            frames.push_back(f);
        m_instanceImage->requestUpdate(frames);
    }
    if (layer)
        layer->incrementDataTimestamp();
    refreshVolumeShapes();
    signalTableChanged.emitSignal();
    repaint();
}

// --- Generate ---------------------------------------------------------------------------------

void DrawContourLogic::generateContours()
{
    std::vector<uint8_t> labels;
    if (generateOnlyActiveLabel.value()) {
        const Project::PixelwiseLabelType *label = activeLabel();
        if (!label)
            return;
        labels.push_back(label->value);
    } else if (project() && project()->pixelwise()) {
        for (const auto &t : project()->pixelwise()->types())
            if (t.value != 0)
                labels.push_back(t.value);
    }
    generateContours(labels, generationFrames.range(focusFrame()));
}

void DrawContourLogic::generateContours(const std::vector<uint8_t> &labels,
                                        std::pair<int, int> frames)
{
    SharedImageSet *set = labelMap();
    if (!set || m_is3D || set->empty())
        return;
    const int lo = std::max(0, std::min(frames.first, frames.second));
    const int hi = std::min(set->size() - 1, std::max(frames.first, frames.second));
    if (hi < lo)
        return;
    auto configure = [&](LabelMapToContoursAlgorithm &algorithm, int first, int last) {
        algorithm.divisionFactor = std::clamp(divisionSlider.value(), 0, 99) + 1;
        algorithm.labelValues = labels;
        if (project() && project()->pixelwise())
            for (uint8_t value : labels)
                algorithm.labelNames.push_back(labelName(value));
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
        traced = tracer.trace();
        tracer.setProgress(nullptr);
    };
    if (runTracing) {
        runTracing(work);
    } else {
        Progress none;
        work(none);
    }
    if (tracer.canceled())
        return;
    for (Seg::Contour &contour : traced)
        contour.frame += lo;
    LabelMapToContoursAlgorithm storer(*set);
    configure(storer, lo, hi);
    storer.store(std::move(traced));
    std::vector<int> updated;
    for (int f = lo; f <= hi; ++f)
        updated.push_back(f);
    m_instanceImage->requestUpdate(updated);
    dataSet()->pixelwise()->incrementDataTimestamp();
    signalTableChanged.emitSignal();
    repaint();
}

// --- Files ------------------------------------------------------------------------------------

Utils::Expected<bool, Error> DrawContourLogic::exportContours(const std::string &path) const
{
    const Seg::ContoursStorageComponent *storage = contours();
    if (!storage)
        return false;
    auto result = ContourFiles::exportTo(*storage, path);
    if (!result)
        return Utils::makeUnexpected(result.error());
    return *result == ContourFiles::Export::Written;
}

Utils::Expected<void, Error> DrawContourLogic::importContours(const std::string &path)
{
    SharedImageSet *set = labelMap();
    if (!set)
        return {};
    auto *storage = set->components().getOrCreate<Seg::ContoursStorageComponent>();
    finalizeDrawContour(true);
    m_selected.reset();
    auto result = ContourFiles::importInto(*storage, path);
    signalTableChanged.emitSignal();
    return result;
}

// --- Propagate --------------------------------------------------------------------------------

void DrawContourLogic::propagateContours()
{
    Seg::ContoursStorageComponent *storage = contours();
    if (!dataSet() || !storage)
        return;
    const int c = focusFrame();
    if (!storage->hasContours(c)) {
        info(kPropagation, QStringLiteral("No contours in this frame"));
        return;
    }
    const Project::PixelwiseLabelType *label = activeLabel();
    const int scope = propagationScope.value();
    if (!label && scope == ActiveLabel) {
        info(kPropagation, QStringLiteral("Please select an active label or disable only active "
                                          "label propagation."));
        return;
    }
    std::optional<std::string> selectedName;
    if (Seg::Contour *selected = selectedContour())
        selectedName = selected->name;
    if (!selectedName && scope == Selected) {
        info(kPropagation, QStringLiteral("Please select a contour to propagate or disable "
                                          "selected contour propagation."));
        return;
    }
    if (selectedContour()) {
        finalizeDrawContour(true);
        m_selected.reset();
    }
    signalTableChanged.emitSignal();
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    if (layer)
        layer->refreshFlagsByHistogram();

    std::set<Key> keys;
    for (const Seg::Contour &contour : storage->contours(c)) {
        if (contour.creationMode != Seg::Contour::Manual)
            continue;
        if (scope != All && label && contour.label != label->value)
            continue;
        if (scope == Selected && contour.name != *selectedName)
            continue;
        keys.insert({contour.label, contour.name});
    }
    if (keys.empty()) {
        info(kPropagation, QStringLiteral("Cannot propagate because there are no valid contours "
                                          "for propagation. Have you selected to propagate only "
                                          "the active label but are missing such contours?"));
        QVX_LOG_WARN(kOperationsCategory,
                     "Cannot propagate because there are no contours to propagate.");
        return;
    }

    // Boundaries of each key: the nearest frames with a hand-drawn contour of the key.
    auto boundaries = [&](const Key &key) {
        std::set<int> frames;
        for (const Seg::ContourRef &ref : storage->filterContours(Seg::Contour::Manual))
            if (ofKey(*ref.contour, key))
                frames.insert(ref.frame);
        int prev = c, next = c;
        auto it = frames.find(c);
        if (it != frames.end()) {
            if (std::next(it) != frames.end())
                next = *std::next(it);
            if (it != frames.begin())
                prev = *std::prev(it);
        }
        const int dir = direction.value();
        return dir == 0   ? std::pair<int, int>{c, next}
               : dir == 1 ? std::pair<int, int>{prev, c}
                          : std::pair<int, int>{prev, next};
    };

    // Every key is checked before anything changes: the focus frame (cleaned of the key's
    // automatic contours when it lies between the boundaries) and each boundary frame must hold
    // exactly one contour of the key.
    struct Plan
    {
        Key key;
        int lo, hi;
    };
    std::vector<Plan> plans;
    for (const Key &key : keys) {
        const auto [lo, hi] = boundaries(key);
        QVX_LOG_INFO(kOperationsCategory, "Propagation boundaries are {} : {} for contour {}",
                     lo + 1, hi + 1, key.second);
        if (lo == hi) {
            info(kPropagation,
                 QString::fromStdString("Cannot propagate contour " + key.second
                                        + " because the boundaries for the propagation are "
                                          "invalid. Do you have manually defined contours for "
                                          "start and end? Maybe you want to propagate only a "
                                          "selected contour?"));
            QVX_LOG_WARN(kOperationsCategory,
                         "Cannot propagate contour {} because the boundaries for the propagation "
                         "are invalid.",
                         key.second);
            continue;
        }
        std::vector<Seg::Contour> focus = storage->contours(c);
        if (lo < c && c < hi)
            eraseAutomatic(focus, key);
        QString problem;
        if (countOfKey(focus, key) != 1)
            problem = QStringLiteral("An error occurred during the propagation. A contour in the "
                                     "focus frame could not be found.");
        else if (hi > c && countOfKey(storage->contours(hi), key) != 1)
            problem = QStringLiteral("An error occurred during the propagation. It could not "
                                     "find a contour in the forward boundary frame.");
        else if (lo < c && countOfKey(storage->contours(lo), key) != 1)
            problem = QStringLiteral("An error occurred during the propagation. It could not "
                                     "find a contour in the backward boundary frame.");
        if (!problem.isEmpty()) {
            QVX_LOG_ERROR(kOperationsCategory, "{}", problem.toStdString());
            if (showInformation)
                showInformation(kPropagation, problem);
            return;
        }
        plans.push_back({key, lo, hi});
    }

    // Each frame is written once, after every key has been propagated into it.
    std::set<int> propagatedFrames;
    auto samplesOf = [&](int f, const Key &key) {
        for (const Seg::Contour &x : storage->contours(f))
            if (ofKey(x, key) && (f != c || x.creationMode == Seg::Contour::Manual))
                return Spline(x.points, true).getParametricUniformSamples(100);
        return std::vector<Eigen::Vector3d>{};
    };
    // Adds the key's blend to a frame that the key's plan has cleared of its earlier result.
    auto addInterpolated = [&](const Key &key, double t, const std::vector<Eigen::Vector3d> &from,
                               const std::vector<Eigen::Vector3d> &registered, int f) {
        std::vector<Eigen::Vector3d> points(from.size());
        for (std::size_t i = 0; i < from.size(); ++i)
            points[i] = (1.0 - t) * from[i] + t * registered[i];
        Seg::Contour made;
        made.frame = f;
        made.label = key.first;
        made.name = key.second;
        made.type = Seg::Contour::Type::ClosedSpline;
        made.creationMode = Seg::Contour::AutomaticModes;
        made.points = Spline(points, true).getApproximateClosedSpline(10, true);
        storage->add(std::move(made));
        propagatedFrames.insert(f);
    };
    auto run = [&](Progress &progress) {
        const std::unique_ptr<Progress::Task> propagating
            = progress.addTask(int(plans.size()), "Propagating...");
        for (const Plan &plan : plans) {
            propagating->incrementStep();
            for (int f = plan.lo + 1; f < plan.hi; ++f)
                eraseAutomatic(storage->contours(f), plan.key);
            PointCloud focusCloud(samplesOf(c, plan.key));
            for (int boundary : {plan.hi, plan.lo}) {
                if (boundary == c)
                    continue;
                const std::vector<Eigen::Vector3d> boundarySamples = samplesOf(boundary, plan.key);
                PointCloud boundaryCloud(boundarySamples);
                DeformableIcpAlgorithm icp(focusCloud, boundaryCloud);
                icp.rigidInitialisation = false;
                icp.compute();
                const std::vector<Eigen::Vector3d> &registered = boundaryCloud.points();
                const int from = std::min(boundary, c) + 1, to = std::max(boundary, c);
                for (int f = from; f < to; ++f)
                    addInterpolated(plan.key,
                                    double(std::abs(boundary - f)) / std::abs(boundary - c),
                                    boundarySamples, registered, f);
            }
        }
        const std::unique_ptr<Progress::Task> writing
            = progress.addTask(int(propagatedFrames.size()), "Writing to frames...");
        for (int f : propagatedFrames) {
            writing->incrementStep();
            writeContoursToFrame(f);
            if (layer)
                layer->setHasData(uint64_t(f), true, true);
        }
    };
    if (runPropagation) {
        runPropagation(run);
    } else {
        Progress none;
        run(none);
    }
    if (!propagatedFrames.empty() && layer)
        layer->incrementDataTimestamp();
    signalTableChanged.emitSignal();
    repaint();
}

}  // namespace Quarvex
