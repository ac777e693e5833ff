/*
 * Holds the state and decisions of a page that compares the results of experiments with label
 * maps. Choosing an experiment fills the row model, builds the summary text and may start
 * rescoring in the background, whose end refreshes rows and summary again. Signals of the project
 * and its experiments make it let go of the current experiment or dataset before that object is
 * removed. Questions, errors and background work go through the prompts object, so this code needs
 * no widgets. Promoting results to label maps treats a label map and its thumbnail as one unit of
 * copying.
 */
#include "experiments/ExperimentsPageLogic.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

namespace Quarvex {

namespace {

const QString kTitle = QStringLiteral("Experiments");

// One file to copy. It is also what copyTogether() returns on failure, so that the caller can name
// both paths in its message.
struct FileCopy
{
    QString source;
    QString target;
};

/// Copies the regular files of `copies` over their targets so that either every target gets
/// its new bytes or none changes: all sources are first copied into temporary files beside the
/// targets, and only then renamed over them; a target replaced before a rename that fails gets
/// its earlier bytes back. The copy that failed, or nothing.
std::optional<FileCopy> copyTogether(const std::vector<FileCopy> &copies)
{
    // Qt holds paths as UTF-16; AtomicFile and std::filesystem are given the bytes of the local
    // file name encoding instead.
    const auto local = [](const QString &path) { return QFile::encodeName(path).toStdString(); };
    // Holds the written but not yet renamed files, in the order of `copies`: files[i] belongs to
    // copies[i].
    std::vector<std::unique_ptr<AtomicFile>> files;
    for (const FileCopy &copy : copies) {
        QFile in(copy.source);
        // isFile() turns away folders as well as missing sources. Returning here leaves the
        // targets alone, because nothing has been renamed yet.
        if (!QFileInfo(copy.source).isFile() || !in.open(QIODevice::ReadOnly))
            return copy;
        // A dataset that had no label map so far may lack the folder too.
        QDir().mkpath(QFileInfo(copy.target).absolutePath());
        auto out = std::make_unique<AtomicFile>(local(copy.target));
        if (!out->open())
            return copy;
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        // read() gives the number of bytes, 0 at the end and -1 on an error, so the error check
        // must come before the cast to an unsigned size. A file of 2.5 MiB takes two full chunks
        // of 1 MiB, one of half that size, and a last read of 0.
        for (qint64 n = 0; (n = in.read(chunk.data(), chunk.size())) != 0;)
            if (n < 0 || !out->write(chunk.constData(), std::size_t(n)))
                return copy;
        files.push_back(std::move(out));
    }
    // Only the renames are left. The earlier bytes of each target are kept under a second name
    // (a hidden temporary that the project's clean-up knows) until all renames succeeded.
    std::vector<std::string> backups(copies.size());
    // An empty name stands for a target that has no backup, either because it did not exist or
    // because its backup has been moved back. Errors are ignored, as a leftover backup does not
    // affect the result of the copy.
    const auto dropBackups = [&] {
        std::error_code ignored;
        for (const std::string &backup : backups)
            if (!backup.empty())
                std::filesystem::remove(backup, ignored);
    };
    // Every backup is made before the first rename, so a failure in this loop can still return
    // with all targets as they were.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::filesystem::path target = local(copies[i].target);
        std::error_code error;
        if (!std::filesystem::exists(target, error))
            continue;
        // The name is a dot, the target's file name, 48 random bits as 12 hex digits padded with
        // zeros, and ".tmp". A target "a.nii" with the random value 0xabc gives
        // ".a.nii.000000000abc.tmp". It lies in the target's own folder, so hard link and rename
        // stay on one file system.
        const std::filesystem::path backup
            = target.parent_path()
              / ("." + target.filename().string() + "."
                 + QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 16)
                       .rightJustified(12, QLatin1Char('0'))
                       .toStdString()
                 + ".tmp");
        // A hard link costs no copying: a rename over the target replaces the name, while the link
        // still leads to the earlier bytes. File systems without hard links get a real copy, and
        // `error` then tells how that went.
        std::filesystem::create_hard_link(target, backup, error);
        if (error)
            std::filesystem::copy_file(target, backup, error);
        if (error) {
            dropBackups();
            return copies[i];
        }
        backups[i] = backup.string();
    }
    // commit() puts the finished file in the target's place. If number i fails, the targets before
    // it already have new bytes and must be put back.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i]->commit())
            continue;
        // Goes over the replaced targets only. One without a backup did not exist before and is
        // removed; the others get their backup renamed over the new file.
        for (std::size_t j = 0; j < i; ++j) {
            std::error_code ignored;
            if (backups[j].empty())
                std::filesystem::remove(local(copies[j].target), ignored);
            else if (std::filesystem::rename(backups[j], local(copies[j].target), ignored);
                     !ignored)
                backups[j].clear();
        }
        dropBackups();
        return copies[i];
    }
    // All targets have their new bytes, so the earlier ones are no longer needed.
    dropBackups();
    return std::nullopt;
}

