#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"

#include <Quarvex/Core/Signal.h>

#include <cstdint>
#include <vector>

namespace Quarvex {

class Progress;

/// The part of a loaded layer that ties it to its record: one has-data flag per frame and the
/// change counter that save() compares with the record's file timestamp. T is
/// DataDescriptor::PixelwiseData or DataDescriptor::GeometricAnnotationData.
template <class T> class DataSet::TypeSpecificData
{
public:
    /// Flags sized to the owner's frames, counter at the record's file timestamp.
    TypeSpecificData(DataSet *owner, T *record);
    virtual ~TypeSpecificData();
    TypeSpecificData(const TypeSpecificData &) = delete;
    TypeSpecificData &operator=(const TypeSpecificData &) = delete;

    const std::vector<bool> &hasData() const { return m_hasDataFlags; }
    bool hasAnyData() const;
    uint64_t dataTimestamp() const { return m_dataTimestamp; }
    T *descriptorData() { return m_record; }
    const T *descriptorData() const { return m_record; }
    DataSet &owner() const { return *m_owner; }

    /// Marks the layer changed: counter + 1, the record's edit time now, both announced.
    void incrementDataTimestamp();
    /// A frame outside the flags is ignored; the third argument is the label maps' own.
    virtual void setHasData(uint64_t frame, bool hasData, bool propagated);

    Signal<> signalHasDataChanged;
    Signal<uint64_t> signalDataTimestampChanged;

protected:
    std::vector<bool> &flags() { return m_hasDataFlags; }

private:
    DataSet *m_owner;
    T *m_record;
    uint64_t m_dataTimestamp;
    std::vector<bool> m_hasDataFlags;
};

extern template class DataSet::TypeSpecificData<DataDescriptor::PixelwiseData>;
extern template class DataSet::TypeSpecificData<DataDescriptor::GeometricAnnotationData>;

}  // namespace Quarvex
