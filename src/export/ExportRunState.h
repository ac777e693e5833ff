#pragma once

#include "dataset/GeometricAnnotation.h"
#include "export/DataList.h"
#include "export/DataSplit.h"
#include "export/ExportOptions.h"
#include "export/ExportRun.h"

#include <Quarvex/Core/Progress.h>

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class SharedImageSet;

/// The steps of one export run shared by its translation units; not for use elsewhere.
namespace Export::detail {

using AnnotationFrames = std::vector<std::vector<GeometricAnnotation>>;

/// The labels of one exported item: a label image, annotations written as coordinates, or none.
struct Label
{
    std::unique_ptr<SharedImageSet> labelMap;
    std::optional<AnnotationFrames> annotations;
    /// Made from the dataset's tags: never remapped, resampled or cropped.
    bool fromTags = false;
};

struct Item
{
    std::unique_ptr<SharedImageSet> image;
    Label label;
};

/// What preparing one dataset gave.
struct Prepared
{
    enum class Outcome { Items, Skip, Stop };
    Outcome outcome = Outcome::Skip;
    std::vector<Item> items;
    /// One number per item frame (1-based frame of the dataset); empty for single frames.
    std::vector<int32_t> frameNumbers;
};

/// The state of one run (local to exportData).
/// The file names a run has given out.
struct ExportNames
{
    QHash<QString, int> useCount;  // base name -> how often it was asked for
    QSet<QString> stems;           // every file stem written, of images, label maps, annotations
};

struct RunState
{
    RunState(const Project &project, const ExportOptions &options, Progress *progress,
             ExportResult &result);

    /// Sets the task to step 5·dataset + phase; false when the user cancelled (recorded).
    bool reportProgress(int dataset, int phase);
    QString outputPath(const QString &fileName) const;
    /// Hands a complete record to the data lists of every split it belongs to.
    void addRecord(const DataDescriptor &descriptor, DataListElement record);

    const Project &project;
    const ExportOptions &options;
    Progress *progress;
    ExportResult &result;
    std::unique_ptr<Progress::Task> task;
    int datasetCount = 0;

    ExportType type = NoExportType;
    int layerIndex = 0;
    std::vector<uint16_t> sourceValues, targetValues;
    bool remapNeeded = false;
    bool replaceValuesInLabelMaps = false;
    std::map<QString, int> annotationValueMap;
    bool shiftScaleEffective = false;

    DataListColumns columns;
    std::optional<DataSplits> splits;
    std::vector<DataListElement> rows;
    std::vector<std::vector<DataListElement>> trainingRows, validationRows;
    ExportNames names;
    int exportIndex = 0;
    int bothSetsCount = 0;
};

/// Loads and transforms one dataset into its items (preparation step by step).
Prepared prepareDataset(RunState &run, const DataDescriptor &descriptor, int position);
/// Writes the items under the dataset's file names and records them.
void writeItems(RunState &run, const DataDescriptor &descriptor, int position, Prepared &prepared);
/// A file-name stem for a dataset of `items` items that stays inside the folder and whose files
/// differ from every file written before in the run.
QString uniqueBaseName(ExportNames &names, QString name, size_t items);
/// Runs the user's pre-processing script in the embedded interpreter: the file at `scriptPath`
/// runs afresh and its process(input, labels) (process(input) without a label map) gets copies
/// of the image and labels and returns the new pair, which replaces them. The error text (the
/// interpreter's report, a result that is no pair of image sets, labels that do not fit the
/// image, "Python support is not available." without an interpreter), or empty; on error image
/// and labels stay as they were. Once `canceled` (asked on another thread) holds, a running
/// script is interrupted and the step fails.
QString runPreProcessingScript(const ExportOptions &options, std::unique_ptr<SharedImageSet> &image,
                               Label &label, const std::function<bool()> &canceled = {});

}  // namespace Export::detail
}  // namespace Quarvex
