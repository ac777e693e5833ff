#pragma once

#include "dataset/DataSet.h"
#include "tools/propagation/AnnotationsPreview.h"

#include <Quarvex/Core/Signal.h>

#include <QStandardItemModel>
#include <QString>

#include <memory>

namespace Quarvex {

class ToolPrompts;
struct ToolContext;

/// The annotation half of the "Import" tool: a geometric-annotation file for the active
/// annotation layer, listed in a checkable tree and previewed in the 2D, slice and 3D views while
/// the view hides the layer's own annotations; Apply replaces the layer's annotations by the
/// checked ones, after asking when the layer holds annotations. Owned by the tool's logic, which
/// hands the panel's calls on. GUI thread only.
class AnnotationImport
{
public:
    /// Roles of an annotation row of the tree: its frame and its index within the frame.
    static constexpr int kFrameRole = Qt::UserRole;
    static constexpr int kIndexRole = Qt::UserRole + 1;

    /// `context` is the tool's; it must outlive this object.
    explicit AnnotationImport(const ToolContext &context);
    ~AnnotationImport();
    AnnotationImport(const AnnotationImport &) = delete;
    AnnotationImport &operator=(const AnnotationImport &) = delete;

    /// The prompter outlives this object; null answers every question with No.
    void setPrompts(ToolPrompts *prompts) { m_prompts = prompts; }

    /// Puts the preview into the views; the layer's own annotations are hidden while a list is
    /// loaded.
    void activate();
    /// Takes the preview out of the views and shows the layer's annotations again.
    void deactivate();
    /// The dataset's focus moved to `frame`.
    void followFocus(int frame);

    bool hasActiveAnnotationLayer() const;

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

    /// The list of annotations to import changed.
    Signal<> signalAnnotationsChanged;

private:
    DataSet *dataSet() const;
    Project *project() const;
    void updateAnnotationsPreview();
    void setViewAnnotationsVisible(bool visible) const;

    const ToolContext &m_context;
    ToolPrompts *m_prompts = nullptr;
    DataSet::AnnotationFrames m_imported;
    QStandardItemModel m_model;
    std::unique_ptr<AnnotationsPreview> m_annotationsPreview;
};

}  // namespace Quarvex
