#pragma once

#include "io/ImageFormats.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Progress;
class Project;
class ProjectSortFilter;
class SerialRequests;

/// What the dataset actions of the database page ask of the user and show to the user: the
/// page answers with message boxes and file dialogs over itself, tests with scripted answers.
class DatasetActionPrompts
{
public:
    virtual ~DatasetActionPrompts() = default;

    /// A question with Yes and No; true for Yes. `noIsDefault`: No is the default button.
    virtual bool askYesNo(const QString &title, const QString &text, bool noIsDefault) = 0;
    /// The outcome of an action, logged as well.
    virtual void showInfo(const QString &title, const QString &text) = 0;
    virtual void showError(const QString &title, const QString &text) = 0;
    /// A refusal that belongs to no page (missing rights).
    virtual void showRefusal(const QString &title, const QString &text) = 0;
    /// A summary with an OK button.
    virtual void showSummary(const QString &title, const QString &text) = 0;
    /// The file and output format for the dataset's image among the formats that accept it,
    /// with the dialog's key and caption; nothing when the user cancelled.
    virtual std::optional<std::pair<IO::OutputFormat, QString>>
    chooseImageFile(const DataDescriptor &descriptor, const QString &key, const QString &caption)
        = 0;
    /// A file to write, with the dialog's key, caption and filter; nothing when the user
    /// cancelled or gave no name.
    virtual std::optional<QString> chooseSaveFile(const QString &key, const QString &caption,
                                                  const QString &filter)
        = 0;
    /// Runs work the user waits for, showing its progress, and returns when it has finished. The
    /// work may run on another thread: it touches only what it was handed and files.
    virtual void runWithProgress(const std::function<void(Progress &)> &work) = 0;
    /// Runs work that changes the project (on this thread) behind a progress the user sees.
    virtual void runHereWithProgress(const std::function<void(Progress &)> &work) = 0;
};

/// The database page's actions on the selected datasets: deleting, copying into the project and
/// the five exports. Each acts on the sort filter's selection as it is when it runs; the page's
/// context menu and keys call them. A server's changes to the project that arrive while an
/// action asks a question or for a file wait until the action is done: it goes on with the
/// records it started with. GUI thread.
class DatasetActions
{
public:
    /// The references outlive the actions.
    DatasetActions(Project &project, ProjectSortFilter &sortFilter, DatasetActionPrompts &prompts);
    /// Waits for a server's deletion the user confirmed; its answer is dropped.
    ~DatasetActions();
    DatasetActions(const DatasetActions &) = delete;
    DatasetActions &operator=(const DatasetActions &) = delete;

    /// Deletes the selection after asking; read-only datasets stay. A server project's datasets
    /// are deleted from a worker and leave with the server's announcements; the datasets it
    /// refuses are reported when it has answered.
    void deleteSelection();
    /// Whether a server is being asked to delete datasets.
    bool deleting() const;
    /// Copies the selected datasets stored outside the project into it after asking, and sums up.
    void copySelectionIntoProject();

    /// The first selected dataset's image, into a file and format the user chooses.
    void exportData();
    /// The label map of the active layer, or of every layer into one DICOM file.
    void exportLabelMap(bool allLayers);
    /// One surface mesh per label (and frame) of the active layer's label map.
    void exportMesh();
    /// The annotations of the active geometric-annotation layer as an XML file.
    void exportGeometricAnnotations();
    /// A text list of the selected datasets with their annotation files.
    void createDataList();

private:
    /// The first selected dataset, or null.
    DataDescriptor *firstSelected() const;
    /// The error box for datasets a server kept.
    void reportRefusedDeletions(std::size_t refused);

    Project &m_project;
    ProjectSortFilter &m_sortFilter;
    DatasetActionPrompts &m_prompts;
    /// The deletions a server is asked for, in the order they were confirmed.
    std::unique_ptr<SerialRequests> m_requests;
};

}  // namespace Quarvex
