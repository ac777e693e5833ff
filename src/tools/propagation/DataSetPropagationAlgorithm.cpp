/*
 * Carries labels or annotations from a start frame to other frames by registering frames and
 * moving the content through the resulting displacement fields. compute() prepares two one-frame
 * sets, with a tracking registration on them where needed, and propagate() walks away from the
 * start frame, swapping frame 0 of those sets. The key-frame test and the writer come in as
 * callbacks, so label maps and annotations share the same passes. For label maps, m_selected must
 * be filled before the first key-frame test, and written frames can become key frames for later
 * tests.
 */
#include "tools/propagation/DataSetPropagationAlgorithm.h"

#include "dataset/FrameInfoDataComponent.h"
#include "tools/framework/RegistrationModule.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/BakeDeformationAlgorithm.h>
#include <Quarvex/Reg/ImageRegistration.h>

#include <algorithm>
#include <variant>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "Vindra.LabelMapPropagationActionAlgorithm";
constexpr const char *kPropagationCategory = "Label Propagation";

/// A set of the image's structure holding one frame at index 0, focused on it.
std::unique_ptr<SharedImageSet> oneFrameSet(const SharedImageSet &like,
                                            std::shared_ptr<SharedImage> frame)
{
    auto set = like.clone(SharedImageSet::StructureOnly | SharedImageSet::WithoutComponents);
    set->add(std::move(frame));
    set->selection().setFocus(0);
    return set;
}

/// A deep copy of `frame` becomes the set's frame 0, carrying `deformation` (the same object)
/// or, without one, a new identity field on the copy.
void setReference(SharedImageSet &set, const SharedImage &frame,
                  std::shared_ptr<GlDenseDeformation> deformation)
{
    std::shared_ptr<SharedImage> copy = frame.clone();
    if (!deformation)
        deformation = std::make_shared<GlDenseDeformation>(copy.get());
    // The field goes on the copy because the registration changes it and the caller's frame must
    // stay undeformed.
    copy->setDeformation(std::move(deformation));
    set.replace(0, std::move(copy));
}

// Gives null for a deformation of another kind. Callers dereference the result directly, so
// setReference() must have put a dense field on frame 0 first.
std::shared_ptr<GlDenseDeformation> denseDeformation(const SharedImageSet &set)
{
    return std::dynamic_pointer_cast<GlDenseDeformation>(set.deformation(0));
}

/// A copy of the field with every displacement times t.
std::shared_ptr<GlDenseDeformation> scaled(const GlDenseDeformation &field, double t)
{
    // The clone of a GlDenseDeformation is one itself, so the static cast from the base pointer
    // holds.
    auto copy = std::shared_ptr<GlDenseDeformation>(
        static_cast<GlDenseDeformation *>(field.clone().release()));
    SharedImage &values = copy->displacementField();
    auto *v = static_cast<float *>(values.mem()->rawPointer());
    const std::size_t count = values.descriptor().numElements();
    const float factor = float(t);
    for (std::size_t i = 0; i < count; ++i)
        v[i] *= factor;
    // The values were changed through a raw pointer, so the image has to be told that its main
    // memory is modified.
    values.setDirtyMem();
    return copy;
}

/// Where the content at `world` of the deformed frame's reference lies in the deformed frame:
/// the point p with p + d(p) = world, found by fixed-point steps (the fields of the demons are
/// smooth, so a few steps reach a hundredth of a millimetre).
Eigen::Vector3d follow(const GlDenseDeformation &deformation, const Eigen::Vector3d &world)
{
    // With d(p) = 0.1 p and world = 11 in one dimension, the iterates are 9.9, 10.01, 9.999,
    // 10.0001 and 9.99999. The last step is 0.00011, below 1e-3, so the loop ends there. Without
    // convergence the point after 20 steps is returned.
    Eigen::Vector3d p = world - deformation.displacement(world);
    for (int i = 0; i < 20; ++i) {
        const Eigen::Vector3d next = world - deformation.displacement(p);
        const bool done = (next - p).norm() < 1e-3;
        p = next;
        if (done)
            break;
    }
    return p;
}

}  // namespace

const std::array<const char *, 3> DataSetPropagationAlgorithm::kAlgorithmTexts
    = {"Image-based tracking", "Label map interpolation", "Interpolation + Image-based tracking"};
