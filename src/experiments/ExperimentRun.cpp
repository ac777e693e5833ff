/*
 * Runs one algorithm over a list of datasets and adds the outcome to a local project as an
 * experiment. The calls go prepare(), processDatasets(), complete(), as runExperiment does.
 * Results and thumbnails are first written to a temporary folder of the run and moved into the
 * project's folders by complete(), which registers the experiment only after the move. The first
 * failing dataset ends the loop and is remembered in m_failure, which makes complete() discard the
 * whole run. A cancel instead keeps the datasets finished before it.
 */
#include "experiments/ExperimentRun.h"

#include "common/AccuracyScore.h"
#include "common/QFormat.h"
#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/IdentifierCheck.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <stdexcept>

namespace Quarvex {

namespace {

constexpr int kResultThumbnailSize = 200;

Utils::Unexpected<Error> failure(const QString &message, Error::Code code = Error::Code::Failed)
{
    return makeError(code, message.toStdString());
}

/// Adds the milliseconds since `start` to `total` and restarts the clock.
void lap(std::chrono::steady_clock::time_point &start, double &total)
{
    // One reading ends this stage and starts the next, so no time is lost between the stage
    // totals.
    const auto now = std::chrono::steady_clock::now();
    total += std::chrono::duration<double, std::milli>(now - start).count();
    start = now;
}

/// What a run says of an algorithm that gave no label map.
std::string noResultMessage(ExperimentAlgorithmKind kind)
{
    switch (kind) {
    case ExperimentAlgorithmKind::Workspace:
        return "Error during execution of workspace";
    case ExperimentAlgorithmKind::Model:
        return "Error during execution of experiment";
    // Scripts share the general message below, which also serves a value outside the enumerators.
    case ExperimentAlgorithmKind::PythonScript:
        break;
    }
    return "The algorithm produced no label map.";
}

/// How messages name a dataset: its name and where its image comes from.
QString describe(const DataDescriptor &descriptor)
{
    return descriptor.name() + " ("
           + QString::fromStdString(descriptor.absoluteDataSourcePath().toLocalFile()) + ")";
}

}  // namespace

// Replaces character by character, so the length stays the same: "T1/T2?" becomes "T1_T2_" and
// ".." becomes "__". An empty name stays empty. Different names can come out alike, which is why
// uniqueName has to run on the result.
QString ExperimentRun::safeName(QString name)
{
    for (QChar c : QStringLiteral("<>:\"/\\|?*"))
        name.replace(c, QLatin1Char('_'));
    // The null character is not part of the list above, so it gets a replacement of its own.
    name.replace(QChar(0), QLatin1Char('_'));
    // "." and ".." name no folder of their own.
    if (!name.isEmpty() && !Utils::isSafeIdentifier(name))
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return name;
}

QString ExperimentRun::uniqueName(QString name, const Experiments &experiments)
{
    static const QRegularExpression numbered(QStringLiteral("_(\\d+)$"));
    // A new name may equal one already passed in the list, so passes repeat until one changes
    // nothing. With experiments "net_2" and "net" in that order, "net" becomes "net_2" at the end
    // of the first pass and "net_3" in the second; the third finds no clash.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &experiment : experiments.experiments()) {
            if (experiment->name != name)
                continue;
            const QRegularExpressionMatch match = numbered.match(name);
            // A trailing number is counted up rather than extended: "run_9" becomes "run_10", not
            // "run_9_2". Leading zeros are dropped, so "run_007" becomes "run_8".
            if (match.hasMatch())
                name = name.left(match.capturedStart()) + "_"
                       + QString::number(match.captured(1).toULongLong() + 1);
            else
                name += QStringLiteral("_2");
            changed = true;
        }
    }
    return name;
}

ExperimentRun::ExperimentRun(Project &project, Request request, AlgorithmFactory factory)
    : m_project(project)
    , m_request(std::move(request))
    , m_factory(std::move(factory))
    , m_experiment(std::make_unique<Experiments::Experiment>())
{
}

ExperimentRun::~ExperimentRun()
{
    // Cleans up a run that was abandoned, including one that prepare() gives up halfway. After a
    // failed complete() the folder path is already empty and the call does nothing.
    if (!m_completed)
        removeTemporaryFolder();
}

