#include "common/QFormat.h"
#include "dataset/AutomaticWindow.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSetFiles.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/DatasetLicenseComponent.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quarvex {

Filesystem::Url DataDescriptor::absoluteDataSourcePath() const
{
    return m_project.storage().dataSourceUrl(m_project, m_identifier, m_dataSource);
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
readDataSourceImage(ProjectStorage &storage, const Filesystem::Url &url, const DataSource &source,
                    std::shared_ptr<Network::AuthorizationProvider> authorization,
                    Progress *progress)
{
    if (!authorization)
        authorization = std::make_shared<Network::StaticAuthorizationProvider>();
    auto cache = std::make_shared<Dicom::DatasetCache>(2048);
    cache->setAuthorizationProvider(authorization);
    return storage.files().loadImage(url, source, *authorization, std::move(cache), progress);
}

std::unique_ptr<SharedImageSet> loadImageData(const DataDescriptor &record, Progress *progress,
                                              DataSetFiles *readAhead)
{
    const ProjectContext &project = record.project();
    ProjectStorage &storage = project.storage();
    std::unique_ptr<SharedImageSet> image
        = storage.loadCachedDatasetImage(project, record.identifier(), progress);
    if (!image) {
        if (!FactoryRegistry::get().instantiateIoAlgorithm(record.dataSource().loader, DataList()))
            return nullptr;
        const Filesystem::Url url = record.absoluteDataSourcePath();
        if (!readAhead || !readAhead->takeImage(url.string(), image)) {
            auto loaded = readDataSourceImage(storage, url, record.dataSource(),
                                              project.authProviderShared(), progress);
            if (loaded)
                image = std::move(*loaded);
        }
        if (!image)
            return nullptr;
    }

    const int32_t modality = record.imageMetadata().modality;
    if (image->modality() == Data::Modality::NA && modality != 0) {
        image->setModality(static_cast<Data::Modality>(modality));
        QVX_LOG_WARN("", "Applying modality from project descriptor for data '{}'.", record.name());
    }
    storage.cacheDatasetImage(project, record.identifier(), *image, progress);

    if (const DatasetLicenseSystem::DatasetLicense *license = record.datasetLicense()) {
        std::vector<DatasetLicenseComponent::DatasetInfo> infos(size_t(image->size()),
                                                                license->info);
        if (auto *existing = image->components().get<DatasetLicenseComponent>())
            existing->setDatasetInfos(std::move(infos));
        else
            image->components().add(std::make_unique<DatasetLicenseComponent>(std::move(infos)));
    }
    if (image->name().empty())
        image->setName(record.name().toStdString());

    project.announcements().imageLoaded(*image, progress);
    return image;
}

std::unique_ptr<SharedImageSet> DataDescriptor::loadImage(Progress *progress,
                                                          DataSetFiles *readAhead) const
{
    // The window worked out with a read ahead holds for the image read there.
    const std::string url = absoluteDataSourcePath().string();
    const bool offered = readAhead && !readAhead->imageUrl.empty() && readAhead->imageUrl == url;
    std::unique_ptr<SharedImageSet> image = loadImageData(*this, progress, readAhead);
    if (!image)
        return nullptr;
    const bool prepared = offered && readAhead->imageUrl.empty() && readAhead->windowWorkedOut;
    auto *options2d = image->components().getOrCreate<DisplayOptions2d>();
    options2d->setWindow(m_viewerMetadata.window2d);
    options2d->setLevel(m_viewerMetadata.level2d);
    DisplayOptions3d *options3d = nullptr;
    if (const SharedImage *focus = image->img(-1); focus && focus->descriptor().slices > 1) {
        options3d = image->components().getOrCreate<DisplayOptions3d>();
        options3d->setWindow(m_viewerMetadata.window3d);
        options3d->setLevel(m_viewerMetadata.level3d);
    }
    if (!isWindowingInitialized()) {
        QVX_LOG_INFO("DataSet", "Performing auto-windowing");
        if (const auto window = prepared ? readAhead->automaticWindow : automaticWindow(*image))
            applyWindow(*window, *options2d, options3d);
    }
    return image;
}

bool DataDescriptor::saveImage(const SharedImageSet &image, Progress *progress) const
{
    if (!m_project.storage().storesDatasetImages() || !m_dataSource.isOwnedByProject(false))
        return false;
    const QString path = QString::fromStdString(absoluteDataSourcePath().toLocalFile());
    // The writer logs why a file could not be written.
    return m_project.storage().files().saveImage(image, path, progress).has_value();
}

bool DataDescriptor::makeOwning()
{
    if (!m_project.storage().storesDatasetImages())
        return false;
    if (m_dataSource.isOwnedByProject(false))
        return true;
    const std::unique_ptr<SharedImageSet> image = loadImage(nullptr);
    if (!image)
        return false;

    const DataSource previous = m_dataSource;
    const DataSource owned = DataSource::ownedFileSource();
    m_dataSource.path = owned.path;
    m_dataSource.loader = owned.loader;
    m_dataSource.options = owned.options;
    m_dataSource.imageIndex = owned.imageIndex;
    m_dataSource.hash = std::nullopt;
    if (!saveImage(*image, nullptr)) {
        m_dataSource = previous;
        return false;
    }
    m_project.announcements().descriptorModified(this);
    m_project.announcements().dataOwned();
    return true;
}

bool DataDescriptor::saveThumbnail(const QImage &thumbnail)
{
    if (!m_project.storage().saveDatasetThumbnail(m_project, m_identifier, thumbnail))
        return false;
    m_project.announcements().thumbnailChanged(this);
    return true;
}

void DataDescriptor::fitConsideredAnnotatedToFrames(std::size_t frames)
{
    if (m_consideredAnnotatedIfEmpty.size() == frames)
        return;
    m_consideredAnnotatedIfEmpty.resize(frames, false);
    m_consideredAnnotated
        = std::find(m_consideredAnnotatedIfEmpty.begin(), m_consideredAnnotatedIfEmpty.end(), true)
          != m_consideredAnnotatedIfEmpty.end();
}

}  // namespace Quarvex
