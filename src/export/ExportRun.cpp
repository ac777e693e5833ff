/*
 * Runs one export, from checking the options to writing the data lists. exportData() refuses
 * unusable options before it touches the folder, saves the options, resolves the datasets and
 * fills a RunState with everything derived from them. That state is shared by the per-dataset
 * steps, so its value tables, splits and columns must be complete before the loop starts. Records
 * passed to addRecord() collect in memory and are written as lists at the end, also after a
 * cancelled loop, so that datasets already exported stay listed.
 */
#include "export/ExportRun.h"

#include "dataset/DataDescriptor.h"
#include "export/DatasetSelection.h"
#include "export/ExportRunState.h"
#include "io/AtomicWrite.h"
#include "io/ImageFormats.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/ImageDescriptor.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace Quarvex::Export {

namespace detail {

RunState::RunState(const Project &project, const ExportOptions &options, Progress *progress,
                   ExportResult &result)
    : project(project)
    , options(options)
    , progress(progress)
    , result(result)
{
}

// Each dataset takes five steps: phase 3 of dataset index 2 out of 10 is step 13 of 50, so phases
// must stay below 5. Without a progress task nothing can be cancelled. A false return means the
// caller must stop; the result is already marked.
bool RunState::reportProgress(int dataset, int phase)
{
    if (!task)
        return true;
    task->setSteps(5 * dataset + phase, 5 * datasetCount);
    if (task->wasCanceled()) {
        result.canceled = true;
        return false;
    }
    return true;
}

QString RunState::outputPath(const QString &fileName) const
{
    return options.outputFolder + QLatin1Char('/') + fileName;
}

void RunState::addRecord(const DataDescriptor &descriptor, DataListElement record)
{
    if (!splits) {
        rows.push_back(std::move(record));
        return;
    }
    // One record may belong to several splits, so it is copied into each list. Membership goes by
    // descriptor address, and the row vectors must already have one entry per split.
    for (size_t k = 0; k < splits->trainingSets.size(); ++k) {
        const bool training = splits->trainingSets[k].count(&descriptor) > 0;
        const bool validation = splits->validationSets[k].count(&descriptor) > 0;
        if (training)
            trainingRows[k].push_back(record);
        if (validation)
            validationRows[k].push_back(record);
        // Counted for the first split only, because the exported count is taken from that split
        // alone.
        if (k == 0 && training && validation)
            ++bothSetsCount;
    }
}

}  // namespace detail

namespace {

using detail::RunState;

/// The folder exists and takes a new file.
bool isWritableFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    // Creating a real file shows whether the folder takes one, which permission flags do not
    // always tell. The probe deletes itself when it goes out of scope.
    QTemporaryFile probe(folder + QStringLiteral("/XXXXXXX"));
    return probe.open();
}

// Fills two parallel lists in which entry i of the source becomes entry i of the target. The layer
// index is used unchecked, so exportData() must have tested it. For a tags export both lists stay
// empty and no remapping follows.
void buildValueTables(RunState &run)
{
    const auto &encoding = run.options.labelEncoding;
    if (run.type == LabelMapLayer) {
        for (const auto &label : run.project.pixelwise(size_t(run.layerIndex))->types())
            run.sourceValues.push_back(label.value);
        for (uint8_t value : encoding.pixelwise[size_t(run.layerIndex)].values)
            run.targetValues.push_back(value);
    } else if (run.type == AnnotationLayer) {
        const auto &types = run.project.geometricAnnotations(size_t(run.layerIndex))->types();
        const auto &values = encoding.geometricAnnotations[size_t(run.layerIndex)].values;
        for (size_t t = 0; t < types.size(); ++t) {
            // Annotation types have no stored label value, so their position counts from 1. Types
            // A, B, C with values 5, 0, 7 give sources 1, 2, 3 and targets 5, 0, 7; the name map
            // gets only A and C, as a value of 0 leaves a type out.
            run.sourceValues.push_back(uint16_t(t + 1));
            if (t < values.size()) {
                run.targetValues.push_back(values[t]);
                if (values[t] != 0)
                    run.annotationValueMap[types[t].name] = values[t];
            }
        }
    }
    // Sources 1, 2 with targets 1, 2 need no remapping; targets 2, 1 or a list of another length
    // do.
    run.remapNeeded = run.sourceValues.size() != run.targetValues.size()
                      || (!run.sourceValues.empty() && run.sourceValues != run.targetValues);
    using Mode = ExportOptions::LabelEncodingOptions::GeometricAnnotationsEncodingOptions::Mode;
    const bool annotationLabelMap
        = run.type == AnnotationLayer
          && (encoding.geometricAnnotations[size_t(run.layerIndex)].mode
                  == Mode::LandmarksAsLabelMap
              || encoding.geometricAnnotations[size_t(run.layerIndex)].mode
                     == Mode::BoundingBoxesAsLabelMap);
    // Label-map layers are rewritten only when a value changes, annotation label maps even when
    // the values are equal.
    run.replaceValuesInLabelMaps
        = (run.remapNeeded && run.type == LabelMapLayer) || annotationLabelMap;
}