// Indexed by PropagationMode for values 0 to 2. MODE_END_FRAME (3) has no text and must not be
// used as an index.
const std::array<const char *, 3> DataSetPropagationAlgorithm::kModeTexts
    = {"Propagate over all subsequent frames", "Propagate and update reference with labeled frames",
       "Propagate until next labeled frame"};
const std::array<const char *, 3> DataSetPropagationAlgorithm::kDirectionTexts
    = {"Forward", "Backward", "Backward + Forward"};

// Only this constructor sets m_labelMap, which interpolation requires. The image set and the label
// map are held by reference and pointer and must outlive the algorithm; the other arguments are
// stored in members of its own.
DataSetPropagationAlgorithm::DataSetPropagationAlgorithm(SharedImageSet &image,
                                                         SharedImageSet &labelMap,
                                                         std::vector<std::size_t> selectedLabels,
                                                         const std::array<bool, 256> &locked,
                                                         std::vector<uint8_t> labelValues)
    : m_image(image)
    , m_labelMap(&labelMap)
    , m_selectedIndices(std::move(selectedLabels))
    , m_locked(locked)
    , m_labelValues(std::move(labelValues))
{
}

// Leaves m_labelMap null, so the interpolation pass writes nothing for annotations. The flags are
// kept in a member that writeAnnotations() updates as frames are filled.
DataSetPropagationAlgorithm::DataSetPropagationAlgorithm(SharedImageSet &image,
                                                         DataSet::AnnotationFrames &annotations,
                                                         std::vector<bool> hasData)
    : m_image(image)
    , m_annotations(&annotations)
    , m_annotationHasData(std::move(hasData))
{
}

DataSetPropagationAlgorithm::~DataSetPropagationAlgorithm() = default;

// Collects the parameters into the nested layout that configure() receives. The verbose parameter
// reaches only the "Demons" section; the outer flag stays false. The interpolation pass starts
// from the same settings when there is no tracking registration.
Properties DataSetPropagationAlgorithm::makeRegistrationParameters() const
{
    Properties p("ImageRegistration");
    p.setParam("Mode", "Demons");
    p.setParam("verbose", false);
    Properties *demons = p.addSubProperties("Demons");
    demons->setParam("numLevels", numLevels.value());
    demons->setParam("minLevel", minLevel.value());
    demons->setParam("halfKernelSize", halfKernelSize.value());
    demons->setParam("maxIterations", maxIterations.value());
    demons->setParam("verbose", verbose.value());
    p.addSubProperties("SimilarityMeasureFactory")->setParam("mode", "SAD");
    return p;
}

void DataSetPropagationAlgorithm::compute()
{
    setStatus(Running);
    m_propagated.clear();
    if (m_image.empty() || m_image.selection().focus() < 0) {
        setStatus(IncompleteInput);
        return;
    }
    // The tracking registration is built on these two sets, so the passes replace their frame 0
    // instead of making new sets. The target shares the image's frame, while the reference is a
    // clone because it will carry a deformation.
    auto target = oneFrameSet(m_image, m_image.getShared(0));
    auto reference = oneFrameSet(m_image, m_image.get(0)->clone());
    m_tracking.reset();
    if (algorithm.value() != ALGO_INTERPOLATION) {
        auto tracking = RegistrationModule::imageRegistration(target.get(), reference.get(),
                                                              ImageRegistration::Deformable, true);
        if (!tracking) {
            setStatus(RegistrationFailed);
            return;
        }
        m_tracking = std::move(*tracking);
        const Properties settings = makeRegistrationParameters();
        m_tracking->configure(&settings);
        m_tracking->setProgress(progress());
    }
    // Annotations and a label map exclude each other, as each constructor sets just one of the two
    // pointers.
    if (m_annotations)
        propagateAnnotations(*reference, *target);
    else if (m_labelMap && !m_labelValues.empty())
        propagateLabelMap(*reference, *target);
    // Running means that no pass reported a problem. Another status set on the way is kept.
    if (status() == Running)
        setStatus(Success);
}