Utils::Expected<std::unique_ptr<ExperimentRun>, Error>
ExperimentRun::prepare(Project &project, Request request, AlgorithmFactory factory)
{
    if (project.type() != Project::Type::Local)
        return failure(QStringLiteral("Experiments are only available for local projects."),
                       Error::Code::NotAvailableForServerProjects);
    // Later code indexes the layers and the datasets' records with this value unchecked, so it has
    // to be in range from here on.
    if (request.layerIndex >= project.pixelwiseLayers().size() || request.name.isEmpty())
        return failure({}, Error::Code::InvalidInput);
    const QString root = project.settings().path;
    const QString name = uniqueName(safeName(request.name), project.experiments());
    // uniqueName only knows the listed experiments; a folder on disk that belongs to none of them
    // is caught here, before any dataset is computed.
    if (QDir(fmt::qformat("{}/experiments/{}", root, name)).exists())
        return failure(QStringLiteral("The desination folder already exists."));

    QString scriptPath = request.scriptPath;
    if (scriptPath.startsWith(QLatin1String("file:///")))
        scriptPath = QUrl(scriptPath).toLocalFile();
    if (!QFileInfo(scriptPath).isFile())
        return failure(QStringLiteral("This file does not exist."), Error::Code::NotFound);
    const std::optional<ExperimentAlgorithmKind> kind = experimentAlgorithmKind(scriptPath);
    if (!kind)
        return failure(QStringLiteral("Incorrect file extension."), Error::Code::InvalidInput);

    // From here on `request` is moved from, so the code below reads run->m_request. An early
    // return destroys `run`, and its destructor removes whatever folder was made.
    std::unique_ptr<ExperimentRun> run(
        new ExperimentRun(project, std::move(request), std::move(factory)));
    run->m_kind = *kind;
    run->m_scriptPath = scriptPath;
    // Each run has a folder of its own, so that what an interrupted run left behind never
    // joins another experiment.
    const QString tempRoot = root + "/temp";
    QDir().mkpath(tempRoot);
    QTemporaryDir temp(tempRoot + "/run-XXXXXX");
    // The QTemporaryDir object ends with this function, and with automatic removal it would take
    // the folder along; the run removes it instead.
    temp.setAutoRemove(false);
    if (!temp.isValid())
        return failure(QStringLiteral("Could not create the folder ") + tempRoot);
    run->m_tempFolder = QDir(temp.path()).absolutePath();
    // The experiment's folders are named after it. A name the file system refuses (one too
    // long, for instance) is found out here, not after every dataset has run.
    if (QDir folder(run->m_tempFolder); !folder.mkdir(name) || !folder.rmdir(name))
        return failure(QStringLiteral("The experiment name is too long or cannot be used as a "
                                      "folder name."),
                       Error::Code::InvalidInput);
    // These two folders are filled by processDataset and later renamed as a whole by
    // moveIntoPlace.
    if (!QDir().mkpath(run->m_tempFolder + "/data")
        || !QDir().mkpath(run->m_tempFolder + "/thumbnails"))
        return failure(QStringLiteral("Could not create the folder ") + run->m_tempFolder);

    Experiments::Experiment &experiment = *run->m_experiment;
    experiment.name = name;
    experiment.date = uint64_t(QDateTime::currentMSecsSinceEpoch());
    // The part after the last slash; without a slash, lastIndexOf gives -1 and mid(0) keeps the
    // whole path. The script's copy gets this name too.
    experiment.scriptName = scriptPath.mid(scriptPath.lastIndexOf(QLatin1Char('/')) + 1);
    experiment.layerId = project.pixelwiseLayers()[run->m_request.layerIndex]->id();
    // Read once, so that every dataset of the run is scored on the same label values.
    run->m_labelValues = project.experiments().scoredLabelValues(run->m_request.layerIndex);
    return run;
}

