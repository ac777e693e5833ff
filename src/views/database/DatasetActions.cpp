/*
 * Runs the user's actions on the selected datasets, each following the same path: read the
 * selection, ask through the prompts, do the work, report the outcome. A cancelled prompt ends the
 * action before anything is changed or written. The single-dataset exports work on the first
 * selected record, while deletion, copying and the data list take the whole selection. Actions
 * that use records after a question hold a QuestionMidOperation until they return. Server
 * deletions are the one kind of work that outlasts its call: they queue in m_requests and report
 * through a callback.
 */
#include "views/database/DatasetActions.h"

#include "common/SerialRequests.h"
#include "common/WorkerWait.h"
#include "dataset/DataDescriptor.h"
#include "io/AtomicWrite.h"
#include "io/ExportWriters.h"
#include "io/GeometricAnnotationFiles.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project/ProjectDeferredDeletion.h"
#include "project/ProjectSortFilter.h"
#include "views/database/DatabaseLogic.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace Quarvex {

namespace {

// Looks texts up in the "QWidget" translation context, so translations of this file's strings must
// be filed under that context to be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("QWidget", text);
}

}  // namespace

DatasetActions::DatasetActions(Project &project, ProjectSortFilter &sortFilter,
                               DatasetActionPrompts &prompts)
    : m_project(project)
    , m_sortFilter(sortFilter)
    , m_prompts(prompts)
    , m_requests(std::make_unique<SerialRequests>())
{
}

// Defined here because destroying the unique_ptr needs the complete SerialRequests type, which the
// header only forward-declares.
DatasetActions::~DatasetActions() = default;

// Null stands for an empty selection, so each caller checks the result and returns quietly before
// it opens a dialog.
DataDescriptor *DatasetActions::firstSelected() const
{
    const std::vector<DataDescriptor *> selection = m_sortFilter.selection();
    return selection.empty() ? nullptr : selection.front();
}

// Has two endings after the same question: a project that yields a deferred deletion is served by
// a worker and reports later, any other project deletes here and reports at once. Both hand the
// number of refused datasets to reportRefusedDeletions.
void DatasetActions::deleteSelection()
{
    if (!m_project.permissions().canDeleteData) {
        m_prompts.showRefusal(
            tr("Insufficient Permissions"),
            tr("You don't have the permission to delete datasets from this project."));
        return;
    }
    // Read-only datasets are protected from deletion also within a mixed selection; the
    // question counts only the datasets that go.
    const std::vector<DataDescriptor *> doomed = deletableDatasets(m_sortFilter.selection());
    if (doomed.empty())
        return;
    // The records go on being used once the question is answered: a server's changes wait
    // until the action is done, here and in the actions below.
    const QuestionMidOperation asking;
    if (!m_prompts.askYesNo(
            tr("Delete data"),
            deleteQuestionText(doomed.size(), m_project.type() == Project::Type::Local), true))
        return;
    // The selection is emptied before any record goes, so it does not keep pointers to deleted
    // datasets. This works because doomed is a separate list taken earlier; reading the selection
    // after this line would find nothing to delete.
    m_sortFilter.setSelection({});
    // An empty result means there is nothing to run on a worker, and control falls through to the
    // direct deletion below.
    if (ProjectStorage::RecordDeletion deletion
        = ProjectDeferredDeletion::prepare(m_project, doomed)) {
        // A server is asked from a worker, one request after another, while the page stays
        // usable; the datasets leave with its announcements. The deletion the user confirmed
        // is finished also when the page goes meanwhile.
        m_requests->post<std::size_t>(
            [deletion = std::move(deletion)](Progress::Task &) {
                const Network::TransferHandleScope transfers;
                return deletion().refused.size();
            },
            [this](std::size_t refused) { reportRefusedDeletions(refused); },
            SerialRequests::OnEnd::Finish);
        return;
    }
    std::size_t refused = 0;
    // The count is written through the pointer; it starts at 0, so no error appears unless
    // datasets were refused.
    m_project.deleteDescriptors(doomed, &refused);
    reportRefusedDeletions(refused);
}

void DatasetActions::reportRefusedDeletions(std::size_t refused)
{
    // A server keeps what it refuses: the user must not think those datasets are gone.
    if (refused > 0)
        m_prompts.showError(tr("Delete data"),
                            tr("%1 dataset(s) could not be deleted on the server.").arg(refused));
}

// Only deleteSelection posts to m_requests, so a busy queue means that a deletion is still
// outstanding.
bool DatasetActions::deleting() const
{
    return m_requests->busy();
}

