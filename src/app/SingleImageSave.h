#pragma once

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Url.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Quarvex {

class DataSet;
class Progress;
class Project;
class SharedImageSet;

namespace IO {
struct OutputFormat;
}

/// Saving the label maps of the single-image mode: to a file in a chosen format, or uploaded to
/// a web address. No widgets: the outcome is a message for the window to show.
namespace SingleImageSave {

/// The message box a save ends with; none for a save that had nothing to save (empty title)
/// or that the user cancelled.
struct Outcome
{
    bool ok = false;
    QString title;
    QString text;
    bool canceled = false;
};

/// Where Save writes. A target that came with a share link is shown in full and confirmed by
/// the user before the first write; a target given on the command line is used as it is.
struct Target
{
    Filesystem::Url url;
    bool fromLink = false;
    bool confirmed = false;

    bool needsConfirmation() const { return fromLink && !confirmed; }
    /// The question shown before the first write to a link-given target.
    QString confirmationText() const;
};

/// Remembers the data timestamp of every label-map layer of the annotated dataset at load and
/// after each successful save, so that closing the window or loading another image can ask
/// before edits are lost.
class UnsavedEdits
{
public:
    /// Takes the dataset's current state as saved (at load, and after a successful save).
    void markSaved(const DataSet &dataSet);
    /// Whether some layer changed since markSaved(); false without a dataset.
    bool pending(const DataSet *dataSet) const;

private:
    std::vector<uint64_t> m_timestamps;
};

/// The file-name extension of the URL's path ("nii.gz" for seg.nii.gz), "qvf" when it has none.
QString extensionOf(const Filesystem::Url &url);

/// The output format whose extension equals `extension` (any case) among those that can hold a
/// label map of `frames` frames; null when none does.
const IO::OutputFormat *formatFor(const QString &extension, int frames);

/// The message for an extension that names no format.
Outcome invalidExtension(const QString &extension);

/// The entries of the save dialog: one per format that can hold a label map of `frames`
/// frames, naming whether it writes all layers or the current one when there are several.
struct DialogChoices
{
    QString filters;      ///< the entries sorted and joined with ";;"
    QString preselected;  ///< the native format's entry
    /// The format an entry stands for; null for a text that is no entry.
    const IO::OutputFormat *formatOf(const QString &entry) const;

    std::vector<std::pair<QString, const IO::OutputFormat *>> entries;
};
DialogChoices dialogChoices(std::size_t layerCount, int frames);

/// What the save dialog's answer stands for: the file name typed (with the selected entry's
/// extension added when it has none of the offered ones; ".nii" under compressed NIfTI gets
/// ".gz") and the format of a typed known extension, else of the selected entry (the
/// preselected one when the entry is unknown). No format when neither is an entry.
std::pair<const IO::OutputFormat *, QString> resolveDialogAnswer(const DialogChoices &choices,
                                                                 const QString &fileName,
                                                                 const QString &selectedEntry);

/// An upload that a save prepared: one native file holding the label maps, for an http(s)
/// address.
struct Upload
{
    Filesystem::Url url;
    std::vector<uint8_t> file;
};

/// What a save writes: the dataset's label maps (every layer for a format that holds them all,
/// else the active one) and its image, their frames shared copy-on-write with the loaded ones,
/// so that the writes may run on a worker while the loaded dataset stays with the GUI thread.
struct SaveSource
{
    bool loaded = false;  ///< false without a dataset: nothing to save
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    std::unique_ptr<SharedImageSet> image;

    SaveSource();
    ~SaveSource();
    SaveSource(SaveSource &&) noexcept;
    SaveSource &operator=(SaveSource &&) noexcept;
};
/// Takes the save's source from the loaded dataset (may be null); GUI thread.
SaveSource takeSaveSource(const IO::OutputFormat &format, DataSet *dataSet, const Project &project);

/// A save up to the transfer, on any thread: the source's label maps are written to a local
/// file (the outcome), or packed into one native file for an upload to an http(s) address,
/// which upload() sends. A URL without scheme is a local file.
std::variant<Outcome, Upload> prepareSave(Filesystem::Url url, const IO::OutputFormat &format,
                                          const SaveSource &source, Progress *progress);
/// takeSaveSource() and prepareSave() in a row, on the GUI thread.
std::variant<Outcome, Upload> prepareSave(Filesystem::Url url, const IO::OutputFormat &format,
                                          DataSet *dataSet, const Project &project,
                                          Progress *progress);

/// Sends a prepared upload in the form field "segmentation"; any thread with its transfer
/// handle. Cancelling `task` (may be null) aborts the transfer: the outcome is then a cancelled
/// one.
Outcome upload(const Upload &upload, Progress::Task *task);

/// prepareSave() and, for an address, upload() on the calling thread.
Outcome saveToUrl(Filesystem::Url url, const IO::OutputFormat &format, DataSet *dataSet,
                  const Project &project, Progress *progress);

}  // namespace SingleImageSave
}  // namespace Quarvex