// The switch alone is not enough: at least one dataset must have a scale or shift that changes
// values and a pixel type other than float. A short image with scale 2 counts, the same image as
// float does not.
bool shiftScaleEffective(const ExportOptions &options,
                         const std::vector<DataDescriptor *> &datasets)
{
    if (!options.applyShiftScale || options.exportLabelmapOnly)
        return false;
    for (const DataDescriptor *d : datasets) {
        const ImageMetadata &m = d->imageMetadata();
        if ((m.scale != 1.0 || m.shift != 0.0) && m.type != int(PixelType::Float))
            return true;
    }
    return false;
}

/// Whether the dataset is in the training or validation set of some split (a tag split leaves
/// out the datasets that match neither filter).
bool inSomeSplit(const DataSplits &splits, const DataDescriptor &dataset)
{
    for (size_t k = 0; k < splits.trainingSets.size(); ++k) {
        if (splits.trainingSets[k].count(&dataset) || splits.validationSets[k].count(&dataset))
            return true;
    }
    return false;
}

/// Writes the lists of the run; false (logged) when one could not be written.
bool writeDataLists(RunState &run)
{
    bool written = true;
    // A failed list is logged and remembered but does not keep the remaining lists from being
    // written.
    const auto write = [&](const std::vector<DataListElement> &rows, const QString &name) {
        const auto outcome = writeDataList(rows, run.columns, run.outputPath(name));
        if (!outcome) {
            QVX_LOG_ERROR("", "{}", outcome.error().message);
            written = false;
        }
    };
    if (!run.splits) {
        run.result.exportedCount = int32_t(run.rows.size());
        write(run.rows, QStringLiteral("data_list.txt"));
        return written;
    }
    for (size_t k = 0; k < run.trainingRows.size(); ++k) {
        // Later splits distribute the same datasets again and would count them twice. With 3
        // training and 2 validation rows of which one record is in both, the count is 3 + 2 - 1 =
        // 4.
        if (k == 0)
            run.result.exportedCount
                = int32_t(run.trainingRows[0].size() + run.validationRows[0].size())
                  - run.bothSetsCount;
        // File numbers start at 1: split 0 goes to data_list_training_1.txt.
        write(run.trainingRows[k], QStringLiteral("data_list_training_%1.txt").arg(k + 1));
        write(run.validationRows[k], QStringLiteral("data_list_validation_%1.txt").arg(k + 1));
    }
    return written;
}

}  // namespace