// Runs the passes for the chosen method and direction and returns the written frames in order. The
// passes are lambdas over shared local state: each takes a start frame and a step d of +1 or -1,
// and reports trouble through the status. Nothing is written when the start frame fails the
// key-frame test.
std::vector<std::size_t> DataSetPropagationAlgorithm::propagate(SharedImageSet &reference,
                                                                SharedImageSet &target,
                                                                const KeyFrameTest &isKeyFrame,
                                                                const Writer &apply, int startFrame)
{
    std::vector<std::size_t> written;
    if (!isKeyFrame(startFrame)) {
        QVX_LOG_ERROR(kPropagationCategory, "Starting Frame: {} has no data.", startFrame);
        setStatus(StartNotLabelled);
        return written;
    }
    const int frames = m_image.size();
    const int mode = propagationMode.value();
    const int method = algorithm.value();
    Progress::Task task(progress(), frames, "Computing");

    const auto endFrame
        = [&](int d) { return d > 0 ? endFrameForwards.value() : endFrameBackwards.value(); };
    // False when cancelled: the pass ends.
    const auto step = [&](int f, int d) {
        // Progress grows in both directions: with 10 frames, a backward pass at frame 7 reports
        // step 2, and at frame 0 step 9.
        task.setCurrentStep(d > 0 ? f : frames - f - 1);
        if (!task.wasCanceled())
            return true;
        setStatus(Cancelled);
        return false;
    };
    // The frame is written and recorded before the focus moves and the signal goes out, so
    // receivers find the new content in place. Here r is the frame the content comes from and f
    // the one it goes to.
    const auto write = [&](const GlDenseDeformation &deformation, int r, int f) {
        apply(deformation, r, f);
        written.push_back(std::size_t(f));
        m_image.selection().setFocus(f);
        framePropagated.emitSignal(std::size_t(f));
    };
    // False when the registration failed (or was cancelled within): the pass ends.
    const auto registered = [&](Algorithm &registration) {
        registration.compute();
        if (registration.status() == Success)
            return true;
        if (task.wasCanceled()) {
            setStatus(Cancelled);
        } else {
            QVX_LOG_ERROR(kPropagationCategory, "The registration of two frames failed");
            setStatus(RegistrationFailed);
        }
        return false;
    };

    // Registers the reference image onto one frame after another, starting from an identity field
    // at s. It does nothing without a tracking registration, which is the case when only
    // interpolation was chosen.
    const auto trackingPass = [&](int s, int d) {
        if (!m_tracking)
            return;
        setReference(reference, *m_image.get(s), nullptr);
        int r = s;
        for (int f = s + d; f >= 0 && f < frames; f += d) {
            if (!step(f, d))
                return;
            if (isKeyFrame(f)) {
                // In MODE_STOP a key frame ends the pass unwritten, and in every mode so does a
                // key frame at either end of the series. With 10 frames and key frames 4 and 9,
                // MODE_OVERWRITE started at 2 writes 3 to 8, including 4, and ends at 9.
                if (mode == MODE_STOP || f == frames - 1 || f == 0
                    || (mode == MODE_END_FRAME && f == endFrame(d))) {
                    m_image.selection().setFocus(f);
                    return;
                }
                if (mode == MODE_REPLACE_REFERENCE) {
                    // The image in the reference set and r must change together, since the writer
                    // reads its content from frame r and moves it by the field found for that
                    // image.
                    setReference(reference, *m_image.get(f), nullptr);
                    r = f;
                }
            }
            // The deformation is kept from frame to frame: each registration starts from the
            // previous one's field.
            target.replace(0, m_image.getShared(f));
            if (!registered(*m_tracking))
                return;
            write(*denseDeformation(reference), r, f);
        }
    };

    // Returns the last frame written, or -1.
    const auto interpolationPass = [&](int s, int d) {
        int last = -1;
        if (!m_labelMap) {
            QVX_LOG_DEBUG(kCategory, "Label map interpolation needs a label map");
            return last;
        }
        // A second pair of sets holds label-map frames, separate from the image pair, because
        // ALGO_BOTH uses both registrations in turn within one gap.
        auto keyTarget = oneFrameSet(*m_labelMap, m_labelMap->getShared(0));
        auto keyReference = oneFrameSet(*m_labelMap, m_labelMap->get(0)->clone());
        auto created = RegistrationModule::imageRegistration(keyTarget.get(), keyReference.get(),
                                                             ImageRegistration::Deformable, true);
        if (!created) {
            setStatus(RegistrationFailed);
            return last;
        }
        Algorithm &registration = **created;
        Properties settings("ImageRegistration");
        // Takes over the tracking registration's configuration where there is one. The "Demons"
        // values below then replace its levels, kernel size and iterations with those for
        // interpolation.
        if (m_tracking)
            m_tracking->configuration(&settings);
        else
            settings = makeRegistrationParameters();
        Properties *demons = settings.getOrAddSubProperties("Demons");
        demons->setParam("numLevels", numLevelsInterpolation.value());
        demons->setParam("minLevel", minLevelInterpolation.value());
        demons->setParam("halfKernelSize", halfKernelSizeInterpolation.value());
        demons->setParam("maxIterations", maxIterationsInterpolation.value());
        demons->setParam("verbose", verbose.value());
        registration.configure(&settings);
        registration.setProgress(progress());

        int r = s;
        while (true) {
            // Without tracking this is the only explicit test for cancellation, made once per gap
            // and not for each interpolated frame.
            if (!step(r, d))
                return last;
            // Modes 1 and 2 take the next key frame, mode 3 its labelled end frame, the others
            // the farthest one.
            int next = -1;
            // With key frames 5, 8 and 12 and r = 5, MODE_REPLACE_REFERENCE picks 8 and later 12.
            // MODE_OVERWRITE runs to the end and picks 12, so frames 6 to 11, with the labelled 8
            // among them, are all written from 5.
            for (int f = r + d; f >= 0 && f < frames; f += d) {
                if (!isKeyFrame(f))
                    continue;
                next = f;
                if (mode == MODE_REPLACE_REFERENCE || mode == MODE_STOP
                    || (mode == MODE_END_FRAME && f == endFrame(d)))
                    break;
            }
            if (next < 0) {
                QVX_LOG_DEBUG(kCategory, "No new frame labelled");
                return last;
            }
            if (next == r + d) {
                r = next;
                continue;
            }
            // One registration per gap: the label map of r, with a fresh identity field, onto that
            // of the next key frame. The field found spans the whole gap.
            setReference(*keyReference, *m_labelMap->get(r), nullptr);
            keyTarget->replace(0, m_labelMap->getShared(next));
            QVX_LOG_INFO(kCategory, "Running label interpolation between {} and {}...", r, next);
            if (!registered(registration))
                return last;
            const std::shared_ptr<GlDenseDeformation> field = denseDeformation(*keyReference);
            for (int f = r + d; f != next; f += d) {
                // Numerator and denominator have the same sign in both directions, so t lies
                // between 0 and 1. From 10 to 14, frame 11 gets 1 / 4 = 0.25; backward from 14 to
                // 10, frame 13 gets -1 / -4 = 0.25.
                const double t = double(f - r) / double(next - r);
                const std::shared_ptr<GlDenseDeformation> part = scaled(*field, t);
                if (method == ALGO_BOTH && m_tracking) {
                    if (!step(f, d))
                        return last;
                    // The interpolated part serves as the starting field for the image
                    // registration. The reference carries this very object, so write() below
                    // passes on the field as the registration left it.
                    setReference(reference, *m_image.get(r), part);
                    target.replace(0, m_image.getShared(f));
                    if (!registered(*m_tracking))
                        return last;
                }
                write(*part, r, f);
                last = f;
            }
            // These modes fill a single gap. The others go on from the key frame just reached
            // until none is left ahead.
            if (mode == MODE_STOP || mode == MODE_END_FRAME)
                return last;
            r = next;
        }
    };

    const auto passes = [&](int d) {
        if (method == ALGO_IMAGE) {
            trackingPass(startFrame, d);
        } else if (method == ALGO_INTERPOLATION || method == ALGO_BOTH) {
            // With ALGO_BOTH, tracking goes on where interpolation ended. In
            // MODE_REPLACE_REFERENCE with key frames 5 and 9, interpolation from 5 writes 6 to 8
            // and tracking starts at 8, taking 9 as its new reference. If nothing was
            // interpolated, as for annotations, tracking starts at the start frame.
            const int last = interpolationPass(startFrame, d);
            if (method == ALGO_BOTH && status() != Cancelled && status() != RegistrationFailed)
                trackingPass(last >= 0 ? last : startFrame, d);
        }
    };
    // Both directions begin at startFrame, which was passed by value, although write() has moved
    // the focus in between. A cancelled backward pass also prevents the forward one; a failed
    // registration does not.
    const int direction = propagationDir.value();
    if (direction == DIR_BACKWARD || direction == DIR_BOTH)
        passes(-1);
    if ((direction == DIR_FORWARD || direction == DIR_BOTH) && status() != Cancelled)
        passes(+1);
    return written;
}

