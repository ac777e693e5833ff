#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"

#include <Quarvex/Core/Signal.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quarvex {

class DataDescriptor;
struct DataSetFiles;
class GlIsolineRenderer;
class SharedImageSet;
class ToolPrompts;

/// The "Related Data" tool without its page: the related datasets of the current dataset (other
/// datasets of the project linked to it), the one selected shown as the dataset's related image
/// with its label map's outline over the views, the label map tied to the image's pose, and the
/// pose the image ends up with (manual alignment or registration, on the page) stored as the
/// related entry's placement, which the project file keeps. "Copy Related Labels" writes the
/// related label map, brought onto the current image's grid at the related image's pose, into
/// the active layer with one undo level over every frame. Local projects only. GUI thread only.
class RelatedDataLogic : public ToolLogic, public SignalReceiver
{
public:
    static constexpr const char *kTitle = "Related Data";
    static constexpr const char *kCopyTitle = "Copy Related Labels";
    static constexpr const char *kUndoName = "Copy Related LabelMap";
    static constexpr const char *kNoLabelData = "No label data";
    static constexpr const char *kIncompatible = "Incompatible dimensions";
    static constexpr const char *kCopyToolTip
        = "Copies the labels from the related dataset to the current one.";

    static const ToolIdentity &identity();

    explicit RelatedDataLogic(const ToolContext &context);
    ~RelatedDataLogic() override;

    /// The prompter outlives the logic; null answers every question with No.
    void setPrompts(ToolPrompts *prompts) { m_prompts = prompts; }
    /// Reads the related dataset's files (the page's: on a worker); empty reads them here.
    void setRunner(ProgressRunner runner) { m_runner = std::move(runner); }

    void init() override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;

    struct Entry
    {
        QString name;
        QString id;
    };
    /// The related datasets the project holds, in the record's order, each once.
    const std::vector<Entry> &entries() const { return m_entries; }
    /// The selected entry, -1 for none.
    int selectedRow() const { return m_selectedRow; }
    /// Selects an entry (-1 deselects), as the list does: a new choice loads its image and label
    /// map, read through the runner; choosing the selected entry again keeps them. A read the
    /// user cancels leaves nothing selected; one outlived by another choice or another dataset
    /// is dropped.
    void select(int row);
    /// The record of the selected related dataset, or null.
    DataDescriptor *selectedRelatedProjectData() const;

    SharedImageSet *relatedImage() const { return m_relatedImage; }
    SharedImageSet *relatedLabelMap() const { return m_relatedLabelMap.get(); }
    /// The outline of the related label map, or null while none is drawn.
    const GlIsolineRenderer *outline() const { return m_outline.get(); }
    /// Shows or hides the outline (the annotation view's switch).
    void setRelatedLabelMapVisible(bool visible, bool recreate);

    struct CopyState
    {
        QString text = kNoLabelData;
        QString toolTip;
        bool enabled = false;
    };
    const CopyState &copyState() const { return m_copy; }
    /// Alignment is possible while an entry is selected.
    bool registrationEnabled() const { return m_selectedRow >= 0; }

    /// Replaces the active layer's label map by the related one (read through the runner),
    /// after asking when the layer holds labels. False when nothing was written.
    bool copyRelatedLabels();

    /// The list of entries changed.
    Signal<> signalEntriesChanged;
    /// The selection, the related image or label map, or the copy button changed.
    Signal<> signalStateChanged;

private:
    void fillEntries();
    void setLinkPose(bool link);
    void dropRelated();
    /// The related label map read ahead in `files`, else read here; null when there is none.
    std::unique_ptr<SharedImageSet> takeRelatedLabelMap(const DataDescriptor &related,
                                                        DataSetFiles &files) const;

    ToolPrompts *m_prompts = nullptr;
    ProgressRunner m_runner;
    uint64_t m_choices = 0;  ///< select() and dataSetChanged() calls: a read outlived is dropped
    std::vector<Entry> m_entries;
    SharedImageSet *m_relatedImage = nullptr;
    std::unique_ptr<SharedImageSet> m_relatedLabelMap;
    std::unique_ptr<GlIsolineRenderer> m_outline;
    /// The related label map follows its image (a LinkPose).
    std::unique_ptr<SignalReceiver> m_linkPose;
    std::shared_ptr<SignalConnection> m_poseStore;
    std::shared_ptr<SignalConnection> m_relatedDataChanged;
    CopyState m_copy;
    int m_selectedRow = -1;
    bool m_showOutline = true;
};

}  // namespace Quarvex
