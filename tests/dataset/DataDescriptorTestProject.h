/*
 * Stands in for the project that dataset records are built against, using plain members that a
 * test sets directly or fills through the add helpers. A record made by addRecord() is given this
 * object as its project, so its questions are answered from those members. Reactions worth
 * checking become lines of text in `events`, in call order, whether they come from the project
 * itself or from its announcements object. The interface is const, so the members that such calls
 * change or hand out for changing are mutable.
 */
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
    // The default path is just text: nothing here creates the folder, so a test that touches files
    // passes a real one.
    explicit TestProject(QString path = QStringLiteral("/projects/p1"))
        : m_path(std::move(path))
    {
    }

    bool isRemoteProject() const override { return remote; }
    ProjectStorage &storage() const override
    {
        // The cast gives both branches a common type; the two storages are different classes, and
        // the conditional needs one reference type. `remote` is read at each call, so a test can
        // switch it between calls.
        return remote ? static_cast<ProjectStorage &>(m_serverStorage) : m_storage;
    }
    QString projectPath() const override { return m_path; }
    const TagSystem &tagSystem() const override { return tags; }
    const DatasetLicenseSystem &datasetLicenseSystem() const override { return licenses; }
    const LayerList<PixelwiseLayer> &pixelwiseLayerList() const override { return labelLayers; }
    const LayerList<AnnotationLayer> &annotationLayerList() const override
    {
        return annotationLayers;
    }
    const std::vector<std::unique_ptr<DataDescriptor>> &descriptors() const override
    {
        return records;
    }
    // A linear search that returns the first match, so with duplicate identifiers the earlier
    // record wins; an unknown one gives null.
    DataDescriptor *findDescriptorFromID(const QString &id) const override
    {
        for (const auto &record : records)
            if (record->identifier() == id)
                return record.get();
        return nullptr;
    }
    ProjectAnnouncements &announcements() const override { return m_announcements; }
    void renameLoadedImage(const DataDescriptor &descriptor, const QString &name) const override
    {
        events.push_back("rename " + descriptor.identifier().toStdString() + " "
                         + name.toStdString());
    }
    void unloadRelatedImage() const override
    {
        // The text is recorded even when no related image was loaded; a test that needs the flag
        // again has to set it itself.
        events.push_back("unload related");
        relatedLoaded = false;
    }
    bool relatedImageLoaded() const override { return relatedLoaded; }

    void addLabelLayer(const char *id)
    {
        addLayer(labelLayers, std::make_unique<PixelwiseLayer>(
                                  QStringLiteral("Labels ") + QLatin1String(id), QLatin1String(id),
                                  std::vector<ProjectLayers::PixelwiseLabelType>{}));
    }
    void addAnnotationLayer(const char *id)
    {
        addLayer(annotationLayers,
                 std::make_unique<AnnotationLayer>(
                     QStringLiteral("Points ") + QLatin1String(id), QLatin1String(id),
                     std::vector<ProjectLayers::GeometricAnnotationType>{}));
    }
    /// Appends a layer, keeping the active one.
    template <class Layer>
    static void addLayer(LayerList<Layer> &list, std::unique_ptr<Layer> layer)
    {
        // The active index has to be read before replace({}) takes the layers out, because
        // restore() needs it to put the grown list back with the same layer active.
        const auto active = list.activeIndex();
        auto layers = list.replace({});
        layers.push_back(std::move(layer));
        list.restore(std::move(layers), active);
    }
    DataDescriptor &addRecord(const char *id, ImageMetadata metadata = {})
    {
        // The record keeps its address when `records` grows, since the vector holds pointers, so
        // earlier returned references stay valid until their record is removed.
        records.push_back(
            std::make_unique<DataDescriptor>(*this, std::move(metadata), QLatin1String(id)));
        return *records.back();
    }

    bool remote = false;
    TagSystem tags;
    DatasetLicenseSystem licenses;
    LayerList<PixelwiseLayer> labelLayers;
    LayerList<AnnotationLayer> annotationLayers;
    // Declared after the tags, licences and layer lists, so the records are destroyed before them.
    std::vector<std::unique_ptr<DataDescriptor>> records;
    mutable std::vector<std::string> events;
    /// Whether the loaded dataset holds a related image.
    mutable bool relatedLoaded = false;

private:
    /// Records the modified announcements in `events`; the other ones are not followed here.
    class RecordedAnnouncements final : public ProjectAnnouncements
    {
    public:
        explicit RecordedAnnouncements(std::vector<std::string> &events)
            : m_events(events)
        {
        }
        void descriptorModified(DataDescriptor *descriptor) override
        {
            m_events.push_back("modified " + descriptor->identifier().toStdString());
        }
        void descriptorsAdded() override {}
        void beforeDescriptorDeleted(const DataDescriptor *) override {}
        void descriptorsDeleted() override {}
        void beforeLayersChange() override {}
        void layersChanged() override {}
        void thumbnailChanged(const DataDescriptor *) override {}
        void labelMapChanged(const DataDescriptor *, const QString &) override {}
        void imageLoaded(SharedImageSet &, Progress *) override {}
        void dataOwned() override {}
        void serverMessage(const std::string &) override {}
        // Gives no blocker, so modifications reported during a hold still appear in `events` one
        // by one.
        std::unique_ptr<SignalBlocker> holdDescriptorModified() override { return nullptr; }

    private:
        std::vector<std::string> &m_events;
    };

    // Bound to this object's `events`, so modifications and direct project calls share one ordered
    // list.
    mutable RecordedAnnouncements m_announcements{events};
    QString m_path;
    // Both storages exist whatever `remote` says; they are mutable because the const storage()
    // hands out a non-const reference.
    mutable IO::LocalFolderStorage m_storage;
    mutable IO::ServerProjectStorage m_serverStorage;
};

}  // namespace Quarvex::Testing