void ExperimentRun::processDatasets(Progress *progress)
{
    Progress::Task task(progress, int(m_request.datasets.size()), "Computing...");
    // Made when the first dataset reaches it, so that its failure names that dataset.
    std::unique_ptr<ExperimentAlgorithm> algorithm;
    // Refers to `task`, and the algorithm keeps a copy of it. The algorithm is declared after the
    // task and so destroyed before it, which means the reference cannot dangle; keep that order.
    const auto canceled = [&task] { return task.wasCanceled(); };
    for (DataDescriptor *descriptor : m_request.datasets) {
        task.incrementStep(1);
        if (task.wasCanceled())
            break;
        // Only records the failure, with the dataset's name and source; the caller still has to
        // leave the loop.
        const auto failed = [&](const std::string &message) {
            m_failure = Error{
                Error::Code::Failed,
                ("Error during experiment on data " + describe(*descriptor) + " : ").toStdString()
                    + message};
        };
        try {
            processDataset(*descriptor, algorithm, canceled);
        } catch (const std::exception &e) {
            // A cancel that stopped the algorithm within the dataset is no failure: the run
            // keeps the datasets done before it.
            if (task.wasCanceled())
                break;
            // Such a failure has a box of its own, kept in m_notices, in addition to the message
            // stored in m_failure.
            if (const auto *withBox = dynamic_cast<const ExperimentAlgorithmFailure *>(&e))
                m_notices.push_back({withBox->title, withBox->text});
            failed(e.what());
            return;
        } catch (...) {
            if (task.wasCanceled())
                break;
            m_failure = Error{Error::Code::Failed, "Unknown error during algorithm execution"};
            return;
        }
    }
}

// Takes one dataset from loading to a saved result and throws on failure. `algorithm` is empty on
// the first call, is created there and then serves all later datasets. The clock is read after
// each stage to fill m_timings.
void ExperimentRun::processDataset(DataDescriptor &descriptor,
                                   std::unique_ptr<ExperimentAlgorithm> &algorithm,
                                   const std::function<bool()> &canceled)
{
    auto clock = std::chrono::steady_clock::now();
    std::unique_ptr<SharedImageSet> image = descriptor.loadImage(nullptr);
    if (!image)
        throw std::runtime_error(("Couldn't load image " + descriptor.name()).toStdString());
    // Scripts find their dataset in the project through these.
    image->setName(descriptor.name().toStdString());
    image->properties().setParam("id", descriptor.identifier().toStdString());
    image->properties().setParam("projectDir", m_project.settings().path.toStdString());

    // A dataset without a label map of the layer is run on an empty one, and not scored: there
    // is nothing to compare the result with.
    const DataDescriptor::PixelwiseData &record = *descriptor.pixelwise(m_request.layerIndex);
    std::unique_ptr<SharedImageSet> reference;
    // Stays true only if a reference label map is really read; otherwise it is reset below.
    bool scored = record.hasData();
    if (const QString labelFile = record.dataPath(); scored && QFile::exists(labelFile)) {
        auto loaded = record.loadLabelMap(nullptr);
        if (loaded && *loaded) {
            reference = std::move(*loaded);
        } else {
            QVX_LOG_WARN("", "Could not read the label map {}; the result is not scored",
                         labelFile.toStdString());
        }
    }
    // Covers a record without data, a label file that is gone and one that could not be read. The
    // algorithm needs a label map in each case, but an empty one must not be scored against.
    if (!reference) {
        reference = Seg::createCompatibleLabelMap(*image);
        scored = false;
    }
    lap(clock, m_timings.loading);

    // Creating the algorithm counts towards the running time of the first dataset, as the loading
    // stage has just been closed.
    if (!algorithm) {
        auto made = m_factory(m_kind, m_scriptPath);
        if (!made)
            throw std::runtime_error(made.error().message);
        algorithm = std::move(*made);
        algorithm->setCancelCheck(canceled);
    }
    std::unique_ptr<SharedImageSet> result = algorithm->run(*image, *reference, descriptor);
    if (!result)
        throw std::runtime_error(noResultMessage(m_kind));
    // The check comes before the adjustment below, so a map that does not fit the image is refused
    // with a reason.
    if (const Seg::LabelValidity verdict = Seg::isCompatibleLabelMap(*image, *result, true);
        verdict != Seg::Valid)
        throw std::runtime_error(
            ("Result label map is invalid: " + Utils::validityToError(verdict) + ".")
                .toStdString());
    Seg::ensureCompatibleLabelMap(*image, *result);
    result->components().getOrCreate<LabelDataComponent>(result.get())->detectLabels(*result);
    lap(clock, m_timings.running);

    Experiments::Experiment::Result entry;
    entry.descriptor = &descriptor;
    // -1.0 marks a result that was not scored; the results table shows "N/A" for it.
    entry.accuracy
        = scored ? Utils::computeAccuracyScore(*reference, *result, m_labelValues) : -1.0;
    // Kept so that the results table can later tell whether the dataset's label map file is newer
    // than the one scored here.
    entry.labelTimestamp = record.fileTimestamp();
    lap(clock, m_timings.scoring);

    // The identifier names both files, which ties the thumbnail and the label map to the same
    // dataset.
    const QString id = descriptor.identifier();
    IO::writeThumbnail(*result, kResultThumbnailSize, m_tempFolder + "/thumbnails/" + id + ".png",
                       false);
    if (!IO::saveSharedImageSetToQvf(*result, m_tempFolder + "/data/" + id + ".qvf", true, nullptr))
        throw std::runtime_error(("Could not save result of " + descriptor.name()).toStdString());
    lap(clock, m_timings.saving);
    // Added last, so an entry exists only for a dataset whose label map was saved.
    m_experiment->results.push_back(entry);
}

