/*
 * Empties a project's dataset slot and fills it again, passing every outcome back as a value or an
 * error. A load drops the current dataset first and installs the new one only after the cancel,
 * null and compatibility checks, so a failed load does not bring the old one back. A cancel
 * travels as the text Project::LoadInterrupted, which the switch compares to tell it from a
 * failure. Only the switch saves, and it does so before loading.
 */
#include "project/ProjectDataSetLoading.h"

#include "common/QFormat.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/DataSetSaveRequests.h"
#include "project/CurrentDataSetSlot.h"
#include "project/Project.h"

#include <Quarvex/Core/Progress.h>

#include <utility>

namespace Quarvex {

namespace {

/// The descriptor's image location for a rich-text message.
QString escapedSourcePath(const DataDescriptor &descriptor)
{
    // Without the escaping, a character such as & or < in a file name would be read as markup by
    // the rich-text view.
    return QString::fromStdString(descriptor.absoluteDataSourcePath().string()).toHtmlEscaped();
}

std::string notLoadedMessage(const Project &project, const DataDescriptor &descriptor)
{
    return fmt::format("The selected dataset could not be loaded from <b>{}</b>.<br />Make sure "
                       "that the file exists and is valid. If you have moved or renamed the "
                       "file, please update <b>{}/project.xml</b> manually.",
                       escapedSourcePath(descriptor), project.settings().path.toHtmlEscaped());
}

/// The dataset is refused but stays in the project: opening it must not delete its data.
std::string incompatibleMessage(const DataDescriptor &descriptor)
{
    return fmt::format("The dataset <b>{}</b> does not seem to be compatible with the current "
                       "project settings.",
                       escapedSourcePath(descriptor));
}

}  // namespace

// Returns null when the slot holds nothing. Otherwise the caller becomes the sole owner, and
// receivers connected earlier no longer hear of its edits or saves.
std::unique_ptr<DataSet> ProjectDataSetLoading::takeCurrentDataSet(CurrentDataSetSlot &slot)
{
    std::unique_ptr<DataSet> dataSet = slot.setAside();
    if (!dataSet)
        return nullptr;
    if (DataSet::PixelwiseData *layer = dataSet->pixelwise()) {
        layer->signalHasDataChanged.disconnectAll();
        layer->signalDataTimestampChanged.disconnectAll();
    }
    dataSet->signalMaskChanged.disconnectAll();
    dataSet->signalBeforeSave.disconnectAll();
    dataSet->signalSaved.disconnectAll();
    return dataSet;
}

Utils::Expected<DataSet *, std::string>
ProjectDataSetLoading::loadDataSet(const Project &project, CurrentDataSetSlot &slot,
                                   DataDescriptor &descriptor, Progress *progress,
                                   DataSetFiles *readAhead)
{
    slot.unload();

    // Set once when a task reports a cancel, never cleared; only read after the load.
    bool canceled = false;
    // Declared after the flag, so it is destroyed first and its handler cannot outlive the
    // variable it captures by reference.
    NestedProgress nested(progress);
    nested.signalTaskChanged.connect([&canceled](const Progress::Task *task) {
        if (canceled || !task)
            return;
        if (task->wasCanceled())
            canceled = true;
    });

    // Comes before the load, so it is also sent for a load that then fails or is cancelled.
    slot.announceLoading(descriptor);
    auto loaded = DataSet::load(descriptor, &nested, readAhead);
    if (!loaded)
        return Utils::makeUnexpected(std::move(loaded).error());
    std::unique_ptr<DataSet> dataSet = std::move(*loaded);
    // Tested before the null check, so that a cancelled load without a dataset is not reported as
    // a missing file. A dataset that was finished all the same is dropped here.
    if (canceled)
        return Utils::makeUnexpected(Project::LoadInterrupted);
    if (!dataSet)
        return Utils::makeUnexpected(notLoadedMessage(project, descriptor));
    if (!project.isDatasetCompatible(descriptor.imageMetadata())) {
        dataSet.reset();
        return Utils::makeUnexpected(incompatibleMessage(descriptor));
    }

    // The slot owns the dataset from here on; the caller gets a plain pointer that is not null.
    return &slot.installLoaded(std::move(dataSet));
}

Utils::Expected<void, Error> ProjectDataSetLoading::switchDataSet(Project &project,
                                                                  DataDescriptor &descriptor,
                                                                  Progress *progress,
                                                                  DataSetFiles *readAhead)
{
    // Save failures reach the user through the failure callback; the switch goes on. A
    // server's uploads go from a worker while the caller's progress window draws.
    if (DataSet *current = project.currentDataSet())
        static_cast<void>(saveThroughStorageRequests(*current, progress));
    // The pointer to the previous dataset must not be used past this call.
    auto loaded = project.loadDataSet(descriptor, progress, readAhead);
    if (loaded)
        return {};
    if (loaded.error() == Project::LoadInterrupted)
        return makeError(Error::Code::Cancelled, loaded.error());
    return makeError(Error::Code::Failed, std::move(loaded).error());
}

}  // namespace Quarvex
