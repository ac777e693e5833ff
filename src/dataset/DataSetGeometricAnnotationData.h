#pragma once

#include "dataset/DataSetTypeSpecificData.h"
#include "dataset/GeometricAnnotation.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Quarvex {

/// The annotations of one annotation layer of the loaded dataset, frame by frame, with the
/// focused annotation. Every edit announces itself and marks the layer changed.
class DataSet::GeometricAnnotationData final
    : public DataSet::TypeSpecificData<DataDescriptor::GeometricAnnotationData>
{
public:
    /// (frame, index within the frame)
    using Focus = std::pair<uint64_t, uint64_t>;

    GeometricAnnotationData(DataSet *owner, DataDescriptor::GeometricAnnotationData *record);
    ~GeometricAnnotationData() override;

    const AnnotationFrames &data() const { return m_frames; }
    std::optional<Focus> focus() const { return m_focus; }
    /// False when the pair is focused already or designates no annotation.
    bool setFocus(uint64_t frame, uint64_t index);
    void clearFocus();

    /// Replaces every frame; fewer lists are padded with empty frames, more lists than frames
    /// are refused. Without `notify` nothing is announced and the layer stays unchanged.
    void setData(AnnotationFrames frames, bool notify = true);
    /// Replaces one frame's list; the focus stays.
    void setFrameData(uint64_t frame, std::vector<GeometricAnnotation> annotations);
    void add(uint64_t frame, const GeometricAnnotation &annotation);
    void change(uint64_t frame, uint64_t index, const GeometricAnnotation &annotation);
    /// A focus on a later annotation of the frame moves down with it.
    void remove(uint64_t frame, uint64_t index);
    /// Empties one frame; the focus stays.
    void clear(uint64_t frame);
    /// Empties every frame; the focus stays.
    void clear();

    Signal<> signalDataReset;
    Signal<const GeometricAnnotation &, uint64_t, uint64_t> signalAnnotationAdded;
    Signal<const GeometricAnnotation &, uint64_t, uint64_t> signalAnnotationChanged;
    /// Carries a copy of the removed annotation and its former index.
    Signal<GeometricAnnotation, uint64_t, uint64_t> signalAnnotationRemoved;
    Signal<> signalFocusChanged;

private:
    std::optional<Focus> m_focus;
    AnnotationFrames m_frames;
};

}  // namespace Quarvex
