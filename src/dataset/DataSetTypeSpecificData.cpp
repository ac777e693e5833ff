/*
 * Ties a loaded layer's change counter and has-data flags to signals that report their changes.
 * The counter starts at the record's file timestamp, so an unedited layer compares equal to its
 * record. Setting a flag does not move the counter; an edit needs incrementDataTimestamp() too
 * before a save sees it.
 */
#include "dataset/DataSetTypeSpecificData.h"

#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/ProjectContext.h"

#include <QDateTime>

#include <algorithm>

namespace Quarvex {

template <class T>
DataSet::TypeSpecificData<T>::TypeSpecificData(DataSet *owner, T *record)
    : m_owner(owner)
    , m_record(record)
    , m_dataTimestamp(record->fileTimestamp())
    , m_hasDataFlags(owner->frameCount(), false)
{
}

template <class T> DataSet::TypeSpecificData<T>::~TypeSpecificData() = default;

template <class T> bool DataSet::TypeSpecificData<T>::hasAnyData() const
{
    return std::find(m_hasDataFlags.begin(), m_hasDataFlags.end(), true) != m_hasDataFlags.end();
}

template <class T> void DataSet::TypeSpecificData<T>::incrementDataTimestamp()
{
    ++m_dataTimestamp;
    DataDescriptor &record = m_owner->descriptor();
    DataDescriptor::WriteBack(record).setLatestEditTime(
        static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()));
    // Counter and edit time are set before either announcement, so listeners that read them back
    // get the new values.
    record.project().announcements().descriptorModified(&record);
    signalDataTimestampChanged(m_dataTimestamp);
}

template <class T> void DataSet::TypeSpecificData<T>::setHasData(uint64_t frame, bool hasData, bool)
{
    // An unchanged flag also returns early, so the signal means a real change.
    if (frame >= m_hasDataFlags.size() || m_hasDataFlags[frame] == hasData)
        return;
    m_hasDataFlags[frame] = hasData;
    signalHasDataChanged();
}

template class DataSet::TypeSpecificData<DataDescriptor::PixelwiseData>;
template class DataSet::TypeSpecificData<DataDescriptor::GeometricAnnotationData>;

}  // namespace Quarvex
