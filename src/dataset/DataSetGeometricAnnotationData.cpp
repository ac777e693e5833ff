/*
 * Keeps the annotation lists of one layer, one list per frame, together with the focused
 * annotation. The number of frames is fixed at construction, and calls for a frame beyond it are
 * ignored. Signals about annotations go out once the list has changed, so a listener reads the new
 * state; the data timestamp, by which a save finds changed layers, moves on last.
 */
#include "dataset/DataSetGeometricAnnotationData.h"

#include <string>

namespace Quarvex {

DataSet::GeometricAnnotationData::GeometricAnnotationData(
    DataSet *owner, DataDescriptor::GeometricAnnotationData *record)
    : TypeSpecificData(owner, record)
    , m_frames(owner->frameCount())
{
}

DataSet::GeometricAnnotationData::~GeometricAnnotationData() = default;

bool DataSet::GeometricAnnotationData::setFocus(uint64_t frame, uint64_t index)
{
    // An empty focus equals no pair, so the first valid pair passes. The frame is checked before
    // its list is looked at.
    if (m_focus == Focus(frame, index) || frame >= m_frames.size()
        || index >= m_frames[frame].size())
        return false;
    m_focus = Focus(frame, index);
    signalFocusChanged();
    return true;
}

void DataSet::GeometricAnnotationData::clearFocus()
{
    if (!m_focus)
        return;
    m_focus.reset();
    signalFocusChanged();
}

void DataSet::GeometricAnnotationData::setData(AnnotationFrames frames, bool notify)
{
    if (frames.size() > m_frames.size())
        return;
    // In a dataset of 10 frames, 3 lists get 7 empty ones appended; 11 lists were refused above
    // with nothing changed.
    frames.resize(m_frames.size());
    // The old focus indexes the old lists, so it is dropped before they are replaced.
    clearFocus();
    m_frames = std::move(frames);
    for (size_t frame = 0; frame < m_frames.size(); ++frame)
        flags()[frame] = !m_frames[frame].empty();
    if (!notify)
        return;
    signalHasDataChanged();
    signalDataReset();
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::setFrameData(uint64_t frame,
                                                    std::vector<GeometricAnnotation> annotations)
{
    if (frame >= m_frames.size())
        return;
    m_frames[frame] = std::move(annotations);
    flags()[frame] = !m_frames[frame].empty();
    signalHasDataChanged();
    signalDataReset();
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::add(uint64_t frame, const GeometricAnnotation &annotation)
{
    if (frame >= m_frames.size())
        return;
    m_frames[frame].push_back(annotation);
    setHasData(frame, true, false);
    signalAnnotationAdded(m_frames[frame].back(), frame, m_frames[frame].size() - 1);
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::change(uint64_t frame, uint64_t index,
                                              const GeometricAnnotation &annotation)
{
    if (frame >= m_frames.size() || index >= m_frames[frame].size())
        return;
    m_frames[frame][index] = annotation;
    signalAnnotationChanged(m_frames[frame][index], frame, index);
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::remove(uint64_t frame, uint64_t index)
{
    if (frame >= m_frames.size() || index >= m_frames[frame].size())
        return;
    if (m_focus && m_focus->first == frame) {
        if (m_focus->second == index) {
            m_focus.reset();
            signalFocusChanged();
        } else if (m_focus->second > index) {
            // The focus stays on the same annotation, so no focus signal is sent: with (0, 3)
            // focused, removing index 1 of frame 0 leaves (0, 2).
            --m_focus->second;
        }
    }
    std::vector<GeometricAnnotation> &annotations = m_frames[frame];
    // Copied before the erase, which destroys or overwrites the element; listeners get the copy
    // when the list is already one shorter.
    const GeometricAnnotation removed = annotations[index];
    annotations.erase(annotations.begin() + std::ptrdiff_t(index));
    signalAnnotationRemoved(removed, frame, index);
    // The flag falls only with the frame's last annotation.
    if (annotations.empty())
        setHasData(frame, false, false);
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::clear(uint64_t frame)
{
    if (frame >= m_frames.size())
        return;
    m_frames[frame].clear();
    setHasData(frame, false, false);
    signalDataReset();
    incrementDataTimestamp();
}

void DataSet::GeometricAnnotationData::clear()
{
    for (auto &annotations : m_frames)
        annotations.clear();
    std::fill(flags().begin(), flags().end(), false);
    signalHasDataChanged();
    signalDataReset();
    incrementDataTimestamp();
}

}  // namespace Quarvex
