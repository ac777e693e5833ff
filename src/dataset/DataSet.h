#pragma once

#include "common/DatasetLock.h"
#include "common/MaybeOwned.h"
#include "dataset/DataDescriptor.h"
#include "dataset/GeometricAnnotation.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Signal.h>

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace Quarvex {

class CroppingMask;
struct DataSetFiles;
class Progress;
class Project;
class SharedImageSet;

/// The loaded, editable state of the project's open dataset: its image, one layer object per
/// label-map and annotation layer of the project, the region-of-interest mask and the related
/// image. Writes focus, windowing, region of interest and edit times back into its record while
/// it lives. GUI thread; the record must outlive it.
class DataSet : public SignalReceiver
{
public:
    template <class T> class TypeSpecificData;
    class PixelwiseData;
    class GeometricAnnotationData;

    /// Annotations of one layer, one list per frame.
    using AnnotationFrames = std::vector<std::vector<GeometricAnnotation>>;

    /// Loads nothing; the record must belong to a Project.
    explicit DataSet(DataDescriptor &descriptor);
    /// Does not save; unloads the related image and frees what it owns.
    ~DataSet() override;
    DataSet(const DataSet &) = delete;
    DataSet &operator=(const DataSet &) = delete;

    /// Loads the image and every layer. An image that cannot be loaded gives a null value
    /// without an error (the caller words the message); a layer that cannot be read gives its
    /// error text. Files in `readAhead` that still match the record are taken instead of
    /// being read again.
    static Utils::Expected<std::unique_ptr<DataSet>>
    load(DataDescriptor &descriptor, Progress *progress, DataSetFiles *readAhead = nullptr);
    /// Builds a loaded dataset around an image and label maps already in memory (missing ones
    /// are created empty); reads no file. Null when the image has no frame. With `owning`
    /// false the image and label maps are never deleted by the data set.
    static std::unique_ptr<DataSet> load(DataDescriptor &descriptor,
                                         std::unique_ptr<SharedImageSet> image,
                                         std::vector<std::unique_ptr<SharedImageSet>> labelMaps,
                                         bool owning);

    /// Saves and drops the layer objects, then loads one per project layer again.
    std::optional<std::string> recreateLayerData(Progress *progress);
    /// Saves, then deletes every layer object; nothing without layer objects.
    void dropLayerData(Progress *progress);

    /// Writes every changed layer; failures go through the project's failure callback. The
    /// error is the text for the user. The same as SaveJob::begin(), SaveJob::write() and
    /// SaveJob::finish() in a row on the calling thread.
    Utils::Expected<void> save(Progress *progress);
    /// One save split at its writes, which may run on another thread (DataSetSaveJob.h).
    class SaveJob;
    /// Writes all layers into one native file: label maps named by their layer id, annotations
    /// in the metadata block "geometricAnnotations"/<layer id>.
    bool saveLayersToQuarvexFile(const std::string &path);
    /// The label map stored under `layerName` in a file of saveLayersToQuarvexFile().
    Utils::Expected<std::unique_ptr<SharedImageSet>>
    restorePixelwiseLayerFromQuarvexFile(const std::string &path,
                                         const std::string &layerName) const;
    /// The annotations stored under `layerName`, read against the active annotation layer.
    Utils::Expected<AnnotationFrames>
    restoreGeoAnnotationLayerFromQuarvexFile(const std::string &path,
                                             const std::string &layerName) const;

    /// With an index the layer object at it; without one that of the project's active layer.
    PixelwiseData *pixelwise(std::optional<std::size_t> index = std::nullopt);
    const PixelwiseData *pixelwise(std::optional<std::size_t> index = std::nullopt) const;
    GeometricAnnotationData *geometricAnnotations(std::optional<std::size_t> index = std::nullopt);
    const GeometricAnnotationData *geometricAnnotations(std::optional<std::size_t> index
                                                        = std::nullopt) const;
    std::size_t pixelwiseLayerCount() const { return m_pixelwiseLayers.size(); }
    std::size_t geometricLayerCount() const { return m_geometricLayers.size(); }
    /// The active label-map layer's flag of the frame, else the active annotation layer's.
    bool hasData(std::size_t frame) const;

    DataDescriptor &descriptor() const { return m_descriptor; }
    const Project &project() const { return *m_project; }
    SharedImageSet *image() const { return m_image.get(); }
    /// The 400-pixel dataset thumbnail; null when none can be rendered.
    std::unique_ptr<QImage> getThumbnail() const;
    /// Number of frames of the image; 0 before it is loaded.
    std::size_t frameCount() const;
    std::shared_ptr<CroppingMask> mask() const { return m_mask; }
    bool viewerSettingsChanged() const { return m_viewerSettingsChanged; }

    SharedImageSet *relatedImage() const { return m_relatedImage.get(); }
    /// Loads the related image of `relation`; an image in `readAhead` read from the related
    /// record's source is taken instead of reading the source again. A server's download goes
    /// as the storage's requests do (ProjectStorage::runRequests()): from a worker while the
    /// event loop turns behind the caller's progress window, whose Cancel ends it (no image
    /// then). Nothing is loaded when the dataset is closed meanwhile.
    void loadRelatedImage(const DataDescriptor::RelatedData &relation, Progress *progress,
                          DataSetFiles *readAhead = nullptr);
    void unloadRelatedImage();
    /// Places `related` in the world from the relation's matrix or the reverse relation of the
    /// related record; true when a placement was set.
    static bool setRelatedMatrix(const DataDescriptor::RelatedData &relation,
                                 const DataDescriptor *relatedDescriptor,
                                 const DataDescriptor *currentDescriptor, SharedImageSet *related,
                                 const SharedImageSet *current);

    /// Takes the mask's border into the record's region of interest and announces it.
    void setMaskChanged();
    /// Always true outside server projects; there, whether the server's edit lock is held.
    bool hasLock() const;
    /// The server's edit lock held for this dataset; never one outside server projects.
    std::optional<Network::DatasetLock> lockToken() const { return m_lock; }
    /// Server projects: takes the edit lock under a new token unless one is held. A refused
    /// lock leaves the dataset without one (hasLock() false). The request goes out as the
    /// storage's requests do (ProjectStorage::runRequests()): on the GUI thread from a worker
    /// while the event loop turns, so the caller shows a progress window.
    void tryToLock();
    /// Server projects: renews the held lock; a refused renewal keeps the previous token. The
    /// request goes out as tryToLock()'s does.
    void refreshLock();
    /// refreshLock() split at its request, which may be sent on a worker (DataSetLockRenewal.h).
    class LockRenewal;
    /// Server projects: hands the release of the held lock to the storage's release worker and
    /// holds no lock from then on; a refusal is logged there. The destructor calls it.
    void unlock();
    bool isEditable() const;
    /// Gives up the image and label maps without deleting them and drops every connection.
    void release();

    Signal<> signalBeforeRelatedImageChange;
    Signal<> signalRelatedImageChanged;
    Signal<> signalMaskChanged;
    Signal<> signalBeforeSave;
    Signal<> signalSaved;

private:
    std::optional<std::string> loadLayerData(Progress *progress, DataSetFiles *readAhead);
    void watchDisplayOptions();
    void applyMask(SharedImageSet &imageSet) const;
    /// The label map that follows the image's focus frame and shares its mask.
    void attachLabelMap(SharedImageSet &labelMap);
    std::string failureMessage() const;

    DataDescriptor &m_descriptor;
    const ProjectContext *m_context;  ///< the record's project, as the record sees it
    const Project *m_project;
    MaybeOwned<SharedImageSet> m_image;
    std::shared_ptr<CroppingMask> m_mask;
    bool m_owning = true;
    std::vector<std::unique_ptr<PixelwiseData>> m_pixelwiseLayers;
    std::vector<std::unique_ptr<GeometricAnnotationData>> m_geometricLayers;
    bool m_viewerSettingsChanged = false;
    std::unique_ptr<SharedImageSet> m_relatedImage;
    std::optional<Network::DatasetLock> m_lock;
    /// Expires with the dataset: a save job whose dataset has gone is not finished.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace Quarvex