// Formats a share between 0 and 1: 0.8734 becomes "87.34%". NaN is how refreshSummary() says that
// there is no value.
QString percent(double value)
{
    return std::isnan(value) ? QStringLiteral("N/A")
                             : QString::number(100.0 * value, 'f', 2) + QLatin1Char('%');
}

}  // namespace

// The sort model is built on m_model, which works because the header declares m_model first. The
// connections belong to this object as receiver and pass no ownership.
ExperimentsPageLogic::ExperimentsPageLogic(Project &project, const ProjectSortFilter &sortFilter,
                                           ThumbnailLoader *thumbnails,
                                           ExperimentsPagePrompts &prompts)
    : m_project(project)
    , m_sortFilter(sortFilter)
    , m_thumbnails(thumbnails)
    , m_prompts(prompts)
    , m_sortModel(m_model)
{
    // Comes before the deletion, while the pointer can still be compared and the listeners can
    // still let go of the dataset.
    m_project.signalBeforeDescriptorDeleted.connect(this, [this](const DataDescriptor *descriptor) {
        if (descriptor == m_descriptor)
            changeCurrentDescriptor(nullptr);
    });
    // The rows are read again after the deletion, since the experiment's results may have changed
    // with the datasets.
    m_project.signalDescriptorsDeleted.connect(this, [this] {
        m_model.refresh();
        signalRowsChanged();
    });
    // A changed dataset may sort elsewhere or pass the filters differently, so order and filtering
    // are worked out again.
    m_project.signalDescriptorModified.connect(
        this, [this](DataDescriptor *) { m_sortModel.invalidate(); });
    // m_layer is an index into the project's layers and may point to another layer after the
    // change, so the experiment is dropped beforehand.
    m_project.signalBeforeLayersChange.connect(this, [this] { changeCurrentExperiment(nullptr); });
    experiments().experimentAboutToBeRemoved.connect(
        this, [this](const Experiments::Experiment *experiment) {
            if (experiment == m_experiment)
                changeCurrentExperiment(nullptr);
        });
}

ExperimentsPageLogic::~ExperimentsPageLogic() = default;

Experiments &ExperimentsPageLogic::experiments() const
{
    return m_project.experiments();
}

void ExperimentsPageLogic::changeCurrentExperiment(Experiments::Experiment *experiment)
{
    if (experiment == m_experiment)
        return;
    // State, rows and summary are emptied before the signals go out, so a listener that asks
    // during signalDescriptorChanged already finds no experiment.
    if (!experiment) {
        m_experiment = nullptr;
        m_layer = 0;
        m_model.setExperiment(nullptr, 0);
        m_summary.clear();
        changeCurrentDescriptor(nullptr);
        signalExperimentChanged();
        return;
    }
    // Without a layer there is nothing to compare with; the experiment shown so far stays.
    const std::optional<std::size_t> layer = experiments().layerIndexOfExperiment(experiment);
    if (!layer)
        return;
    // A result without a score is stale only when its dataset has a label map to score it
    // against now; one without ground truth stays unscored.
    const bool stale
        = std::any_of(experiment->results.begin(), experiment->results.end(), [&](const Result &r) {
              return ExperimentResultsModel::isOutdated(r, *layer)
                     || (r.accuracy < 0.0 && r.descriptor->pixelwise(*layer)->hasData());
          });
    m_experiment = experiment;
    m_layer = *layer;
    m_model.setExperiment(experiment, *layer);
    // Stale scores are not summed up: the summary reads N/A until they are recomputed, and stays
    // so when the user declines or the project is read-only.
    refreshSummary(!stale);
    if (stale && !m_project.isReadOnly()
        && m_prompts.askYesNo(kTitle,
                              QStringLiteral("The ground truth of some datasets has been updated "
                                             "since this experiment, do you want to recompute "
                                             "their accuracy score?"))) {
        // The label maps are read and scored off the GUI thread; the scores are set after.
        auto job = std::make_shared<Experiments::ScoreJob>(experiments().scoreJob(experiment));
        // Shared by both callbacks: the worker fills the list, and the GUI thread applies it
        // afterwards.
        auto updates = std::make_shared<std::vector<Experiments::ScoreUpdate>>();
        m_prompts.runInBackground(
            kTitle,
            [job, updates] {
                bool complete = true;
                *updates = Experiments::scoreUpdates(*job, complete);
            },
            [this, experiment, updates] {
                // The scores go to the experiment they were computed for, even if the user has
                // chosen another one meanwhile; just the refresh below is limited to the
                // experiment still shown.
                experiments().applyScoreUpdates(experiment, *updates);
                if (m_experiment != experiment)
                    return;
                m_model.refresh();
                refreshSummary(true);
                signalExperimentChanged();
            });
    }
    // The current dataset is kept across experiments so that their results can be compared, unless
    // the new rows do not contain it.
    if (m_descriptor && !m_sortModel.indexOf(m_descriptor))
        changeCurrentDescriptor(nullptr);
    signalExperimentChanged();
}