void DatasetActions::copySelectionIntoProject()
{
    const bool remote = m_project.type() == Project::Type::Remote;
    std::vector<DataDescriptor *> external;
    // Datasets the project already owns are left out before the question, so its number is what
    // will really be copied: with three selected and one owned, the user is asked about 2. If all
    // are owned, no question appears.
    for (DataDescriptor *descriptor : m_sortFilter.selection())
        if (!descriptor->dataSource().isOwnedByProject(remote))
            external.push_back(descriptor);
    if (external.empty())
        return;
    const std::size_t n = external.size();
    const QuestionMidOperation asking;
    if (!m_prompts.askYesNo(
            tr("Data Copy"),
            tr("%1 dataset%2 will be copied into the project folder. It will occupy more space, "
               "but will also make it independent from the original location of the "
               "data.<br>This cannot be undone. Do you want to proceed?")
                .arg(n)
                .arg(n == 1 ? QString() : QStringLiteral("s")),
            false))
        return;
    std::size_t copied = 0;
    std::size_t failed = 0;
    // The copy changes the records, so it runs here, one dataset after the other.
    m_prompts.runHereWithProgress([&](Progress &progress) {
        const std::unique_ptr<Progress::Task> task
            = progress.addTask(int(n), tr("Copying...").toStdString());
        for (DataDescriptor *descriptor : external) {
            // A failed copy does not stop the loop. Each dataset counts as either copied or failed
            // and advances the progress by one step, so the two counts add up to n in the summary.
            if (descriptor->makeOwning())
                ++copied;
            else
                ++failed;
            task->incrementStep();
        }
    });
    m_prompts.showSummary(tr("Data Copy"), copySummaryText(copied, failed));
}

void DatasetActions::exportData()
{
    const DataDescriptor *descriptor = firstSelected();
    if (!descriptor)
        return;
    const QuestionMidOperation asking;
    // The file is chosen before the image is loaded, so cancelling costs no loading time.
    const auto choice = m_prompts.chooseImageFile(*descriptor, QStringLiteral("ExportLabelsVolume"),
                                                  tr("Export dataset"));
    if (!choice)
        return;
    const std::unique_ptr<SharedImageSet> image = descriptor->loadImage(nullptr);
    if (!image) {
        m_prompts.showInfo(tr("Export Data"), tr("The dataset could not be loaded for exporting."));
        return;
    }
    bool written = false;
    // The lambda borrows image, choice and written by reference; that holds because
    // runWithProgress returns only after the work has finished, and for the same reason written
    // can be read right after it.
    m_prompts.runWithProgress([&](Progress &progress) {
        written = IO::exportSharedImageSet(*image, choice->first, choice->second, &progress);
    });
    if (written)
        m_prompts.showInfo(tr("Export Data"), tr("The dataset has been exported."));
    else
        m_prompts.showError(tr("Export Data"), tr("The dataset could not be exported."));
}

// The two modes differ only in how format and path are found: all layers fix the format to DICOM
// and ask for a path, a single layer lets the user pick both. Loading, writing and reporting are
// then shared.
void DatasetActions::exportLabelMap(bool allLayers)
{
    const DataDescriptor *descriptor = firstSelected();
    if (!descriptor)
        return;
    const QuestionMidOperation asking;
    IO::OutputFormat format;
    QString path;
    if (allLayers) {
        const auto &formats = IO::outputFormats();
        const auto dicom = std::find_if(formats.begin(), formats.end(), [](const auto &f) {
            return f.algoName == "DICOM.DicomIOAlgorithmFile";
        });
        // Checked before the dialog opens, so the user is not asked for a file that no available
        // format could write.
        if (dicom == formats.end()) {
            m_prompts.showError(tr("Export Data"),
                                tr("Multiple Layers can only be exported as DICOM, however, the "
                                   "DICOM plugin doesn't seem to be loaded."));
            return;
        }
        format = *dicom;
        // Builds a dialog filter from the format, for example "DICOM (*.dcm)" for a name "DICOM"
        // and an extension "dcm".
        const auto chosen = m_prompts.chooseSaveFile(
            QStringLiteral("ExportLabelsVolume"), tr("Export annotation as label map"),
            format.name + QStringLiteral(" (*.") + format.extension + QStringLiteral(")"));
        if (!chosen)
            return;
        path = *chosen;
    } else {
        const auto choice
            = m_prompts.chooseImageFile(*descriptor, QStringLiteral("ExportLabelsVolume"),
                                        tr("Export annotation as label map"));
        if (!choice)
            return;
        format = choice->first;
        path = choice->second;
    }
    const auto layers = IO::loadLabelMapLayers(*descriptor, allLayers);
    bool written = false;
    // Layers that could not be loaded leave written false, so they end in the same error message
    // as a failed write.
    if (layers)
        m_prompts.runWithProgress([&](Progress &progress) {
            written = IO::exportLabelmapLayers(*layers, format, path, &progress);
        });
    if (written)
        m_prompts.showInfo(tr("Export Annotation"),
                           tr("The annotation has been exported as a label map."));
    else
        m_prompts.showError(tr("Export Annotation"),
                            tr("Could not export annotation as a label map with this extension."));
}