// Needs m_selected to be filled. A frame outside the label map is no key frame, and the pixels are
// scanned only when the frame is recorded as annotated, up to the first selected value.
bool DataSetPropagationAlgorithm::labelMapKeyFrame(int frame) const
{
    if (frame < 0 || frame >= m_labelMap->size())
        return false;
    const auto *info = m_labelMap->components().getOrCreate<FrameInfoDataComponent>();
    if (!info->hasTypeAtFrame(uint64_t(frame), FrameInfoDataComponent::Annotated))
        return false;
    const MemImage &mem = *m_labelMap->mem(frame);
    const auto *v = static_cast<const uint8_t *>(mem.rawPointer());
    return std::any_of(v, v + mem.elements(), [&](uint8_t value) { return m_selected[value]; });
}

void DataSetPropagationAlgorithm::propagateLabelMap(SharedImageSet &reference,
                                                    SharedImageSet &target)
{
    // Locks are tested on the value a pixel already has, so with 0 locked the labels cannot spread
    // into unlabelled pixels.
    if (m_locked[0])
        QVX_LOG_WARN(kCategory,
                     "Beware that the background is locked and it will not be overwritten");
    // Turns positions into a table by label value: with label values 0, 3, 7 and index 2,
    // m_selected[7] becomes true. Positions past the end are ignored.
    m_selected.fill(false);
    for (std::size_t index : m_selectedIndices)
        if (index < m_labelValues.size())
            m_selected[m_labelValues[index]] = true;
    // If 0 counted as selected, an annotated frame with a single background pixel would pass as a
    // key frame.
    m_selected[0] = false;
    m_written = false;
    m_writtenCount = 0;
    m_propagated = propagate(
        reference, target, [this](int f) { return labelMapKeyFrame(f); },
        [this](const GlDenseDeformation &d, int r, int f) { writeLabels(d, r, f); },
        m_image.selection().focus());
    if (!m_written) {
        QVX_LOG_ERROR(kPropagationCategory,
                      "The selected labels cannot be propagated. They are either not in the focus "
                      "frame or, if you are trying to interpolate, no frame with them was found in "
                      "the chosen interpolation direction.");
        setStatus(NothingPropagated);
    } else if (m_writtenCount >= 1) {
        QVX_LOG_INFO(kCategory, "Label propagation finished, updated {} frames.", m_writtenCount);
    }
}