void ExperimentsPageLogic::changeCurrentDescriptor(DataDescriptor *descriptor)
{
    if (descriptor == m_descriptor)
        return;
    m_descriptor = descriptor;
    signalDescriptorChanged();
}

// Builds the summary text from the accuracies. With `scoresKnown` false, or without an experiment,
// both values stay NaN and read "N/A".
void ExperimentsPageLogic::refreshSummary(bool scoresKnown)
{
    double average = std::numeric_limits<double>::quiet_NaN();
    double median = average;
    std::size_t scored = 0;
    if (scoresKnown && m_experiment) {
        // Results that could not be scored do not take part.
        std::vector<double> scores;
        for (const Result &result : m_experiment->results)
            if (result.accuracy >= 0.0)
                scores.push_back(result.accuracy);
        std::sort(scores.begin(), scores.end());
        // With no scored result (none yet, or a run cancelled before its first) both read N/A.
        if (!scores.empty()) {
            double sum = 0.0;
            for (double score : scores)
                sum += score;
            average = sum / double(scores.size());
            // With an even count this is the upper of the two middle scores: for 0.5, 0.7, 0.8 and
            // 0.9, index 4 / 2 = 2 gives 0.8.
            median = scores[scores.size() / 2];
        }
        scored = scores.size();
    }
    m_summary = QStringLiteral("Average: %1 / Median: %2").arg(percent(average), percent(median));
    // Average and median are taken over the scored results only: the summary says how many.
    if (scoresKnown && m_experiment && scored < m_experiment->results.size())
        m_summary += QStringLiteral(" (%1 of %2 results scored)")
                         .arg(scored)
                         .arg(m_experiment->results.size());
}

QString ExperimentsPageLogic::countText() const
{
    return QStringLiteral("%1 / %2 datasets")
        .arg(m_sortModel.rowCount())
        .arg(m_project.descriptors().size());
}

// The order matters to the file dialog, where the first filter leads. The preference moves Python
// to the front, but has no effect when Python is not available.
QStringList ExperimentsPageLogic::scriptFilters(bool pythonAvailable) const
{
    const QString python = QStringLiteral("Python script (*.py)");
    const QString workspace = QStringLiteral("Quarvex Workspace (*.qws)");
    const QString model = QStringLiteral("Quarvex ML Model (*.configtxt *.yaml)");
    if (!pythonAvailable)
        return {workspace, model};
    if (m_preferPython)
        return {python, workspace, model};
    return {workspace, python, model};
}

std::optional<std::vector<DataDescriptor *>> ExperimentsPageLogic::datasetsToRun()
{
    const std::vector<DataDescriptor *> &listed = m_sortFilter.sortedFiltered();
    std::vector<DataDescriptor *> all;
    for (const auto &descriptor : m_project.descriptors())
        all.push_back(descriptor.get());
    // The list is a filtered view of the project's datasets, so equal sizes mean that nothing is
    // filtered out. The list is returned rather than `all`, which keeps the page's sort order for
    // the run.
    if (listed.size() == all.size())
        return listed;
    switch (m_prompts.askRunScope(
        kTitle, QStringLiteral("A filter is curently active on the database. Do you want to run "
                               "the experiment on all datasets, or only the current selection?"))) {
    case ExperimentsPagePrompts::RunScope::All:
        return all;
    case ExperimentsPagePrompts::RunScope::Selection:
        return listed;
    case ExperimentsPagePrompts::RunScope::Cancel:
        break;
    }
    return std::nullopt;
}

