/*
 * Turns an import entry into image sets, each carrying a data-source record from which it can be
 * loaded again. An entry that names a loader, or whose address has an http or pacs scheme, goes
 * through that one loader with the entry's options. Other entries are left to the platform's
 * FileLoader, and the loader it used is recorded. Both ways number the sets by their position in
 * the full result, and only afterwards is the one at the entry's image index picked out. Failures
 * travel back as texts in the Expected result.
 */
#include "io/ImportEntry.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/IO/FileLoader.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Quarvex::Import {

namespace {

using ImageSets = std::vector<std::unique_ptr<SharedImageSet>>;

// The source record stores the path in a field of its own, so the location is taken out of the
// options to keep it from being stored twice.
Properties configurationWithoutLocation(const Algorithm &algorithm)
{
    Properties config;
    algorithm.configuration(&config);
    config.removeParam("location");
    return config;
}

Utils::Expected<ImageSets> loadWithLoader(const Entry &entry, const std::string &id,
                                          std::shared_ptr<Dicom::DatasetCache> cache,
                                          Progress *progress)
{
    QVX_LOG_DEBUG("", "Using {} for loading {}", id, entry.path.toStdString());
    auto loader = FactoryRegistry::get().instantiateIoAlgorithm(id, DataList());
    if (!loader)
        return Utils::makeUnexpected(fmt::format(
            "The loader named '{}' could not be created. The plugin for loading these files "
            "might be missing.",
            id));
    // Options go in before the path, so that a "location" among them does not replace the entry's
    // own path.
    loader->configure(&entry.loaderOptions);
    loader->setLocation(entry.path.toStdString());
    loader->setProgress(progress);
    // Only DICOM loaders take the cache, and they must have it before compute() runs; for other
    // loaders the pointer is simply released on return.
    if (auto *dicom = dynamic_cast<DicomIoAlgorithm *>(loader.get()))
        dicom->setCache(std::move(cache));
    loader->compute();
    if (loader->status() != Algorithm::Success) {
        QVX_LOG_WARN("", "The loader '{}' could not load {}: {}", id, entry.path.toStdString(),
                     loader->statusText());
        std::string text
            = fmt::format("The loader '{}' failed to load the provided image with status {}", id,
                          loader->status());
        text += loader->statusText().empty() ? "." : ": " + loader->statusText();
        return Utils::makeUnexpected(std::move(text));
    }
    ImageSets sets = loader->takeOutput().extractAllImages();
    for (size_t i = 0; i < sets.size(); ++i) {
        auto *component = sets[i]->components().getOrCreate<DataSourceComponent>();
        // This is a local copy, so changes to it take effect only through setSources().
        auto sources = component->sources();
        // A record written by the loader keeps its path and options; just the loader name and the
        // position are overwritten, so that they match the id used here and the order of this
        // list.
        if (!sources.empty() && !sources.front().ioAlgorithmName.empty()) {
            sources.front().ioAlgorithmName = id;
            sources.front().imageIndex = int(i);
            component->setSources(std::move(sources));
        } else {
            QVX_LOG_WARN("",
                         "The IoAlgorithm '{}' produced an image without DataSourceComponent. "
                         "Creating one.",
                         id);
            // The options are read back from the loader that ran, not copied from the entry, so
            // they also hold values the entry left unset.
            component->addSource(
                {entry.path.toStdString(), id, configurationWithoutLocation(*loader), int(i), {}});
        }
    }
    return sets;
}

Utils::Expected<ImageSets> loadAutomatically(const Filesystem::Path &path, const Entry &entry)
{
    QVX_LOG_TRACE("", "Auto-determining ioAlgorithmId");
    IO::FileLoader fileLoader;
    fileLoader.load(path, 20);
    if (fileLoader.status() != Algorithm::Success) {
        // A loader that claimed the file and failed knows why; only an unclaimed file has no
        // loader.
        if (fileLoader.loadersUsed().empty())
            return Utils::makeUnexpected(
                std::string("Couldn't find a loader that can load the provided file"));
        std::string text = fmt::format("The file could not be read ({})",
                                       fmt::join(fileLoader.loadersUsed(), ", "));
        text += fileLoader.statusText().empty() ? "." : ": " + fileLoader.statusText();
        return Utils::makeUnexpected(std::move(text));
    }
    ImageSets sets = fileLoader.output().extractAllImages();
    // A successful load without images is passed on as an empty list, before the checks on the
    // loaders used.
    if (sets.empty())
        return sets;
    const auto &used = fileLoader.loadersUsed();
    if (used.empty())
        return Utils::makeUnexpected(
            std::string("Couldn't find a loader that can load the provided file"));
    // The record can name just one loader, so a result to which several contributed is refused.
    if (used.size() > 1)
        return Utils::makeUnexpected(
            std::string("Multi loaders were found that can load the provided file."));
    const std::string &id = used.front();
    for (size_t i = 0; i < sets.size(); ++i) {
        auto *component = sets[i]->components().getOrCreate<DataSourceComponent>();
        auto sources = component->sources();
        if (sources.empty() || sources.front().ioAlgorithmName.empty()) {
            QVX_LOG_WARN("", "FileLoader produced an image without DataSourceComponent. "
                             "Creating one.");
            Properties config;
            // This new instance has not been configured, so the record gets its initial options,
            // or none if it cannot be created.
            if (auto loader = FactoryRegistry::get().instantiateIoAlgorithm(id, DataList()))
                config = configurationWithoutLocation(*loader);
            sources.push_back({entry.path.toStdString(), id, config, int(i), {}});
        }
        sources.front().imageIndex = int(i);
        component->setSources(std::move(sources));
    }
    return sets;
}

}  // namespace

Utils::Expected<ImageSets>
loadEntryAsImage(const Entry &entry, std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
{
    std::string id = entry.ioAlgorithmId;
    Filesystem::Path path(entry.path.toStdString());
    // An explicit loader receives the path exactly as the entry has it; the scheme matters only
    // when the loader is still to be chosen.
    if (id.empty()) {
        const Filesystem::Url url(entry.path.toStdString());
        if (!url.scheme().empty()) {
            if (url.isLocalFile())
                path = Filesystem::Path(url.toLocalFile());
            else if (url.scheme().compare(0, 4, "http") == 0
                     || url.scheme().compare(0, 4, "pacs") == 0)
                id = DicomIoAlgorithm::kFolderId;
        }
    }

    auto sets = id.empty() ? loadAutomatically(path, entry)
                           : loadWithLoader(entry, id, std::move(cache), progress);
    if (!sets || !entry.imageIndex)
        return sets;
    // With three sets, index 2 returns the last one, whose record still says 2 although it is now
    // alone in the list; index 3 is an error. The sets not chosen are destroyed on return.
    const size_t index = *entry.imageIndex;
    if (index < sets->size()) {
        ImageSets one;
        one.push_back(std::move((*sets)[index]));
        return one;
    }
    return Utils::makeUnexpected(fmt::format(
        "The loader '{}' did not load enough images. Expected image index: {}. Actual number of "
        "images: {}",
        id, index, sets->size()));
}

}  // namespace Quarvex::Import
