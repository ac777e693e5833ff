#pragma once

#include "dataset/DataSet.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Signal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Quarvex {

class GlDenseDeformation;
class SharedImage;
class SharedImageSet;

/// Carries the annotations of one frame of an image (a time series or a stack of slices) onto
/// the other frames: the selected labels of a label map, or every landmark, box and line of an
/// annotation layer. Two ways of finding where a frame's content lies in another, alone or
/// combined: image-based tracking (the reference frame's image registered deformably onto each
/// following frame, each registration starting from the previous one's field) and label map
/// interpolation (the label maps of two key frames registered onto each other, the frames
/// between them taking a proportional part of that field).
///
/// The algorithm works on what it is given and nothing else: the image set's frames are read
/// only (share them with the dataset's image, in a set of its own whose focus is the start
/// frame, which the algorithm moves), and the label map or the annotation frames are changed in
/// place (hand it copies when the dataset's own must not change under a running computation).
/// `compute` may therefore run on a worker thread; `framePropagated` is emitted there after
/// each written frame.
///
/// Status: Running while computing; Success; StartNotLabelled when the start frame holds none
/// of what is propagated; NothingPropagated when no label-map frame could be written;
/// RegistrationFailed; Cancelled when the progress was cancelled (frames written so far stay).
class DataSetPropagationAlgorithm : public Algorithm
{
public:
    enum PropagationAlgorithm : int { ALGO_IMAGE = 0, ALGO_INTERPOLATION = 1, ALGO_BOTH = 2 };
    enum PropagationMode : int {
        MODE_OVERWRITE = 0,
        MODE_REPLACE_REFERENCE = 1,
        MODE_STOP = 2,
        /// Ends at the labelled frame "endFrameForwards" / "endFrameBackwards".
        MODE_END_FRAME = 3
    };
    enum PropagationDirection : int { DIR_FORWARD = 0, DIR_BACKWARD = 1, DIR_BOTH = 2 };
    enum Outcome : int {
        StartNotLabelled = 1,
        NothingPropagated = 2,
        RegistrationFailed = 4,
        Cancelled = 8
    };

    /// Display texts by value.
    static const std::array<const char *, 3> kAlgorithmTexts;
    static const std::array<const char *, 3> kModeTexts;
    static const std::array<const char *, 3> kDirectionTexts;

    /// Propagates the labels at `selectedLabels` (positions in `labelValues`, the layer's label
    /// values in its order) in `labelMap`, one 8-bit frame per frame of `image`; labels flagged
    /// in `locked` (by value) are never overwritten. Key frames are those that the label map's
    /// frame information records as annotated and that hold a selected label.
    DataSetPropagationAlgorithm(SharedImageSet &image, SharedImageSet &labelMap,
                                std::vector<std::size_t> selectedLabels,
                                const std::array<bool, 256> &locked,
                                std::vector<uint8_t> labelValues);
    /// Propagates annotations; `hasData` flags the frames that count as labelled.
    DataSetPropagationAlgorithm(SharedImageSet &image, DataSet::AnnotationFrames &annotations,
                                std::vector<bool> hasData);
    ~DataSetPropagationAlgorithm() override;

    void compute() override;

    /// The settings of the tracking registration.
    Properties makeRegistrationParameters() const;
    /// The frames written by the last compute, in the order written.
    const std::vector<std::size_t> &propagatedFrames() const { return m_propagated; }

    /// After each written frame, with its index (on the computing thread).
    Signal<std::size_t> framePropagated;

    Parameter<int> algorithm{"algorithm", ALGO_BOTH, this};
    Parameter<int> propagationDir{"propagationDir", DIR_FORWARD, this};
    Parameter<int> propagationMode{"propagationMode", MODE_REPLACE_REFERENCE, this};
    Parameter<int> numLevels{"numLevels", 3, this};
    Parameter<int> minLevel{"minLevel", 1, this};
    Parameter<int> halfKernelSize{"halfKernelSize", 3, this};
    Parameter<int> maxIterations{"maxIterations", 50, this};
    Parameter<bool> verbose{"verbose", false, this};
    Parameter<int> numLevelsInterpolation{"numLevelsInterpolation", 8, this};
    Parameter<int> minLevelInterpolation{"minLevelInterpolation", 1, this};
    Parameter<int> halfKernelSizeInterpolation{"halfKernelSizeInterpolation", 3, this};
    Parameter<int> maxIterationsInterpolation{"maxIterationsInterpolation", 100, this};
    Parameter<int> endFrameForwards{"endFrameForwards", 0, this};
    Parameter<int> endFrameBackwards{"endFrameBackwards", 0, this};

private:
    using KeyFrameTest = std::function<bool(int)>;
    /// Writes frame f from reference frame r through the deformation.
    using Writer = std::function<void(const GlDenseDeformation &, int, int)>;
    struct Pass;

    std::vector<std::size_t> propagate(SharedImageSet &reference, SharedImageSet &target,
                                       const KeyFrameTest &isKeyFrame, const Writer &apply,
                                       int startFrame);
    void propagateLabelMap(SharedImageSet &reference, SharedImageSet &target);
    void propagateAnnotations(SharedImageSet &reference, SharedImageSet &target);
    bool labelMapKeyFrame(int frame) const;
    void writeLabels(const GlDenseDeformation &deformation, int reference, int frame);
    void writeAnnotations(const GlDenseDeformation &deformation, int reference, int frame);

    SharedImageSet &m_image;
    SharedImageSet *m_labelMap = nullptr;
    DataSet::AnnotationFrames *m_annotations = nullptr;
    std::vector<bool> m_annotationHasData;
    std::vector<std::size_t> m_selectedIndices;
    std::array<bool, 256> m_locked{};
    std::vector<uint8_t> m_labelValues;
    std::array<bool, 256> m_selected{};
    bool m_written = false;
    std::size_t m_writtenCount = 0;
    std::vector<std::size_t> m_propagated;
    /// The tracking registration (an ImageRegistration), kept from frame to frame.
    std::unique_ptr<Algorithm> m_tracking;
};

}  // namespace Quarvex
