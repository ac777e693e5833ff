/*
 * Fills the frames between hand-drawn contours with blended ones. run() works in phases whose
 * order matters: it collects the label and name keys from the focus frame, finds and checks the
 * boundary frames of each key, opens the registration library, and only then erases old results,
 * adds blends and writes the frames. An early stop therefore leaves the stored contours as they
 * were, apart from what ending a drawing does. Contours made here are marked automatic, which
 * keeps them from serving as sources or boundaries later and lets the next run replace them.
 */
#include "tools/contour/ContourPropagation.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/contour/ContourStore.h"
#include "tools/contour/ContourTable.h"
#include "tools/framework/RegistrationModule.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/PointCloud.h>
#include <Quarvex/Data/Spline.h>
#include <Quarvex/Seg/Contour.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

namespace {

const char *const kOperationsCategory = "DrawContourAction";
const QString kPropagation = QStringLiteral("Propagation");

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

ContourPropagation::ContourPropagation(ContourStore &store, ContourTable &table,
                                       const Parameter<int> &direction, const Parameter<int> &scope,
                                       const Message &showInformation,
                                       const ProgressRunner &runPropagation)
    : m_store(store)
    , m_table(table)
    , m_direction(direction)
    , m_scope(scope)
    , m_showInformation(showInformation)
    , m_runPropagation(runPropagation)
{
}

void ContourPropagation::info(const QString &text) const
{
    QVX_LOG_INFO(kOperationsCategory, "{}", text.toStdString());
    if (m_showInformation)
        m_showInformation(kPropagation, text);
}

// Returns true once the checks are passed, even if no key had usable boundaries and no frame was
// changed; each skipped key has then been reported by itself.
bool ContourPropagation::run(DataSet &dataSet, const std::function<void()> &finishDrawing)
{
    Seg::ContoursStorageComponent *storage = m_store.contours();
    if (!storage)
        return false;
    const int c = m_store.focusFrame();
    if (!storage->hasContours(c)) {
        info(QStringLiteral("No contours in this frame"));
        return false;
    }
    const Project::PixelwiseLabelType *label = m_store.activeLabel();
    const int scope = m_scope.value();
    if (!label && scope == ActiveLabel) {
        info(QStringLiteral("Please select an active label or disable only active "
                            "label propagation."));
        return false;
    }
    // Copied rather than kept as a pointer, since the pick is given up below, before the name is
    // compared.
    std::optional<std::string> selectedName;
    if (Seg::Contour *selected = m_store.selectedContour())
        selectedName = selected->name;
    if (!selectedName && scope == Selected) {
        info(QStringLiteral("Please select a contour to propagate or disable "
                            "selected contour propagation."));
        return false;
    }
    if (m_store.selectedContour()) {
        finishDrawing();
        m_store.unpick();
    }
    m_table.refresh();
    DataSet::PixelwiseData *layer = dataSet.pixelwise();
    if (layer)
        layer->refreshFlagsByHistogram();

    // A set, so two hand-drawn contours with the same label and name give one key; the count check
    // further down then finds two of them and stops the run.
    std::set<Key> keys;
    for (const Seg::Contour &contour : storage->contours(c)) {
        if (contour.creationMode != Seg::Contour::Manual)
            continue;
        // An active label also narrows the scope Selected: a picked contour of another label is
        // passed over. Without an active label only the name decides there.
        if (scope != All && label && contour.label != label->value)
            continue;
        if (scope == Selected && contour.name != *selectedName)
            continue;
        keys.insert({contour.label, contour.name});
    }
    if (keys.empty()) {
        info(QStringLiteral("Cannot propagate because there are no valid contours "
                            "for propagation. Have you selected to propagate only "
                            "the active label but are missing such contours?"));
        QVX_LOG_WARN(kOperationsCategory,
                     "Cannot propagate because there are no contours to propagate.");
        return false;
    }

    // Boundaries of each key: the nearest frames with a hand-drawn contour of the key.
    auto boundaries = [&](const Key &key) {
        std::set<int> frames;
        for (const Seg::ContourRef &ref : storage->filterContours(Seg::Contour::Manual))
            if (ofKey(*ref.contour, key))
                frames.insert(ref.frame);
        // The set is ordered, so the neighbours of c in it are the nearest hand-drawn frames. With
        // frames 2, 5 and 9 and c = 5, forward gives {5, 9}, backward {2, 5} and both {2, 9}. A
        // side without a neighbour stays at c.
        int prev = c, next = c;
        auto it = frames.find(c);
        if (it != frames.end()) {
            if (std::next(it) != frames.end())
                next = *std::next(it);
            if (it != frames.begin())
                prev = *std::prev(it);
        }
        const int dir = m_direction.value();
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
        // Equal bounds mean there is no other hand-drawn contour in the chosen direction. Only
        // this key is skipped; the count errors below stop the whole run instead.
        if (lo == hi) {
            info(QString::fromStdString("Cannot propagate contour " + key.second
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
        // A copy, so the trial cleaning below leaves the storage untouched while later keys can
        // still fail.
        std::vector<Seg::Contour> focus = storage->contours(c);
        // Mirrors the erasing done later, which covers only frames strictly between the bounds.
        // When c is itself a bound, nothing is erased there, and an automatic contour of the key
        // beside the manual one makes the count 2 and stops the run.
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
            if (m_showInformation)
                m_showInformation(kPropagation, problem);
            return false;
        }
        plans.push_back({key, lo, hi});
    }

    // The curves are matched by the registration library: without it nothing changes.
    if (const auto opened = RegistrationModule::open(); !opened) {
        const QString problem = QString::fromStdString(opened.error().message);
        if (m_showInformation)
            m_showInformation(kPropagation, problem);
        return false;
    }

    // Each frame is written once, after every key has been propagated into it.
    std::set<int> propagatedFrames;
    // Every curve is sampled at the same count, 100, whatever its number of control points. On the
    // focus frame the manual contour is required; on a boundary frame the check above has left one
    // candidate.
    auto samplesOf = [&](int f, const Key &key) {
        for (const Seg::Contour &x : storage->contours(f))
            if (ofKey(x, key) && (f != c || x.creationMode == Seg::Contour::Manual))
                return Spline(x.points, true).getParametricUniformSamples(100);
        return std::vector<Eigen::Vector3d>{};
    };
    // Adds the key's blend to a frame that the key's plan has cleared of its earlier result.
    auto addInterpolated = [&](const Key &key, double t, const std::vector<Eigen::Vector3d> &from,
                               const std::vector<Eigen::Vector3d> &registered, int f) {
        // Points are paired by index, so `registered` must have the order and at least the length
        // of `from`. t = 0 gives the boundary's own curve, t = 1 the registered one.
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
            // Clearing first keeps a repeated run from stacking a second blend on the same frame.
            // With both directions the range includes c, where the manual contour stays.
            for (int f = plan.lo + 1; f < plan.hi; ++f)
                eraseAutomatic(storage->contours(f), plan.key);
            PointCloud focusCloud(samplesOf(c, plan.key));
            for (int boundary : {plan.hi, plan.lo}) {
                if (boundary == c)
                    continue;
                // Kept apart from the cloud because the blend needs the unregistered curve as well
                // as the cloud's points after registration.
                const std::vector<Eigen::Vector3d> boundarySamples = samplesOf(boundary, plan.key);
                PointCloud boundaryCloud(boundarySamples);
                // The library is open (checked above).
                static_cast<void>(
                    RegistrationModule::deformableIcp(focusCloud, boundaryCloud, false));
                const std::vector<Eigen::Vector3d> &registered = boundaryCloud.points();
                // Both ends are excluded. For c = 5 and boundary 9 the frames are 6, 7, 8 with t =
                // 3/4, 2/4, 1/4, so the shape nears the registered curve towards the focus frame
                // and the boundary's own curve towards the other end; the cast to double keeps the
                // division from truncating. Neighbouring frames give an empty loop.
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
            // Rasterises the frame's whole contour list, so it has to follow all erasing and
            // adding.
            m_store.writeFrame(f);
            if (layer)
                layer->setHasData(uint64_t(f), true, true);
        }
    };
    // The hook has to finish the work before it returns: the lambda captures locals by reference,
    // and propagatedFrames is read right after.
    if (m_runPropagation) {
        m_runPropagation(run);
    } else {
        Progress none;
        run(none);
    }
    // Raised once for the whole run, and not at all if no frame received a contour.
    if (!propagatedFrames.empty() && layer)
        layer->incrementDataTimestamp();
    m_table.refresh();
    return true;
}

}  // namespace Quarvex
