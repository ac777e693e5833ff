#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DatasetLicenseSystem.h"
#include "dataset/ProjectContext.h"
#include "io/LocalFolderStorage.h"
#include "io/ServerProjectStorage.h"
#include "project/TagSystem.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// A project stand-in for dataset records: layers, tags, licences and records held in plain
/// members; the notifications it receives are recorded in `events` as text.
class TestProject final : public ProjectContext
{
public:
    explicit TestProject(QString path = QStringLiteral("/projects/p1"))
        : m_path(std::move(path))
    {
    }

    bool isRemoteProject() const override { return remote; }
    ProjectStorage &storage() const override
    {
        return remote ? static_cast<ProjectStorage &>(m_serverStorage) : m_storage;
    }
    QString projectPath() const override { return m_path; }
    const TagSystem &tagSystem() const override { return tags; }
    const DatasetLicenseSystem &datasetLicenseSystem() const override { return licenses; }
    const std::vector<std::unique_ptr<PixelwiseLayer>> &pixelwiseLayers() const override
    {
        return labelLayers;
    }
    const std::vector<std::unique_ptr<AnnotationLayer>> &geometricAnnotationLayers() const override
    {
        return annotationLayers;
    }
    PixelwiseLayer *pixelwise(std::optional<std::size_t> index) const override
    {
        const auto i = index ? index : activeLabels;
        return i ? labelLayers[*i].get() : nullptr;
    }
    AnnotationLayer *geometricAnnotations(std::optional<std::size_t> index) const override
    {
        const auto i = index ? index : activeAnnotations;
        return i ? annotationLayers[*i].get() : nullptr;
    }
    const std::vector<std::unique_ptr<DataDescriptor>> &descriptors() const override
    {
        return records;
    }
    DataDescriptor *findDescriptorFromID(const QString &id) const override
    {
        for (const auto &record : records)
            if (record->identifier() == id)
                return record.get();
        return nullptr;
    }
    void notifyDescriptorModified(DataDescriptor *descriptor) const override
    {
        events.push_back("modified " + descriptor->identifier().toStdString());
    }
    void renameLoadedImage(const DataDescriptor &descriptor, const QString &name) const override
    {
        events.push_back("rename " + descriptor.identifier().toStdString() + " "
                         + name.toStdString());
    }
    void unloadRelatedImage() const override
    {
        events.push_back("unload related");
        relatedLoaded = false;
    }
    bool relatedImageLoaded() const override { return relatedLoaded; }

    void addLabelLayer(const char *id)
    {
        labelLayers.push_back(std::make_unique<PixelwiseLayer>(
            QStringLiteral("Labels ") + QLatin1String(id), QLatin1String(id),
            std::vector<ProjectLayers::PixelwiseLabelType>{}));
    }
    void addAnnotationLayer(const char *id)
    {
        annotationLayers.push_back(std::make_unique<AnnotationLayer>(
            QStringLiteral("Points ") + QLatin1String(id), QLatin1String(id),
            std::vector<ProjectLayers::GeometricAnnotationType>{}));
    }
    DataDescriptor &addRecord(const char *id, ImageMetadata metadata = {})
    {
        records.push_back(
            std::make_unique<DataDescriptor>(*this, std::move(metadata), QLatin1String(id)));
        return *records.back();
    }

    bool remote = false;
    TagSystem tags;
    DatasetLicenseSystem licenses;
    std::vector<std::unique_ptr<PixelwiseLayer>> labelLayers;
    std::vector<std::unique_ptr<AnnotationLayer>> annotationLayers;
    std::optional<std::size_t> activeLabels;
    std::optional<std::size_t> activeAnnotations;
    std::vector<std::unique_ptr<DataDescriptor>> records;
    mutable std::vector<std::string> events;
    /// Whether the loaded dataset holds a related image.
    mutable bool relatedLoaded = false;

private:
    QString m_path;
    mutable IO::LocalFolderStorage m_storage;
    mutable IO::ServerProjectStorage m_serverStorage;
};

}  // namespace Quarvex::Testing
