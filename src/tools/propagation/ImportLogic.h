#pragma once

#include "dataset/DataSet.h"
#include "project/Project.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/propagation/AnnotationsPreview.h"

#include <Quarvex/Core/Signal.h>

#include <QStandardItemModel>
#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class LabelDataComponent;
class SharedImageSet;
class ToolPrompts;

/// The "Import" tool without its page. Label maps: a source (a label-map file, a surface mesh
/// voxelised on the dataset's image, or a copy of another label-map layer) whose values are
/// mapped onto the active layer's labels; the result is previewed half transparent over the 2D
/// and slice views (the dataset's own label maps are hidden meanwhile) and replaces the active
/// layer on Apply, with one undo level over every frame. Locked labels stay where they are.
/// Annotations: a geometric-annotation file for the active annotation layer, listed in a
/// checkable tree and previewed; Apply replaces the layer's annotations by the checked ones,
/// after asking when the layer holds annotations. GUI thread only.
class ImportLogic : public ToolLogic, public SignalReceiver
{
public:
    static constexpr const char *kTitle = "Import";
    static constexpr const char *kMeshLabelName = "Mesh";
    /// Roles of an annotation row of the tree: its frame and its index within the frame.
    static constexpr int kFrameRole = Qt::UserRole;
    static constexpr int kIndexRole = Qt::UserRole + 1;

    static const ToolIdentity &identity();

    explicit ImportLogic(const ToolContext &context);
    ~ImportLogic() override;

    /// The prompter outlives the logic; null answers every question with No.
    void setPrompts(ToolPrompts *prompts) { m_prompts = prompts; }

    void init() override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;

    bool hasActiveLabelLayer() const;
    bool hasActiveAnnotationLayer() const;
    /// "Import from other Layer..." is offered with two label-map layers or more.
    bool offersOtherLayers() const;

    // --- Label maps ---------------------------------------------------------------------------

    /// The file dialog's filter: every supported file first, then meshes and image formats.
    static QString labelMapFileFilter();
    /// A mesh file: its whole suffix (everything after the name's first dot) is a mesh
    /// extension, compared case-sensitively.
    static bool isMeshFile(const QString &path);
    /// Loads a source from a file (a mesh when isMeshFile() says so); an empty path only clears.
    void selectLabelMap(const QString &path);
    void selectLabelMap(const QString &path, bool mesh);

    struct LayerChoice
    {
        std::size_t index;
        QString name;
    };
    /// The label-map layers other than the active one that the dataset's record holds.
    std::vector<LayerChoice> otherLayers() const;
    /// Takes a copy of another layer's label map as the source.
    void selectLayer(std::size_t index);

    const SharedImageSet *source() const { return m_source.get(); }
    /// The chosen file, or "Import layer '<name>'".
    const std::string &sourceName() const { return m_sourceName; }
    /// The source's label definitions, for the mapping editor; null without a source.
    const LabelDataComponent *sourceLabels() const;
    /// A mapping can be edited (a source and an active label-map layer).
    bool mappingAvailable() const { return m_source && hasActiveLabelLayer(); }

    /// Every value 0..255 to the background, then one row per source label that the layer
    /// defines, mapped onto itself.
    static std::vector<std::pair<int, int>>
    valueMatchingMappings(const LabelDataComponent &source, const Project::PixelwiseLayer &layer);
    /// The (source, destination) pairs of the import in order; a later pair of the same source
    /// wins. Rebuilds the preview.
    void setMappings(std::vector<std::pair<int, int>> mappings);
    const std::vector<std::pair<int, int>> &mappings() const { return m_mappings; }

    /// The label map Apply would write; null while there is nothing to import.
    const SharedImageSet *preview() const { return m_preview.get(); }
    bool previewShown() const { return m_showPreview; }
    void setPreviewShown(bool shown);
    /// Builds the preview again from the active layer, the source, the mappings and the locked
    /// labels.
    void refreshPreview();
    /// Replaces the active layer's label map by the preview and records "Import <name>" over
    /// every frame; then starts over without a source. False when there was nothing to apply.
    bool apply();
    /// Drops the source, the mappings and the preview.
    void clearLabelMap();
    /// Drops the mappings and the preview; the source stays.
    void clearMappings();

    // --- Annotations --------------------------------------------------------------------------

    static QString annotationFileFilter();
    /// Reads an annotation file (a native ".qvf" layers file, else XML) for the active
    /// annotation layer; a failure keeps the list loaded before.
    void selectAnnotationFile(const QString &path);
    /// Makes the per-frame lists the ones to import and rebuilds the tree and the preview.
    void loadAnnotations(DataSet::AnnotationFrames frames);
    const DataSet::AnnotationFrames &importedAnnotations() const { return m_imported; }
    /// One row per annotation type, a checkable child per loaded annotation.
    QStandardItemModel &annotationsModel() { return m_model; }
    /// The checked annotations, per frame, grouped by type in type order.
    DataSet::AnnotationFrames extractSelectedAnnotationsFromModel() const;
    /// Apply is offered while a list is loaded.
    bool canApplyAnnotations() const { return !m_imported.empty(); }
    /// Replaces the active annotation layer's annotations by the checked ones. A layer that
    /// holds annotations is replaced only when the user agrees; a list with more frames than the
    /// layer is refused with a warning. The list stays when nothing was written.
    bool applyImportedAnnotations();
    /// Shows the annotation of a tree row: its frame becomes the focus and the slice views are
    /// centred on it.
    void focusAnnotation(const QModelIndex &index);
    AnnotationsPreview &annotationsPreview() { return *m_annotationsPreview; }

    /// The source, the active label-map layer or the mappings' availability changed.
    Signal<> signalSourceChanged;
    /// The preview was rebuilt or dropped.
    Signal<> signalPreviewChanged;
    /// The active layers changed (which groups the page shows).
    Signal<> signalLayersChanged;
    /// The list of annotations to import changed.
    Signal<> signalAnnotationsChanged;

private:
    std::unique_ptr<SharedImageSet> loadMesh(const QString &path);
    std::unique_ptr<SharedImageSet> loadLabelMapFile(const QString &path);
    void reloadMappings();
    void showPreviewInViews(bool shown);
    void resetLockedLabels(const SharedImageSet &current, SharedImageSet &imported) const;
    void updateAnnotationsPreview();
    void setViewAnnotationsVisible(bool visible) const;
    void error(const QString &context, const QString &text) const;

    ToolPrompts *m_prompts = nullptr;
    std::shared_ptr<SharedImageSet> m_source;
    std::string m_sourceName;
    bool m_sourceIsFile = false;
    std::vector<std::pair<int, int>> m_mappings;
    std::unique_ptr<SharedImageSet> m_preview;
    std::array<bool, 256> m_previewLocked{};
    bool m_showPreview = true;
    float m_savedOpacity2D = 1.0f;
    float m_savedOpacity3D = 1.0f;
    std::shared_ptr<SignalConnection> m_focusConnection;
    DataSet::AnnotationFrames m_imported;
    QStandardItemModel m_model;
    std::unique_ptr<AnnotationsPreview> m_annotationsPreview;
};

}  // namespace Quarvex