// Warps the label frame `reference` through the deformation and merges the result into `frame`,
// pixel by pixel, so that labels not selected survive where no selected label lands on them.
void DataSetPropagationAlgorithm::writeLabels(const GlDenseDeformation &deformation, int reference,
                                              int frame)
{
    m_written = true;
    SharedImage &source = *m_labelMap->get(reference);
    // The field is attached to the label map's own frame only for the baking and taken off again
    // afterwards. It is a clone because the registration goes on using the original.
    source.setDeformation(std::shared_ptr<Deformation>(deformation.clone()));
    auto one = oneFrameSet(*m_labelMap, m_labelMap->getShared(reference));
    BakeDeformationAlgorithm bake(one.get(), nullptr);
    // Label values are identifiers: blending 2 and 4 would give 3, a different label.
    bake.setNearestInterpolation(true);
    bake.setAdjustSize(false);
    bake.compute();
    source.setDeformation(nullptr);
    std::unique_ptr<SharedImageSet> warped = bake.takeOutput().extractFirstImage();
    MemImage &out = *m_labelMap->mem(frame);
    // The merge below pairs pixels by index, so both frames must have the same number of elements;
    // otherwise the frame is left as it is.
    if (!warped || warped->empty() || warped->mem(0)->elements() != out.elements())
        return;
    const auto *w = static_cast<const uint8_t *>(warped->mem(0)->rawPointer());
    auto *v = static_cast<uint8_t *>(out.rawPointer());
    bool changed = false;
    for (std::size_t i = 0, n = out.elements(); i < n; ++i) {
        const uint8_t before = v[i];
        // With 3 selected and 5 locked, a pixel holding 5 stays 5 whatever arrives. A 2 becomes 3
        // where a 3 arrives, and an old 3 is cleared where background arrives. A 3 stays where an
        // unselected 2 arrives.
        if (m_locked[before])
            continue;
        if (m_selected[w[i]])
            v[i] = w[i];
        else if (w[i] == 0 && m_selected[before])
            v[i] = 0;
        changed = changed || v[i] != before;
    }
    if (changed) {
        m_labelMap->get(frame)->setDirtyMem();
        // From here on the frame can pass labelMapKeyFrame(), in this run or a later one. An
        // unchanged frame is not marked.
        m_labelMap->components().getOrCreate<FrameInfoDataComponent>()->addFrame(
            uint64_t(frame), FrameInfoDataComponent::Annotated);
    }
    ++m_writtenCount;
}

