/*
 * Loads image sets through the platform's loaders, either from an address with a data source or
 * from a plain path. The address route takes the source's loader or guesses one, sets options,
 * cache and progress, then reads locally or downloads first. The path route picks the loader by
 * extension and labels each set with a sub-id, which loadSharedImageSetFromPath later uses to find
 * the same set again. A loader must be fully set up before runLoader runs it; plain folders and
 * downloaded native files are read without runLoader.
 */
#include "io/ImageLoading.h"

#include "common/Utils.h"
#include "dataset/DataSource.h"
#include "dataset/LabelBgDataComponent.h"
#include "dataset/NiftiIODataComponent.h"
#include "io/ImageFormats.h"
#include "network/Network.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/DicomLoader.h>
#include <Quarvex/Dicom/DicomUtils.h>
#include <Quarvex/IO/FileLoader.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/IO/QuarvexFileIoAlgorithm.h>
#include <Quarvex/IO/RawImageIoAlgorithm.h>

#include <QDir>
#include <QFileInfo>

#include <fmt/format.h>
#include <sys/stat.h>

#include <deque>

namespace Quarvex::IO {

namespace {

constexpr int kDownloadSteps = 100;

// Returns a task even without a progress object, so callers can use it without a null check.
std::unique_ptr<Progress::Task> openTask(Progress *progress, int steps, std::string title)
{
    if (progress)
        return progress->addTask(steps, std::move(title));
    return std::make_unique<Progress::Task>(nullptr, steps, std::move(title));
}

// Lets the download path skip files without metadata instead of giving their images an empty
// record.
bool isEmptyRecord(const Properties &properties)
{
    return properties.params().empty() && properties.subProperties().empty();
}

void attachMetadata(SharedImageSet &set, const Properties &metadata)
{
    // An existing record is reused and its content replaced, not merged.
    Properties *record = set.properties().getOrAddSubProperties("MetaData");
    *record = metadata;
    // Set after the assignment, which may bring along the name of the source record.
    record->setName("MetaData");
}

/// What a loader read, or why it read nothing. The message may be empty when a loader fails
/// without saying why.
using ReadResult = Utils::Expected<OwningDataList, Error>;

/// The one run of a configured loader (cache, progress and options set by the caller) over a
/// location: special files are refused, the loader computes, and its output is taken only on
/// success. Every loading path of this file goes through here.
ReadResult runLoader(IoAlgorithm &loader, const std::string &location)
{
    // Readers block on a named pipe or a device until something writes to it, so only regular
    // files and folders (DICOM series) are read; a missing location is the loader's to report.
    struct stat info = {};
    // The check applies only when stat succeeds. An address, or a location with a query such as
    // "?series=1.2", is no path on disk, so it passes on to the loader.
    if (::stat(location.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return makeError(Error::Code::InvalidInput,
                         fmt::format("{} is not a regular file", location));
    loader.setLocation(location);
    loader.compute();
    // The loader's own reason ("the header needs N bytes of voxel data ...") is what the user
    // needs to understand a refused file.
    if (loader.status() != Algorithm::Success)
        return makeError(Error::Code::FileFormat, loader.statusText());
    // Ownership of the data moves to the caller, so the loader can be destroyed afterwards.
    return loader.takeOutput();
}

/// Downloads the address and reads the body with the loader: native files in memory, anything
/// else through a temporary file named like the server's file.
ReadResult downloadAndRead(IoAlgorithm &loader, const Filesystem::Url &url,
                           Network::AuthorizationProvider &authorization, Progress *progress)
{
    auto task = openTask(progress, kDownloadSteps, "Downloading...");
    // Blocks the calling thread until the request has finished. `task` is never null here, thanks
    // to openTask.
    Network::Response response
        = Network::blockingRequest(url, authorization, Network::RequestType::Get,
                                   Network::ContentType::None, ByteBufferView(), true, task.get());
    // Returns before the loader is touched, so its status still shows that it never ran.
    if (const auto error = response.error())
        return makeError(Error::Code::Io, error->message);
    task->setDescription("Unpacking image...");
    // Unpacking fills the last fifth of the task, from 0.8 to 1.0.
    SubProgress unpacking(*task, 0.8, 1.0, kDownloadSteps);
    // The loader now points at a local object. From here on results go into `outcome` rather than
    // being returned early, so that the reset at the end is reached.
    loader.setProgress(&unpacking);

    ReadResult outcome = OwningDataList();
    // The loader serves only to recognise the format here: the body is parsed straight from memory
    // and the loader itself does not compute.
    if (dynamic_cast<QuarvexFileIoAlgorithm *>(&loader)) {
        QuarvexFile file(response.body);
        file.setProgress(progress);
        auto data = file.load();
        if (!data) {
            outcome = makeError(Error::Code::FileFormat, file.error());
        } else {
            if (!isEmptyRecord(file.metadata())) {
                // The metadata belongs to the file, so each image set in it gets its own copy.
                for (Data *item : data->getAll()) {
                    if (auto *set = dynamic_cast<SharedImageSet *>(item))
                        attachMetadata(*set, file.metadata());
                }
            }
            outcome = std::move(*data);
        }
    } else {
        // The name's folders are already stripped, so the server cannot place the file elsewhere.
        Filesystem::Path name = Utils::filenameFromContentDisposition(response.contentDisposition);
        // The name matters only for its extension, as the temporary file gets a random one.
        // Sources are tried in order: the server's header, the path of the address, then the first
        // extension the loader supports.
        if (name.empty()) {
            QVX_LOG_TRACE("", "Content-Disposition did not contain a filename. Using the URL path "
                              "instead");
            name = Filesystem::Path(url.path());
        }
        std::string extension = name.fullExtension();
        if (extension.empty()) {
            QVX_LOG_TRACE("", "Could not determine a file extension. Using the one from the "
                              "loader.");
            const auto supported = loader.supportedFileExtensions();
            if (!supported.empty())
                extension = supported.front();
        }
        // A loader may report "nii" without a dot; it becomes ".nii" so that it stays apart from
        // the random part of the name.
        if (!extension.empty() && extension.front() != '.')
            extension.insert(extension.begin(), '.');
        // The percent signs are placeholders for random characters, which keeps simultaneous
        // downloads apart. The file is deleted when this block ends, so the loader has to finish
        // reading inside it.
        Filesystem::TemporaryFile file(Filesystem::tempDirectory()
                                           / Filesystem::Path("%%%%-%%%%-%%%%-%%%%" + extension),
                                       Filesystem::TemporaryFile::DeleteOnDestruction);
        if (!file.isCreated()
            || !file.writeBinary(ByteBufferView(response.body.data(), response.body.size()))) {
            outcome
                = makeError(Error::Code::Io, "Could not write downloaded buffer to temporary file");
        } else {
            outcome = runLoader(loader, file.string());
        }
    }
    // `unpacking` dies with this function, so the loader must go back to the caller's progress
    // before returning.
    loader.setProgress(progress);
    return outcome;
}

/// A candidate loader for a URL, or the error text when there is none.
Utils::Expected<std::string> guessLoader(const Filesystem::Url &url)
{
    QVX_LOG_DEBUG("", "Trying to guess required IoAlgorithm for loading {}", url.string());
    std::vector<std::string> candidates
        = FileLoader::findIoAlgorithms(Filesystem::Path(url.path()));
    // The fallback serves local locations only; a web address that no loader matches ends in the
    // error below.
    if (candidates.empty()) {
        QVX_LOG_TRACE("", "Trying to guess from path");
        std::optional<Filesystem::Path> local;
        if (url.scheme() == "file")
            local = Filesystem::Path(url.toLocalFile());
        else if (url.scheme().empty())
            local = Filesystem::Path(url.path());
        if (local) {
            if (local->isDirectory()) {
                candidates.push_back(DicomIoAlgorithm::kFolderId);
            } else {
                // DICOM files often have no extension, so a file without one is tried as DICOM.
                // Other unmatched extensions are not guessed at.
                const std::string extension = local->extension();
                if (extension.empty() || extension == "dcm")
                    candidates.push_back(DicomIoAlgorithm::kFileId);
            }
        }
    }
    if (candidates.empty()) {
        QVX_LOG_DEBUG("", "Could not find a loader to load {}", url.string());
        return Utils::makeUnexpected("Could not find a loader to load " + url.string());
    }
    // The order is the one findIoAlgorithms returns. Naming the loader in the data source avoids
    // the choice.
    if (candidates.size() > 1)
        QVX_LOG_WARN("", "Found multiple loaders that can load {}. Picking first one.",
                     url.string());
    QVX_LOG_DEBUG("", "Found IoAlgorithm {}", candidates.front());
    return candidates.front();
}

/// The DICOM loader that reads folders with "series" and "recursive" query items.
std::unique_ptr<DicomIoAlgorithm> browserLoader(std::shared_ptr<Dicom::DatasetCache> cache,
                                                Progress *progress)
{
    auto loader = std::make_unique<DicomIoAlgorithm>();
    // The object is built directly and not by a factory, so the id that selects this reading mode
    // has to be set by hand.
    loader->setFactoryInfo({DicomIoAlgorithm::kBrowserId, ""});
    loader->setCache(std::move(cache));
    loader->setProgress(progress);
    return loader;
}

}  // namespace

namespace {

/// Records on an image set that the NIfTI loader read it (stored handedness and pixel type),
/// unless it carries that record already; nothing for other loaders.
void recordNiftiLoad(const NiftiIoAlgorithm *nifti, SharedImageSet &set)
{
    // A null `nifti` means another loader read the set. Callers pass only sets with at least one
    // image, because the first one is read below.
    if (!nifti || set.components().get<NiftiIODataComponent>())
        return;
    auto *component = set.components().add(std::make_unique<NiftiIODataComponent>());
    // The handedness comes from the loader, so this must happen after it has computed and while it
    // still exists. The pixel type of the first image stands for the whole set.
    component->loadedLeftHanded = nifti->loadedLeftHanded();
    component->originalDataType = set.get(0)->descriptor().pixelType;
}

}  // namespace

// Returns all image sets found at the address, empty ones included, or a text saying why nothing
// was read. The address is taken by value because DICOM query items are added to it.
Utils::Expected<ImageSets> loadSharedImageSets(Filesystem::Url url, const DataSource &dataSource,
                                               Network::AuthorizationProvider &authorization,
                                               std::shared_ptr<Dicom::DatasetCache> cache,
                                               Progress *progress)
{
    std::string loaderId = dataSource.loader;
    const bool chosenBySource = !loaderId.empty();
    if (!chosenBySource) {
        auto guessed = guessLoader(url);
        if (!guessed)
            return Utils::makeUnexpected(std::move(guessed).error());
        loaderId = std::move(guessed).value();
    }

    auto loader = FactoryRegistry::get().instantiateIoAlgorithm(loaderId, DataList());
    // A guessed id can fail here as well as a configured one, for instance when the plugin
    // providing it is absent.
    if (!loader)
        return Utils::makeUnexpected(fmt::format(
            "Could not instantiate an IoAlgorithm with id '{}'. Loading this image might require "
            "a plugin that is currently not available",
            loaderId));
    // The options are meant for the loader named in the source, so a guessed loader keeps its
    // defaults. The DICOM items below are read from the options in both cases.
    if (chosenBySource)
        loader->configure(&dataSource.options);
    loader->setProgress(progress);

    if (auto *dicom = dynamic_cast<DicomIoAlgorithm *>(loader.get())) {
        std::string series;
        // A series already present in the address wins over the one in the options.
        if (dataSource.options.param("seriesInstanceUID", series) && !url.hasSubquery("series"))
            url.appendSubquery("series", series);
        bool recursive = false;
        // Added only when the option exists, so a missing one leaves the choice to the loader and
        // is not the same as false.
        if (dataSource.options.param("recursive", recursive))
            url.appendSubquery("recursive", recursive ? "1" : "0");
        dicom->setCache(cache);
    }

    ReadResult outcome = OwningDataList();
    const std::string &scheme = url.scheme();
    // An address without a scheme counts as a local path. Otherwise the first four letters decide,
    // so "http" and "https" both lead to the download.
    if (scheme.empty() || scheme == "file") {
        std::string location = url.toLocalFile();
        if (location.empty())
            location = url.path();
        outcome = runLoader(*loader, location);
    } else if (scheme.compare(0, 4, "http") == 0) {
        outcome = downloadAndRead(*loader, url, authorization, progress);
    } else {
        outcome = makeError(Error::Code::InvalidInput,
                            fmt::format("Unknown scheme for image path {}", url.string()));
    }

    if (!outcome) {
        // The loader's own status: a download that failed never ran it.
        const std::string text
            = fmt::format("The loader '{}' failed to load the provided image with status {}",
                          loaderId, loader->status());
        // Without a detail the sentence ends with a full stop instead of a dangling colon.
        const std::string &detail = outcome.error().message;
        return Utils::makeUnexpected(detail.empty() ? text + "." : text + ": " + detail);
    }
    ImageSets sets = outcome->extractAllImages();
    // A dataset's image read from a NIfTI file keeps how it was stored, as one read by its path
    // does: the export writes it back with the file's handedness and pixel type when asked to.
    for (auto &set : sets) {
        // An empty set has no first image to take the pixel type from. It stays in the result all
        // the same, so it counts towards the image index.
        if (!set->empty())
            recordNiftiLoad(dynamic_cast<const NiftiIoAlgorithm *>(loader.get()), *set);
    }
    return sets;
}

Utils::Expected<std::unique_ptr<SharedImageSet>>
loadSharedImageSet(const Filesystem::Url &url, const DataSource &dataSource,
                   Network::AuthorizationProvider &authorization,
                   std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
{
    auto sets = loadSharedImageSets(url, dataSource, authorization, std::move(cache), progress);
    if (!sets)
        return Utils::makeUnexpected(std::move(sets).error());
    // The index starts at 0: with two sets, 0 and 1 are valid and 2 gives the error. The chosen
    // set is moved out and the others are freed.
    if (dataSource.imageIndex < sets->size())
        return std::move((*sets)[size_t(dataSource.imageIndex)]);
    return Utils::makeUnexpected(fmt::format(
        "The path '{}' did not load enough images. Expected image index: {}. Actual number of "
        "images: {}",
        url.string(), dataSource.imageIndex, sets->size()));
}

// Reports failure as an empty list, never as an error. A missing path gives the same empty list
// without a log entry, so callers needing the difference must check the path themselves.
std::vector<LoadResult> loadSharedImageSetsFromPath(const QString &path,
                                                    std::shared_ptr<Dicom::DatasetCache> cache,
                                                    Progress *progress)
{
    std::vector<LoadResult> results;
    const QFileInfo info(path);
    if (!info.exists())
        return results;
    if (!info.isDir() && !info.isFile()) {
        QVX_LOG_WARN("", "Could not load {}: it is not a regular file", path.toStdString());
        return results;
    }

    if (info.isDir()) {
        Filesystem::Url url = Filesystem::Url::fromLocalFile(Filesystem::Path(path.toStdString()));
        // Makes the scan include subfolders. The lookup by series sets the same item, so it can
        // find a series that this scan reported from deeper down.
        url.setQuery("recursive=1");
        DicomLoader loader(url.string(), progress, std::move(cache));
        for (auto &set : loader.loadImages()) {
            QString subId;
            // A set without image info keeps an empty sub-id.
            if (const auto *imageInfo = set->components().get<ImageInfoDataComponent>())
                subId = QStringLiteral("DICOM_SERIES_UID=")
                        + QString::fromStdString(imageInfo->seriesInstanceUid.value());
            // Removed in the file branch as well, so sets loaded by path do not carry this
            // component.
            set->components().erase<LabelBgDataComponent>();
            results.push_back({std::move(set), subId});
        }
        return results;
    }

    QString extension = info.suffix();
    // "gz" alone does not tell the format inside, so "scan.nii.gz" is looked up as "nii.gz".
    if (extension == QLatin1String("gz"))
        extension = info.completeSuffix();
    extension = extension.toLower();

    std::unique_ptr<IoAlgorithm> loader;
    const auto &extensions = Internal::extensionToAlgoMap();
    if (!extension.isEmpty()) {
        const auto it = extensions.find(extension);
        // The first loader discovered for the extension is the only one tried; if it fails to read
        // the file, no other follows.
        if (it != extensions.end() && !it->second.empty())
            loader = FactoryRegistry::get().instantiateIoAlgorithm(it->second.front(), DataList());
    }
    // Reached without an extension, with an unclaimed one, or when the claimed loader cannot be
    // created. The file is then tried as DICOM.
    if (!loader)
        loader
            = FactoryRegistry::get().instantiateIoAlgorithm(DicomIoAlgorithm::kFileId, DataList());
    // Raw files do not describe their own dimensions and no options are available here, so they
    // give an empty result.
    if (!loader || dynamic_cast<RawImageIoAlgorithm *>(loader.get()))
        return results;
    if (auto *dicom = dynamic_cast<DicomIoAlgorithm *>(loader.get()))
        dicom->setCache(std::move(cache));

    loader->setProgress(progress);
    auto read = runLoader(*loader, path.toStdString());
    if (!read) {
        QVX_LOG_WARN("", "Could not load {}: {}", path.toStdString(), read.error().message);
        return results;
    }

    auto sets = read->extractAllImages();
    // Counts the sets before empty ones are skipped, while `index` numbers only those kept. Three
    // sets with an empty second one become "INDEX=0" and "INDEX=1"; a file with a single set gets
    // an empty sub-id.
    const bool several = sets.size() > 1;
    const auto *nifti = dynamic_cast<const NiftiIoAlgorithm *>(loader.get());
    int index = 0;
    for (auto &set : sets) {
        if (set->empty())
            continue;
        recordNiftiLoad(nifti, *set);
        set->components().erase<LabelBgDataComponent>();
        const QString subId = several ? QStringLiteral("INDEX=%1").arg(index++) : QString();
        results.push_back({std::move(set), subId});
    }
    return results;
}

std::unique_ptr<SharedImageSet>
loadSharedImageSetFromPath(const QString &path, const QString &subId,
                           std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
{
    // Must match the prefix that the folder branch of loadSharedImageSetsFromPath writes, or
    // stored sub-ids no longer resolve.
    static const QString seriesPrefix = QStringLiteral("DICOM_SERIES_UID=");
    // For remote paths the address alone selects the data: the sub-id is not looked at and the
    // first image is returned.
    if (isRemotePath(path)) {
        auto loader = browserLoader(std::move(cache), progress);
        auto read = runLoader(*loader, path.toStdString());
        if (!read) {
            QVX_LOG_WARN("", "{}", read.error().message);
            return nullptr;
        }
        return read->extractFirstImage();
    }

    // Asks for the one series directly instead of loading the whole folder and searching it.
    // "DICOM_SERIES_UID=1.2.3" becomes the query item series=1.2.3.
    if (subId.startsWith(seriesPrefix)) {
        Filesystem::Url url = Filesystem::Url::fromLocalFile(Filesystem::Path(path.toStdString()));
        url.appendSubquery("series", subId.mid(seriesPrefix.size()).toStdString());
        url.appendSubquery("recursive", "1");
        auto loader = browserLoader(std::move(cache), progress);
        auto read = runLoader(*loader, url.string());
        // A failed read and a read without images are treated alike, as no series found.
        auto sets = read ? read->extractAllImages() : ImageSets();
        if (sets.empty()) {
            QVX_LOG_WARN("", "Expected series, found none");
            return nullptr;
        }
        if (sets.size() > 1)
            QVX_LOG_WARN("", "Expected one series, found multiple");
        return std::move(sets.front());
    }

    // All sets of the path are loaded before one is chosen; the rest are freed on return.
    auto results = loadSharedImageSetsFromPath(path, std::move(cache), progress);
    if (results.empty())
        return nullptr;
    // "INDEX=0" is accepted here without comparing, because a file with a single set labels it
    // with an empty sub-id and the search below would miss it.
    if (subId.isEmpty() || subId == QLatin1String("INDEX=0"))
        return std::move(results.front().image);
    for (auto &result : results) {
        if (result.subId == subId)
            return std::move(result.image);
    }
    QVX_LOG_WARN("", "subId not found");
    return nullptr;
}

int countDicomFilesInDir(const QString &path)
{
    // An empty path or one that is not a folder counts as 0, the same as a folder without DICOM
    // files.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return 0;
    int count = 0;
    // Folders wait in a queue instead of being visited by recursion, so deep trees do not use up
    // the stack. Symbolic links are left out below, so a link back to a parent cannot make the
    // loop endless.
    std::deque<QString> folders{path};
    while (!folders.empty()) {
        const QDir folder(folders.front());
        // The folder's path has to be taken from the queue's front before this removes it.
        folders.pop_front();
        const QFileInfoList files
            = folder.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
        for (const QFileInfo &file : files) {
            // The cheap name test comes first, so only files without the "dcm" suffix are opened
            // to look for the header. The suffix test is case-sensitive; a "DCM" file is counted
            // through its header.
            if (file.suffix() == QLatin1String("dcm")
                || Dicom::Utils::hasDicomHeader(file.filePath().toStdString()))
                ++count;
        }
        const QFileInfoList subFolders = folder.entryInfoList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
        for (const QFileInfo &subFolder : subFolders)
            folders.push_back(subFolder.filePath());
    }
    return count;
}

}  // namespace Quarvex::IO