Utils::Expected<const Experiments::Experiment *, Error> ExperimentRun::complete()
{
    // After a success m_experiment has been moved away, so a second call has nothing to add.
    if (m_completed)
        return makeError(Error::Code::Failed, "The experiment was already completed.");
    // One failed dataset discards the results of those before it as well. A cancelled run has no
    // failure and goes on with the results it has, possibly none.
    if (m_failure) {
        removeTemporaryFolder();
        return Utils::makeUnexpected(*m_failure);
    }
    if (auto moved = moveIntoPlace(); !moved) {
        removeTemporaryFolder();
        return Utils::makeUnexpected(moved.error());
    }
    m_completed = true;
    // The data and thumbnail folders have been renamed away by now, so this clears what is left of
    // the run's folder.
    removeTemporaryFolder();
    // Ownership passes to the project's experiments; the caller gets a plain pointer it must not
    // delete.
    return m_project.experiments().addExperiment(std::move(m_experiment));
}

Utils::Expected<void, Error> ExperimentRun::moveIntoPlace()
{
    const QString root = m_project.settings().path;
    const QString scriptCopy = m_tempFolder + "/data/" + m_experiment->scriptName;
    // The script is copied into the temporary data folder first, so it moves along with the
    // results and a failed copy leaves the project's folders untouched.
    if (!QFile::copy(m_scriptPath, scriptCopy))
        return failure(QStringLiteral("Could not copy the script ") + m_scriptPath + " to "
                       + scriptCopy);

    const QString thumbnails = root + "/thumbnails/experiments/" + m_experiment->name;
    const QString data = root + "/experiments/" + m_experiment->name;
    // Checked again although prepare() did so, because the folder may have appeared while the
    // datasets were running.
    if (QDir(data).exists())
        return failure(QStringLiteral("The desination folder already exists."));
    // No experiment has this name, so a thumbnail folder of it is a leftover.
    if (QDir(thumbnails).exists())
        ProjectFolder::removeRecursivelyInside(root, root + "/thumbnails/experiments", thumbnails);
    // The rename below does not create missing parent folders, so they are made first.
    QDir().mkpath(root + "/thumbnails/experiments");
    QDir().mkpath(root + "/experiments");
    if (!QDir().rename(m_tempFolder + "/thumbnails", thumbnails))
        return failure(QStringLiteral("Could not move the thumbnails of the experiment to ")
                       + thumbnails);
    if (!QDir().rename(m_tempFolder + "/data", data)) {
        // Puts the thumbnails back so that removing the temporary folder takes them too, and none
        // remain for an experiment that was never added.
        QDir().rename(thumbnails, m_tempFolder + "/thumbnails");
        return failure(QStringLiteral("Could not move the results of the experiment to ") + data);
    }
    return {};
}

void ExperimentRun::removeTemporaryFolder()
{
    // An empty path means that no folder was made or that it is already gone, which makes repeated
    // calls harmless.
    if (m_tempFolder.isEmpty())
        return;
    const QString root = m_project.settings().path;
    if (QFileInfo::exists(m_tempFolder))
        ProjectFolder::removeRecursivelyInside(root, root + "/temp", m_tempFolder);
    // The folder of all runs goes when no other run uses it.
    QDir().rmdir(root + "/temp");
    m_tempFolder.clear();
}

Utils::Expected<const Experiments::Experiment *, Error>
runExperiment(Project &project, ExperimentRun::Request request, Progress *progress,
              ExperimentRun::AlgorithmFactory factory)
{
    auto run = ExperimentRun::prepare(project, std::move(request), std::move(factory));
    if (!run)
        return Utils::makeUnexpected(run.error());
    (*run)->processDatasets(progress);
    // processDatasets returns nothing, so a failure or a cancel is dealt with here; complete() has
    // to be called in either case.
    return (*run)->complete();
}

}  // namespace Quarvex
