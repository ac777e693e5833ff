/*
 * Makes DICOM reading and writing available as one I/O algorithm, registered by a static object
 * when the library is loaded. The input decides the direction: compute() hands a non-empty input
 * to save(), and otherwise runs a DicomLoader over the location and moves the resulting sets to
 * the output. Both directions rely on the DCMTK backend, and if that cannot be opened the run ends
 * in a failed status with its message. The id the algorithm was registered under decides which
 * locations it accepts and is written into the source entries of loaded sets.
 */
#include "DicomBackend.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/DicomLoader.h>
#include <Quarvex/Dicom/DicomPlugin.h>
#include <Quarvex/Dicom/DicomUtils.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>
#include <Quarvex/IO/FileLoader.h>

#include <fmt/format.h>

#include <string_view>

namespace Quarvex {

namespace {

bool isRemote(const std::string &location)
{
    std::string head = location.substr(0, 8);
    for (char &c : head)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return head.rfind("pacs://", 0) == 0 || head.rfind("http://", 0) == 0
           || head.rfind("https://", 0) == 0;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

/// Registers the loaders and the DICOM components as soon as the library is loaded.
struct DicomRegistrar
{
    DicomRegistrar()
    {
        auto &factory = FactoryRegistry::get().factory("DICOM");
        // The three ids create the same class; supportedLocations() and compute() later tell the
        // instances apart through factoryInfo().id.
        const std::pair<const char *, const char *> loaders[] = {
            {"DicomIOAlgorithmFile", "DICOM File"},
            {"DicomIOAlgorithmFolder", "DICOM Folder"},
            {"DicomIOAlgorithmBrowser", "DICOM Browser"},
        };
        for (const auto &[id, name] : loaders)
            factory.registerIoAlgorithm<DicomIoAlgorithm>(id, name);
        // Files without extension are offered to the file loader when their header is DICOM.
        IO::FileLoader::setContentSniffer([](const Filesystem::Path &path) {
            return Dicom::Utils::hasDicomHeader(path.string())
                       ? std::vector<std::string>{DicomIoAlgorithm::kFileId}
                       : std::vector<std::string>{};
        });
        // The module's plug-in object, found by whoever needs its shared settings.
        PluginManager::get().addPlugin(
            {DicomPlugin::kName, PluginManager::State::Loaded, std::make_shared<DicomPlugin>()});
        DataComponentFactory::get().registerComponent("Dicom.SourceInfoComponent", [] {
            return std::make_unique<Dicom::SourceInfoComponent>();
        });
        DataComponentFactory::get().registerComponent("Dicom.ReferencedInstancesComponent", [] {
            return std::make_unique<Dicom::ReferencedInstancesComponent>();
        });
    }
};

const DicomRegistrar g_registrar;

}  // namespace

DicomIoAlgorithm::DicomIoAlgorithm(const DataList &input)
    : IoAlgorithm(input)
{
}

DicomIoAlgorithm::~DicomIoAlgorithm() = default;

// Empty data means loading and is accepted. Otherwise each entry must be an image set, and the
// sets must be either all label maps or just one: three label maps pass, two sets of which one is
// no label map do not. A null out only asks the question; otherwise the caller receives a new
// object.
bool DicomIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty()) {
        const auto images = data.getImages();
        if (images.size() != size_t(data.size()) || images.empty())
            return false;
        bool labels = true;
        for (const SharedImageSet *image : images)
            labels = labels && image->modality() == Modality::Label;
        if (!labels && images.size() != 1)
            return false;
    }
    if (out)
        *out = new DicomIoAlgorithm(data);
    return true;
}

std::vector<std::string> DicomIoAlgorithm::supportedFileExtensions() const
{
    return {"dcm"};
}

int DicomIoAlgorithm::supportedLocations() const
{
    const std::string &id = factoryInfo().id;
    if (id == kFileId)
        return File;
    if (id == kFolderId)
        return Folder;
    return File | Folder | Url;
}

void DicomIoAlgorithm::save()
{
    const auto images = input().getImages();
    // Starting from false for an empty list keeps a save without image sets out of the
    // segmentation branch; with the backend loaded it ends in the InvalidInput error.
    bool labels = !images.empty();
    for (const SharedImageSet *image : images)
        labels = labels && image->modality() == Modality::Label;
    const auto backend = Dicom::Backend::api();
    Utils::Expected<void, Quarvex::Error> written;
    if (!backend) {
        written = Utils::makeUnexpected(backend.error());
    } else if (labels) {
        std::vector<const SharedImageSet *> labelMaps(images.begin(), images.end());
        written = (*backend)->writeSegmentation(
            labelMaps, m_referencedImages.empty() ? nullptr : m_referencedImages.front(),
            location());
    } else if (images.size() == 1) {
        written = (*backend)->writeImage(*images.front(), location());
    } else {
        written = makeError(Quarvex::Error::Code::InvalidInput,
                            "One image set, or label maps only, can be written into a DICOM file");
    }
    if (!written) {
        QVX_LOG_WARN("Dicom", "{}", written.error().message);
        fail(Error, written.error().message);
        return;
    }
    setStatus(Success);
}

void DicomIoAlgorithm::compute()
{
    setStatus(Running);
    setStatusText({});
    if (!input().empty()) {
        save();
        return;
    }
    if (isRemote(location())) {
        fail(Error, kRemoteNotSupported);
        QVX_LOG_WARN("Dicom", "{}: {}", kRemoteNotSupported, location());
        return;
    }
    // Held in the member so that a later compute() on this object reuses the same cache.
    if (!m_cache)
        m_cache = std::make_shared<Dicom::DatasetCache>();
    DicomLoader loader(location(), progress(), m_cache);
    if (!seriesInstanceUID.value().empty())
        loader.setSeriesInstanceUid(seriesInstanceUID.value());
    // The location's own "recursive" item wins; the option applies to plain paths.
    if (location().find("recursive=") == std::string::npos)
        loader.setRecursive(recursive.value());
    auto sets = loader.loadImages();
    if (loader.failed() || sets.empty()) {
        fail(Error, loader.errors().empty() ? fmt::format("No DICOM images in '{}'", location())
                                            : joined(loader.errors()));
        return;
    }
    const std::string &id = factoryInfo().id;
    for (auto &set : sets) {
        // The backend names its source entry after the kind of location, file or folder. The last
        // entry, the one it added, is renamed here to the id this algorithm runs under. The list
        // is edited as a copy, hence the setSources() call.
        if (!id.empty())
            if (auto *sources = set->components().get<DataSourceComponent>()) {
                auto entries = sources->sources();
                if (!entries.empty())
                    entries.back().ioAlgorithmName = id;
                sources->setSources(std::move(entries));
            }
        m_output.add(std::move(set));
    }
    // Files that could not be read are reported; what could be read is delivered.
    setStatusText(joined(loader.errors()));
    setStatus(Success);
}

}  // namespace Quarvex