void DataSetPropagationAlgorithm::propagateAnnotations(SharedImageSet &reference,
                                                       SharedImageSet &target)
{
    // Frames beyond the flags count as unlabelled. The member is read at each call, so flags set
    // by writeAnnotations() are seen.
    const auto hasData = [this](int f) {
        return f >= 0 && std::size_t(f) < m_annotationHasData.size()
               && m_annotationHasData[std::size_t(f)];
    };
    propagate(
        reference, target, hasData,
        [this](const GlDenseDeformation &d, int r, int f) { writeAnnotations(d, r, f); },
        m_image.selection().focus());
}

void DataSetPropagationAlgorithm::writeAnnotations(const GlDenseDeformation &deformation,
                                                   int reference, int frame)
{
    DataSet::AnnotationFrames &frames = *m_annotations;
    // Both indices must exist before the accesses below: with 3 frames listed, reference 2 and
    // frame 5, the list grows to 6.
    if (std::size_t(std::max(reference, frame)) >= frames.size())
        frames.resize(std::size_t(std::max(reference, frame)) + 1);
    const std::vector<GeometricAnnotation> source = frames[std::size_t(reference)];
    const SharedImage &image = *m_image.get(frame);
    std::vector<GeometricAnnotation> moved;
    moved.reserve(source.size());
    for (const GeometricAnnotation &annotation : source) {
        GeometricAnnotation out;
        out.type = annotation.type;
        if (const auto *point = std::get_if<Eigen::Vector3d>(&annotation.geometry)) {
            out.geometry = follow(deformation, *point);
        } else if (const auto *box = std::get_if<Geometry::AlignedBox>(&annotation.geometry)) {
            // The deformation can swap the order of the two corners, so minimum and maximum are
            // taken anew, along the pixel axes of the written frame. Corners at pixels (12, 5, 0)
            // and (8, 9, 0) give a box from (8, 5, 0) to (12, 9, 0).
            const Eigen::Vector3d a = image.worldToPixel(follow(deformation, box->min));
            const Eigen::Vector3d b = image.worldToPixel(follow(deformation, box->max));
            out.geometry = Geometry::AlignedBox(image.pixelToWorld(a.cwiseMin(b)),
                                                image.pixelToWorld(a.cwiseMax(b)));
        } else if (const auto *line = std::get_if<Geometry::LineSegment>(&annotation.geometry)) {
            out.geometry = Geometry::LineSegment(follow(deformation, line->start()),
                                                 follow(deformation, line->end()));
        }
        moved.push_back(out);
    }
    // Replaces whatever the frame held, unlike the merge for label maps. The flag then follows the
    // new content, so an empty result makes the frame unlabelled.
    frames[std::size_t(frame)] = std::move(moved);
    if (std::size_t(frame) < m_annotationHasData.size())
        m_annotationHasData[std::size_t(frame)] = !frames[std::size_t(frame)].empty();
}

}  // namespace Quarvex