ExportResult exportData(const Project &project, const ProjectSortFilter *sortFilter,
                        const ExportOptions &options, Progress *progress)
{
    ExportResult result;
    if (!options.isValid()) {
        QVX_LOG_ERROR("", "No output format is chosen for the export");
        return result;
    }
    if (!options.areTagFiltersValid(project) || !options.areLayersValid(project)) {
        QVX_LOG_ERROR("", "The export options no longer fit the project's tags or layers");
        return result;
    }
    const auto &active = options.labelEncoding.activeExportType;
    // The layer is later looked up by this index without another check, so an index out of range
    // ends the run here, before anything is written.
    if ((active.type == LabelMapLayer && size_t(active.index) >= project.pixelwiseLayers().size())
        || (active.type == AnnotationLayer
            && size_t(active.index) >= project.geometricAnnotationLayers().size())
        || active.index < 0)
        return result;
    if (!isWritableFolder(options.outputFolder)) {
        QVX_LOG_ERROR("", "The output folder {} does not exist or cannot be written",
                      options.outputFolder.toStdString());
        return result;
    }
    // From here on success holds until a step clears it. Cancelling through reportProgress() sets
    // only the canceled flag, so callers have to look at both.
    result.success = true;

    RunState run(project, options, progress, result);
    Properties written;
    options.configuration(&written);
    // Failing to save the options ends the run, while a failed script copy below is only a
    // warning.
    if (!IO::atomicWrite(run.outputPath(QStringLiteral("export_options.xml")), written)) {
        QVX_LOG_ERROR("", "Could not write {}",
                      run.outputPath(QStringLiteral("export_options.xml")).toStdString());
        result.success = false;
        return result;
    }
    // A script copy left by an earlier export would not match what this export ran.
    if (options.runScript
        && !IO::atomicCopy(options.scriptPath, run.outputPath(QStringLiteral("export_script.py"))))
        QVX_LOG_WARN("", "Could not copy the script {} into the export folder",
                     options.scriptPath.toStdString());

    run.type = options.labelEncoding.activeExportType.type;
    run.layerIndex = options.labelEncoding.activeExportType.index;
    const std::vector<DataDescriptor *> datasets
        = getDatasetsToBeExported(project, sortFilter, options.filtering, run.type, run.layerIndex);
    // This needs the resolved datasets, so a refusal here leaves the options file already in the
    // folder.
    if (!options.isImageFormatCompatible(datasets)) {
        QVX_LOG_ERROR("", "The format {} cannot store the images of every chosen dataset",
                      options.imageFormat->name.toStdString());
        result.success = false;
        return result;
    }
    if (options.splitDatasets) {
        run.splits = splitDataTrainingValidation(datasets, project.tagSystem().tagTypes(),
                                                 options.splitting);
        // addRecord() indexes these by split and does not grow them, so they are sized before the
        // first record arrives.
        run.trainingRows.resize(run.splits->trainingSets.size());
        run.validationRows.resize(run.splits->trainingSets.size());
    }
    // Reads run.type and run.layerIndex, which therefore have to be set first.
    buildValueTables(run);
    run.shiftScaleEffective = shiftScaleEffective(options, datasets);
    run.columns.tagTypes = project.tagSystem().tagTypes();
    run.columns.hasLicenses = project.datasetLicenseSystem().hasLicenses();
    run.columns.frameNumber = options.splitMultiImages;
    run.datasetCount = int(datasets.size());
    if (progress)
        run.task = progress->addTask(5, "Computing...");

    for (int i = 0; i < int(datasets.size()); ++i) {
        if (!run.reportProgress(i, 0))
            break;
        if (run.splits && !inSomeSplit(*run.splits, *datasets[size_t(i)])) {
            // Its records would go into no data list: files that no list names are not written.
            QVX_LOG_INFO("", "Dataset {} is in neither the training nor the validation set",
                         datasets[size_t(i)]->name().toStdString());
            continue;
        }
        detail::Prepared prepared = detail::prepareDataset(run, *datasets[size_t(i)], i);
        // A script error ends the run at once and no data list is written.
        if (!result.scriptError.isEmpty())
            return result;
        // Stop leaves the loop but still writes the lists for the datasets done so far; Skip drops
        // just this dataset.
        if (prepared.outcome == detail::Prepared::Outcome::Stop)
            break;
        if (prepared.outcome == detail::Prepared::Outcome::Skip)
            continue;
        detail::writeItems(run, *datasets[size_t(i)], i, prepared);
        // Advances only for datasets that were written. If the second of three is skipped, the
        // third has i = 2 but just one increment before it, so the numbering has no gap.
        ++run.exportIndex;
    }
    if (!writeDataLists(run))
        result.success = false;
    return result;
}

}  // namespace Quarvex::Export