// Handles each dataset by itself: one that fails is reported and skipped, and the rest still go
// on. The record is touched after both of its files have been copied.
void ExperimentsPageLogic::useResultsAsLabels(const std::vector<Result *> &results)
{
    if (results.empty() || !m_experiment)
        return;
    const QString title = QStringLiteral("Use Result as Label");
    if (!m_prompts.askYesNo(title, QStringLiteral("The existing labels will be overwritten. Are "
                                                  "you sure you want to proceed?")))
        return;
    // The loaded dataset would write its own label map back over the new ones.
    m_project.unloadCurrentDataSet(nullptr);
    for (Result *result : results) {
        DataDescriptor &descriptor = *result->descriptor;
        DataDescriptor::PixelwiseData &record = *descriptor.pixelwise(m_layer);
        const std::vector<FileCopy> copies{
            {experiments().experimentResultPath(*m_experiment, descriptor), record.dataPath()},
            {experiments().experimentResultThumbnailPath(*m_experiment, descriptor),
             record.thumbnailPath()}};
        if (const std::optional<FileCopy> failed = copyTogether(copies)) {
            m_prompts.showError(title, "Could not copy labels from " + failed->source
                                           + " to : " + failed->target);
            continue;
        }
        for (const FileCopy &copy : copies)
            QVX_LOG_INFO("", "Copied file from {} to : {}", copy.source.toStdString(),
                         copy.target.toStdString());
        // The label map is now a copy of this very result, so the two agree fully without scoring.
        result->accuracy = 1.0;
        // The file behind the path has new content, so the cached picture must go or the old
        // labels would still be drawn.
        if (m_thumbnails)
            m_thumbnails->removeThumbnail(record.thumbnailPath(), descriptor.identifier());
        record.fileTimestamp() += 1;
        // The dataset may have had no label map until now. changeCurrentExperiment() asks this
        // flag when it decides whether an unscored result can be scored.
        record.setHasData(true);
    }
    m_model.refresh();
    signalRowsChanged();
}

// The view compares these texts with constants of its own to pick the label map, so both places
// must be changed together.
QStringList ExperimentsPageLogic::visualizationItems(bool hasGroundTruth)
{
    QStringList items{QStringLiteral("Experiment result")};
    if (hasGroundTruth)
        items << QStringLiteral("Ground truth") << QStringLiteral("Difference");
    return items;
}

std::unique_ptr<SharedImageSet>
ExperimentsPageLogic::makeDifferenceMap(const SharedImageSet &image, const SharedImageSet &result,
                                        const SharedImageSet &groundTruth)
{
    // Frames are paired by index, which needs equal counts; the loop then checks the number of
    // elements in every frame.
    if (result.size() != image.size() || groundTruth.size() != image.size())
        return nullptr;
    auto difference = Seg::createCompatibleLabelMap(image);
    for (int frame = 0; frame < image.size(); ++frame) {
        // as<uint8_t>() gives null for another pixel type, so maps that are not 8-bit end in a
        // null result as well.
        auto *out = difference->get(frame)->mem()->as<uint8_t>();
        const auto *r = result.mem(frame)->as<uint8_t>();
        const auto *g = groundTruth.mem(frame)->as<uint8_t>();
        if (!out || !r || !g || r->elements() != out->elements()
            || g->elements() != out->elements())
            return nullptr;
        const uint8_t *a = r->pointer();
        const uint8_t *b = g->pointer();
        uint8_t *d = out->pointer();
        // For values (result, truth): (0, 0) gives 0, (3, 3) gives 2, and (3, 0), (0, 3) and (3,
        // 1) give 1. Two different labels count as disagreement just like a missing one.
        for (std::size_t i = 0; i < out->elements(); ++i)
            d[i] = a[i] == 0 && b[i] == 0 ? 0 : (a[i] != 0 && a[i] == b[i] ? 2 : 1);
        // The pixels were written through a raw pointer, so the image has to be told that its
        // memory changed.
        difference->get(frame)->setDirtyMem();
    }
    auto *labels = difference->components().getOrCreate<LabelDataComponent>(difference.get());
    labels->setLabelConfig(1, {"Disagreement", Eigen::Vector4d(0.9, 0.2, 0.2, 1.0)});
    labels->setLabelConfig(2, {"Agreement", Eigen::Vector4d(0.2, 0.8, 0.3, 1.0)});
    return difference;
}

// Null properties leave the preference as it is; a missing entry sets it to the default.
void ExperimentsPageLogic::configure(const Properties *properties)
{
    if (properties)
        m_preferPython
            = properties->param<bool>("preferPythonOverWorkspaces", kPreferPythonByDefault);
}

void ExperimentsPageLogic::configuration(Properties *properties) const
{
    if (properties)
        properties->setParam("preferPythonOverWorkspaces", m_preferPython);
}

void ExperimentsPageLogic::defaultConfiguration(Properties *properties)
{
    if (properties)
        properties->setParam("preferPythonOverWorkspaces", kPreferPythonByDefault);
}

}  // namespace Quarvex
