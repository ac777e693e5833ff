/*
 * Moves ownership of one dataset in and out so that the slot is already empty when a departure is
 * announced and already filled when an arrival is.
 */
#include "project/CurrentDataSetSlot.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"

#include <utility>

namespace Quarvex {

CurrentDataSetSlot::CurrentDataSetSlot() = default;

CurrentDataSetSlot::~CurrentDataSetSlot() = default;

bool CurrentDataSetSlot::unload()
{
    if (!m_dataSet)
        return false;
    std::unique_ptr<DataSet> dataSet = std::move(m_dataSet);
    // The index is reset before receivers hear of the departure; setAside() leaves it as it is.
    dataSet->descriptor().setSelectedRelatedDataIndex(-1);
    signalUnloading(*dataSet);
    dataSet.reset();
    return true;
}

void CurrentDataSetSlot::install(std::unique_ptr<DataSet> dataSet)
{
    if (!dataSet)
        return;
    unload();
    m_dataSet = std::move(dataSet);
    signalLoaded(*m_dataSet);
}

void CurrentDataSetSlot::announceLoading(const DataDescriptor &descriptor)
{
    signalBeforeLoad(descriptor);
}

// The argument must not be null: unlike install(), this dereferences it unchecked for the signal
// and the returned reference.
DataSet &CurrentDataSetSlot::installLoaded(std::unique_ptr<DataSet> dataSet)
{
    m_dataSet.reset();
    m_dataSet = std::move(dataSet);
    signalLoaded(*m_dataSet);
    return *m_dataSet;
}

std::unique_ptr<DataSet> CurrentDataSetSlot::setAside()
{
    if (!m_dataSet)
        return nullptr;
    std::unique_ptr<DataSet> dataSet = std::move(m_dataSet);
    signalUnloading(*dataSet);
    return dataSet;
}

}  // namespace Quarvex
