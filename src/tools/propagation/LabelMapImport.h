#pragma once

#include "project/Project.h"

#include <Quarvex/Core/Signal.h>

#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class DataSet;
class LabelDataComponent;
class SharedImageSet;
class ToolPrompts;
struct ToolContext;

/// The label-map half of the "Import" tool. A source (a label-map file, a surface mesh voxelised
/// on the dataset's image, or a copy of another label-map layer) has its values mapped onto the
/// active layer's labels; the result is previewed half transparent over the 2D and slice views
/// (the dataset's own label maps are hidden meanwhile) and replaces the active layer on Apply,
/// with one undo level over every frame. Locked labels stay where they are. Owned by the tool's
/// logic, which hands the panel's calls on. GUI thread only.
class LabelMapImport
{
public:
    static constexpr const char *kMeshLabelName = "Mesh";

    /// `context` is the tool's; it must outlive this object.
    explicit LabelMapImport(const ToolContext &context);
    ~LabelMapImport();
    LabelMapImport(const LabelMapImport &) = delete;
    LabelMapImport &operator=(const LabelMapImport &) = delete;

    /// The prompter outlives this object; null answers every question with No.
    void setPrompts(ToolPrompts *prompts) { m_prompts = prompts; }

    /// Hides the dataset's own label maps and shows the preview.
    void activate();
    /// Hides the preview and gives the label maps back the opacity they had, unless the user
    /// changed it meanwhile.
    void deactivate();
    /// The dataset's focus moved to `frame`.
    void followFocus(int frame);

    bool hasActiveLabelLayer() const;
    /// "Import from other Layer..." is offered with two label-map layers or more.
    bool offersOtherLayers() const;

    /// Loads a source from a file (a mesh when `mesh`, see IO::isMeshFile()); an empty path only
    /// clears.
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
    /// The source's label definitions, for the mapping editor; null without a source.
    const LabelDataComponent *sourceLabels() const;
    /// A mapping can be edited (a source and an active label-map layer).
    bool mappingAvailable() const { return m_source && hasActiveLabelLayer(); }

    /// The (source, destination) pairs of the import in order; a later pair of the same source
    /// wins. Rebuilds the preview.
    void setMappings(std::vector<std::pair<int, int>> mappings);
    const std::vector<std::pair<int, int>> &mappings() const { return m_mappings; }
    /// The default mappings for the source and the active layer; announces the source.
    void reloadMappings();

    /// The label map Apply would write; null while there is nothing to import.
    const SharedImageSet *preview() const { return m_preview.get(); }
    void setPreviewShown(bool shown);
    /// Builds the preview again from the active layer, the source, the mappings and the locked
    /// labels.
    void refreshPreview();
    /// Builds the preview again when the locked labels differ from those it was built with.
    void followLockedLabels();
    /// Replaces the active layer's label map by the preview and records "Import <name>" over
    /// every frame; then starts over without a source. False when there was nothing to apply.
    bool apply();
    /// Drops the source, the mappings and the preview.
    void clearLabelMap();
    /// Drops the mappings and the preview; the source stays.
    void clearMappings();

    /// The source, the active label-map layer or the mappings' availability changed.
    Signal<> signalSourceChanged;
    /// The preview was rebuilt or dropped.
    Signal<> signalPreviewChanged;

private:
    DataSet *dataSet() const;
    Project *project() const;
    std::unique_ptr<SharedImageSet> loadMesh(const QString &path);
    std::unique_ptr<SharedImageSet> loadLabelMapFile(const QString &path);
    void showPreviewInViews(bool shown);
    void resetLockedLabels(const SharedImageSet &current, SharedImageSet &imported) const;
    void error(const QString &context, const QString &text) const;

    const ToolContext &m_context;
    ToolPrompts *m_prompts = nullptr;
    std::shared_ptr<SharedImageSet> m_source;
    /// The chosen file, or "Import layer '<name>'".
    std::string m_sourceName;
    bool m_sourceIsFile = false;
    std::vector<std::pair<int, int>> m_mappings;
    std::unique_ptr<SharedImageSet> m_preview;
    std::array<bool, 256> m_previewLocked{};
    bool m_showPreview = true;
    float m_savedOpacity2D = 1.0f;
    float m_savedOpacity3D = 1.0f;
};

}  // namespace Quarvex
