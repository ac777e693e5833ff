#pragma once

#include <Quarvex/Core/Signal.h>

#include <memory>

namespace Quarvex {

class DataDescriptor;
class DataSet;

/// The project's slot for its one loaded dataset. Owns the dataset and announces every dataset
/// before it leaves and after it arrives through its own signals, which the project forwards
/// as its own. GUI thread.
class CurrentDataSetSlot
{
public:
    CurrentDataSetSlot();
    ~CurrentDataSetSlot();
    CurrentDataSetSlot(const CurrentDataSetSlot &) = delete;
    CurrentDataSetSlot &operator=(const CurrentDataSetSlot &) = delete;

    DataSet *get() const { return m_dataSet.get(); }

    /// Announces and destroys the dataset, after clearing its related-data selection; false
    /// when the slot is empty.
    bool unload();
    /// Unloads the current dataset and installs this one, announced as loaded (null does
    /// nothing).
    void install(std::unique_ptr<DataSet> dataSet);
    /// Announces that the record's dataset is about to be loaded into the slot.
    void announceLoading(const DataDescriptor &descriptor);
    /// Installs a freshly loaded dataset, announced as loaded. A dataset that a receiver put
    /// into the slot during the load leaves without an announcement.
    DataSet &installLoaded(std::unique_ptr<DataSet> dataSet);
    /// Announces the dataset as leaving and hands it out as it is (null when empty).
    std::unique_ptr<DataSet> setAside();

    Signal<DataSet &> signalUnloading;
    Signal<const DataDescriptor &> signalBeforeLoad;
    Signal<DataSet &> signalLoaded;

private:
    std::unique_ptr<DataSet> m_dataSet;
};

}  // namespace Quarvex