void DatasetActions::exportMesh()
{
    const DataDescriptor *descriptor = firstSelected();
    if (!descriptor)
        return;
    // A single slice has no depth to build a surface from, so the action stops before it asks for
    // a file.
    if (descriptor->imageMetadata().slices == 1) {
        m_prompts.showError(tr("Export Annotation"),
                            tr("2D annotations cannot be exported as meshes."));
        return;
    }
    const QuestionMidOperation asking;
    QStringList filters;
    const std::vector<const char *> &extensions = IO::meshFileExtensions();
    for (const char *name : extensions) {
        const QString extension = QString::fromLatin1(name);
        // An extension "stl" becomes "STL File (*.stl)"; the entries are joined by ";;", the
        // separator Qt file dialogs expect between filters.
        filters << extension.toUpper() + QStringLiteral(" File (*.") + extension
                       + QStringLiteral(")");
    }
    const auto path = m_prompts.chooseSaveFile(QStringLiteral("ExportLabelsMesh"),
                                               tr("Export annotation as mesh"),
                                               filters.join(QStringLiteral(";;")));
    if (!path)
        return;
    // The user can type a name whatever filter is chosen, so the ending is checked again here. The
    // comparison is case-sensitive.
    if (std::none_of(extensions.begin(), extensions.end(), [&](const char *extension) {
            return path->endsWith(QLatin1String(extension));
        })) {
        m_prompts.showError(tr("Export Annotation"), tr("Incorrect file extension."));
        return;
    }
    QString word;
    const ProjectContext::PixelwiseLayer *layer = m_project.pixelwise();
    // Labels with value 0 are not counted, and a project without an active pixelwise layer counts
    // as having none.
    const auto labelCount = layer
                                ? std::count_if(layer->types().begin(), layer->types().end(),
                                                [](const auto &label) { return label.value != 0; })
                                : 0;
    if (labelCount > 1)
        word = QStringLiteral("labels");
    // Extends the word chosen above: three labels and two images give "labels and images", one
    // label and two images give "images". With at most one of each the word stays empty and no
    // notice is shown.
    if (descriptor->imageMetadata().images > 1)
        word = word == QLatin1String("labels") ? QStringLiteral("labels and images")
                                               : QStringLiteral("images");
    if (!word.isEmpty())
        m_prompts.showInfo(tr("Export Annotation"),
                           tr("This dataset may contain multiple ") + word
                               + tr(". Each segmentation will be stored in a separate file."));
    const DataDescriptor::PixelwiseData *record = descriptor->pixelwise();
    if (!record)
        return;
    auto labelMap = record->loadLabelMap(nullptr);
    // Both the returned holder and the label map inside it can be empty, and the export below
    // dereferences both.
    if (!labelMap || !*labelMap)
        return;
    int written = 0;
    m_prompts.runWithProgress(
        [&](Progress &progress) { written = IO::exportToMeshes(**labelMap, *path, &progress); });
    m_prompts.showInfo(tr("Export Annotation"), tr("%1 mesh(es) have been exported.").arg(written));
}

void DatasetActions::exportGeometricAnnotations()
{
    const DataDescriptor *descriptor = firstSelected();
    if (!descriptor)
        return;
    const DataDescriptor::GeometricAnnotationData *record = descriptor->geometricAnnotations();
    // The annotations are loaded before the dialog, so a dataset without any is reported straight
    // away. After the dialog only this loaded result is used, not the record, and no
    // QuestionMidOperation is held here.
    const auto annotations = record ? record->loadAnnotations(nullptr) : std::nullopt;
    if (!annotations) {
        m_prompts.showError(tr("Export Annotation"),
                            tr("This dataset does not have any geometric annotations."));
        return;
    }
    const auto path = m_prompts.chooseSaveFile(QStringLiteral("ExportLabelsGeometricAnnotaions"),
                                               tr("Export geometric annotations as XML file"),
                                               tr("XML File (*.xml)"));
    if (!path)
        return;
    if (IO::saveGeometricAnnotations(*annotations, *path))
        m_prompts.showInfo(tr("Export Annotation"),
                           tr("Geometric annotations have been exported."));
    else
        m_prompts.showError(tr("Export Annotation"),
                            tr("Geometric annotations could not be exported."));
}

void DatasetActions::createDataList()
{
    // The selection is fixed before the dialog opens, and the list text is built from it only once
    // a path is known.
    const std::vector<DataDescriptor *> chosen = m_sortFilter.selection();
    const QuestionMidOperation asking;
    const auto path = m_prompts.chooseSaveFile(QStringLiteral("CreateDataList"),
                                               tr("Create list of selected data and annotations"),
                                               QStringLiteral(".txt"));
    if (!path)
        return;
    if (!IO::atomicWrite(*path, dataListText(chosen).toUtf8()))
        m_prompts.showError(tr("Create Data List"), tr("Data list could not be created."));
    else
        m_prompts.showInfo(tr("Create Data List"), tr("Data list has been created."));
}

}  // namespace Quarvex
