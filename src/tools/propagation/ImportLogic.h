#pragma once

#include "dataset/DataSet.h"
#include "project/Project.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/propagation/AnnotationImport.h"
#include "tools/propagation/LabelMapImport.h"

#include <Quarvex/Core/Signal.h>

#include <QString>

#include <memory>

namespace Quarvex {

class ToolPrompts;

/// The "Import" tool without its page. It owns the tool's two halves, the label-map import
/// (LabelMapImport: a source mapped onto the active layer's labels, previewed, applied with one
/// undo level) and the annotation import (AnnotationImport: a file's annotations listed in a
/// checkable tree, previewed, applied to the active annotation layer), answers the panel for
/// both and keeps the tool's own operations, handing them to the half they belong to. The page
/// binds to the halves. GUI thread only.
class ImportLogic : public ToolLogic, public SignalReceiver
{
public:
    static constexpr const char *kTitle = "Import";

    static const ToolIdentity &identity();

    explicit ImportLogic(const ToolContext &context);
    ~ImportLogic() override;

    /// The prompter outlives the logic; null answers every question with No.
    void setPrompts(ToolPrompts *prompts);

    void init() override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;

    LabelMapImport &labelMaps() { return m_labelMaps; }
    AnnotationImport &annotations() { return m_annotations; }

    // --- Label maps ---------------------------------------------------------------------------

    /// Loads a source from a file (a mesh when LabelMapImport::isMeshFile() says so); an empty
    /// path only clears.
    void selectLabelMap(const QString &path);
    void selectLabelMap(const QString &path, bool mesh);
    /// Builds the preview again from the active layer, the source, the mappings and the locked
    /// labels.
    void refreshPreview();
    /// Replaces the active layer's label map by the preview (LabelMapImport::apply()).
    bool apply();
    /// Drops the source, the mappings and the preview.
    void clearLabelMap();
    /// Drops the mappings and the preview; the source stays.
    void clearMappings();

    // --- Annotations --------------------------------------------------------------------------

    /// Makes the per-frame lists the ones to import and rebuilds the tree and the preview.
    void loadAnnotations(DataSet::AnnotationFrames frames);
    /// The checked annotations, per frame, grouped by type in type order.
    DataSet::AnnotationFrames extractSelectedAnnotationsFromModel() const;
    /// Replaces the active annotation layer's annotations by the checked ones
    /// (AnnotationImport::applyImportedAnnotations()).
    bool applyImportedAnnotations();

    /// The active layers changed (which groups the page shows).
    Signal<> signalLayersChanged;

private:
    std::shared_ptr<SignalConnection> m_focusConnection;
    LabelMapImport m_labelMaps;
    AnnotationImport m_annotations;
};

}  // namespace Quarvex
