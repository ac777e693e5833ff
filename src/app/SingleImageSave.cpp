/*
 * Saves the label maps of the single-image mode to a local file or sends them to a web address. A
 * format is chosen either from the address, by extensionOf() and formatFor(), or from a file
 * dialog, by dialogChoices() and resolveDialogAnswer(). takeSaveSource() then captures the frames,
 * and prepareSave() writes the file or packs an Upload in memory, which upload() sends. Results
 * travel as an Outcome with title and text for the user. UnsavedEdits stands apart and compares
 * layer timestamps with those of the last save.
 */
#include "app/SingleImageSave.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ExportWriters.h"
#include "io/ImageFormats.h"
#include "io/SaveChoice.h"
#include "network/Network.h"
#include "network/Upload.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <QCoreApplication>
#include <QStringList>

#include <optional>
#include <vector>

namespace Quarvex::SingleImageSave {

namespace {

QString translated(const char *text)
{
    // Qt looks the text up under the context "QWidget"; without an entry there it returns the text
    // unchanged.
    return QCoreApplication::translate("QWidget", text);
}

// The text is used as it is given, so a caller that wants it translated does that first.
Outcome failed(const QString &text)
{
    return {false, "Export failed", text};
}

Outcome succeeded()
{
    return {true, "Export successful", translated("The segmentation was saved successfully.")};
}

/// A copy of `images` whose frames are those of `images`, shared copy-on-write.
std::unique_ptr<SharedImageSet> sharedFrames(const SharedImageSet &images)
{
    // The clone starts without frames, so the focus can be set only after they have been added.
    // Each result of share() is owned by the copy.
    auto copy = images.clone(SharedImageSet::StructureOnly);
    for (const auto &frame : images.frames())
        copy->add(std::shared_ptr<SharedImage>(frame->share()));
    copy->selection().setFocus(images.selection().focus());
    return copy;
}

}  // namespace

// The address is shown through loggableUrl(), because it may carry a user, a password or a token.
QString Target::confirmationText() const
{
    return QString("A link asks to save the label map to\n\n%1\n\nSave there?")
        .arg(QString::fromStdString(Network::loggableUrl(url)));
}

// Stores one timestamp per layer, with 0 for a layer without data, so that a position in the list
// is the layer's index. pending() relies on the same rule.
void UnsavedEdits::markSaved(const DataSet &dataSet)
{
    m_timestamps.clear();
    for (std::size_t i = 0; i < dataSet.pixelwiseLayerCount(); ++i) {
        const DataSet::PixelwiseData *layer = dataSet.pixelwise(i);
        m_timestamps.push_back(layer ? layer->dataTimestamp() : 0);
    }
}

// Without a dataset nothing is pending; a changed number of layers always counts as an edit.
// Otherwise any difference counts, not just a newer time: saved as {5, 0} and now {7, 0} gives
// true.
bool UnsavedEdits::pending(const DataSet *dataSet) const
{
    if (!dataSet)
        return false;
    if (dataSet->pixelwiseLayerCount() != m_timestamps.size())
        return true;
    for (std::size_t i = 0; i < m_timestamps.size(); ++i) {
        const DataSet::PixelwiseData *layer = dataSet->pixelwise(i);
        if ((layer ? layer->dataTimestamp() : 0) != m_timestamps[i])
            return true;
    }
    return false;
}

// The extension starts after the first dot of the last path segment, so "/out/seg.nii.gz" gives
// "nii.gz". Dots in folders do not count: "/v1.2/seg" has no extension and gives "qvf", as does a
// name that ends in its only dot.
QString extensionOf(const Filesystem::Url &url)
{
    const std::string &path = url.path();
    const std::string name
        = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const auto dot = name.find('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return extension.empty() ? QString("qvf") : QString::fromStdString(extension);
}

// The loop does not stop at a match, so the last fitting format wins. With two or more frames,
// formats for single images are passed over. Null when nothing fits.
const IO::OutputFormat *formatFor(const QString &extension, int frames)
{
    const IO::OutputFormat *found = nullptr;
    for (const IO::OutputFormat &format : IO::outputFormats())
        if ((frames < 2 || format.supportsMultipleImages)
            && format.extension.compare(extension, Qt::CaseInsensitive) == 0)
            found = &format;
    return found;
}

// Needs the exact text of an entry. dialogChoices() also uses the null for an unknown text to
// detect duplicates.
const IO::OutputFormat *DialogChoices::formatOf(const QString &entry) const
{
    for (const auto &[text, format] : entries)
        if (text == entry)
            return format;
    return nullptr;
}

// A format X with extension png reads "X (*.png)" for up to one layer. From two layers on it reads
// "X - All Layers (*.png)" or "X - Current Layer (*.png)", depending on what the format can hold.
DialogChoices dialogChoices(std::size_t layerCount, int frames)
{
    DialogChoices choices;
    QStringList texts;
    for (const IO::OutputFormat &format : IO::outputFormats()) {
        if (frames >= 2 && !format.supportsMultipleImages)
            continue;
        const QString text
            = layerCount <= 1
                  ? QString("%1 (*.%2)").arg(format.name, format.extension)
                  : QString("%1 - %2 (*.%3)")
                        .arg(format.name,
                             format.supportsMultipleLayers ? "All Layers" : "Current Layer",
                             format.extension);
        // Two equal entries stand for the first of their formats.
        if (!choices.formatOf(text)) {
            // `entries` keeps the order of the format list, while `texts` is sorted later for
            // display, so positions in the two do not correspond.
            choices.entries.emplace_back(text, &format);
            texts << text;
        }
        // The first qvf entry is preselected; this stays empty when no qvf format is offered.
        if (format.extension == "qvf" && choices.preselected.isEmpty())
            choices.preselected = text;
    }
    texts.sort(Qt::CaseSensitive);
    // Qt's file dialogs expect ";;" between name filters.
    choices.filters = texts.join(";;");
    return choices;
}

// Finds the format and the completed file name for what the user entered. An unknown or empty
// `selectedEntry` falls back to the preselected entry; if that is missing too, the format is null
// and the name is returned unchanged.
std::pair<const IO::OutputFormat *, QString> resolveDialogAnswer(const DialogChoices &choices,
                                                                 const QString &fileName,
                                                                 const QString &selectedEntry)
{
    QStringList extensions;
    std::optional<std::size_t> selected;
    std::optional<std::size_t> preselected;
    for (std::size_t i = 0; i < choices.entries.size(); ++i) {
        const auto &[text, format] = choices.entries[i];
        // One extension is added per entry, so an index into `extensions` is also valid for
        // `choices.entries`.
        extensions << format->extension;
        if (text == selectedEntry)
            selected = i;
        if (text == choices.preselected)
            preselected = i;
    }
    if (!selected)
        selected = preselected;
    if (!selected)
        return {nullptr, fileName};
    // The format is taken at the returned index, not at `*selected`, so that it agrees with the
    // completed name.
    const auto [index, completed] = IO::completeSaveName(fileName, extensions, *selected);
    return {choices.entries[index].second, completed};
}

Outcome invalidExtension(const QString &extension)
{
    return {
        false, "Invalid extension",
        translated("Could not determine a file format for the given extension: %1").arg(extension)};
}

// Defined here, where SharedImageSet is a complete type, which the smart pointers need to destroy
// what they hold.
SaveSource::SaveSource() = default;
SaveSource::~SaveSource() = default;
SaveSource::SaveSource(SaveSource &&) noexcept = default;
SaveSource &SaveSource::operator=(SaveSource &&) noexcept = default;

// Captures what a save needs as shared copy-on-write frames instead of copying the pixels. Without
// a dataset `loaded` is not set, and prepareSave() stops on that.
SaveSource takeSaveSource(const IO::OutputFormat &format, DataSet *dataSet, const Project &project)
{
    SaveSource source;
    if (!dataSet)
        return source;
    source.loaded = true;
    if (format.supportsMultipleLayers) {
        // Layers without a label map are skipped, so a position in `labelMaps` need not be the
        // layer's index: if the second of three has none, the list holds the first and third.
        for (std::size_t i = 0; i < project.pixelwiseLayers().size(); ++i)
            if (DataSet::PixelwiseData *layer = dataSet->pixelwise(i))
                if (layer->labelMap())
                    source.labelMaps.push_back(sharedFrames(*layer->labelMap()));
    } else if (DataSet::PixelwiseData *layer = dataSet->pixelwise()) {
        if (layer->labelMap())
            source.labelMaps.push_back(sharedFrames(*layer->labelMap()));
    }
    if (const SharedImageSet *image = dataSet->image())
        source.image = sharedFrames(*image);
    return source;
}

// Returns an Outcome when the save has ended, well or badly, and an Upload when the bytes still
// have to be sent.
std::variant<Outcome, Upload> prepareSave(Filesystem::Url url, const IO::OutputFormat &format,
                                          const SaveSource &source, Progress *progress)
{
    // A plain path has no scheme; it gets one before the local-file test below.
    if (url.scheme().empty()) {
        QVX_LOG_TRACE("", "Missing URL scheme, assuming file:");
        url.setScheme("file");
    }
    QVX_LOG_INFO("", "Saving segmentation to {} with {}", Network::loggableUrl(url),
                 format.algoName);
    if (!source.loaded)
        return Outcome{};
    // Plain pointers for the writers; `source` keeps ownership and must live until this call
    // returns.
    std::vector<SharedImageSet *> labelMaps;
    for (const auto &labelMap : source.labelMaps)
        labelMaps.push_back(labelMap.get());
    const std::string local = url.isLocalFile() ? url.toLocalFile() : std::string();
    if (!local.empty()) {
        if (!IO::exportLabelmapLayers(labelMaps, source.image.get(), format,
                                      QString::fromStdString(local), progress))
            return failed("The segmentation could not be exported.");
        return succeeded();
    }
    // Also matches https. The upload is a QuarvexFile whatever `format` says; the format has only
    // decided which layers takeSaveSource() collected.
    if (QString::fromStdString(url.scheme()).startsWith("http", Qt::CaseInsensitive)) {
        // One native file holding every label map to send, in layer order.
        Upload upload{url, {}};
        DataList list;
        for (SharedImageSet *labelMap : labelMaps)
            list.add(labelMap);
        QuarvexFile file(upload.file);
        file.setCompressionOptions(65, 1, 0, 0);
        file.setProgress(progress);
        // An empty list fails before anything is written, so no file without label maps is sent.
        if (labelMaps.empty() || !file.save(list))
            return failed("The segmentation could not be saved to QuarvexFile.");
        return upload;
    }
    return failed(
        translated("Unsupported export scheme: %1").arg(QString::fromStdString(url.scheme())));
}

// The temporary SaveSource lives until the inner call returns, so capturing and writing both
// happen within this call.
std::variant<Outcome, Upload> prepareSave(Filesystem::Url url, const IO::OutputFormat &format,
                                          DataSet *dataSet, const Project &project,
                                          Progress *progress)
{
    return prepareSave(std::move(url), format, takeSaveSource(format, dataSet, project), progress);
}

// The request reads `upload.file` through a view, so the buffer must stay unchanged until the
// response is there.
Outcome upload(const Upload &upload, Progress::Task *task)
{
    const Network::Response response
        = Network::uploadFile(upload.url, "segmentation", "segmentation.qvf",
                              ByteBufferView(upload.file.data(), upload.file.size()), task);
    // Tested before the status, so that cancelling is not reported as a failed upload.
    if (task && task->wasCanceled()) {
        Outcome canceled;
        canceled.canceled = true;
        return canceled;
    }
    // Any 2xx status is a success: 201 passes, 302 fails.
    if (response.status < 200 || response.status > 299)
        return failed(
            translated("Uploading the segmentation failed with code %1").arg(response.status));
    return succeeded();
}

// Does the whole save on the calling thread. A local save or an early failure returns before the
// network is set up; the upload runs without a task, so it cannot be cancelled from here.
Outcome saveToUrl(Filesystem::Url url, const IO::OutputFormat &format, DataSet *dataSet,
                  const Project &project, Progress *progress)
{
    auto prepared = prepareSave(std::move(url), format, dataSet, project, progress);
    if (auto *outcome = std::get_if<Outcome>(&prepared))
        return *outcome;
    Network::initManager();
    return upload(std::get<Upload>(prepared), nullptr);
}

}  // namespace Quarvex::SingleImageSave
