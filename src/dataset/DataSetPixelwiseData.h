#pragma once

#include "common/MaybeOwned.h"
#include "dataset/DataSetTypeSpecificData.h"

#include <memory>

class QImage;

namespace Quarvex {

class SharedImageSet;

/// The label map of one label-map layer of the loaded dataset (unsigned 8-bit, one frame per
/// image frame) with its per-frame has-data flags.
class DataSet::PixelwiseData final : public DataSet::TypeSpecificData<DataDescriptor::PixelwiseData>
{
public:
    PixelwiseData(DataSet *owner, DataDescriptor::PixelwiseData *record);
    /// Frees the label map unless it was released.
    ~PixelwiseData() override;

    SharedImageSet *labelMap() const { return m_labelMap.get(); }
    void setLabelMap(std::unique_ptr<SharedImageSet> labelMap);
    /// Uses a label map that its host keeps and deletes.
    void borrowLabelMap(SharedImageSet *labelMap);
    /// Gives up the label map without deleting it; its owner is elsewhere.
    void releaseLabelMap();

    /// Also records the frame in the label map's frame information: propagated or annotated
    /// when set, forgotten when cleared.
    void setHasData(uint64_t frame, bool hasData, bool propagated) override;
    /// Sets the frame's flag from its label values (through setHasData).
    void refreshFlagsByHistogram(int frame);
    /// Sets every flag from the label values, leaving the frame information alone.
    void refreshFlagsByHistogram();
    /// Copies the frames of a label map that fits the image exactly; false and no change
    /// otherwise.
    bool setLabels(const SharedImageSet &other);
    /// Zeroes every frame; the frame information keeps its entries.
    void clearLabels();
    /// The 200-pixel layer thumbnail; null while no frame has labels.
    std::unique_ptr<QImage> getThumbnail() const;

    /// The stored file did not fit the image when it was loaded: keep it as "<file>.incompatible"
    /// before this layer first writes over it.
    void keepStoredFileBeforeOverwrite() { m_backupStoredFile = true; }
    bool keepsStoredFileBeforeOverwrite() const { return m_backupStoredFile; }
    /// A save has kept the stored file aside and written over it.
    void storedFileKeptAside() { m_backupStoredFile = false; }

private:
    MaybeOwned<SharedImageSet> m_labelMap;
    bool m_backupStoredFile = false;
};

}  // namespace Quarvex
