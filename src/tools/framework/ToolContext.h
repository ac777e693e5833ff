#pragma once

#include <Quarvex/Views/Adapters.h>

class QWidget;

namespace Quarvex {

class AnnotationActionSharedState;
class DataSet;
class Project;
class ThumbnailLoader;

/// What a tool works on, filled by the tool panel: the open project, the dataset handed to the
/// tool, the annotation view's display and the state the panel's tools share. A tool's action
/// is its context (AnnotationAction derives from it), and the tool's logic reads it through a
/// reference, so it always sees what the panel set last. Tests fill one by hand. GUI thread.
struct ToolContext
{
    /// Written only by the panel: true from just before activate() until just before
    /// deactivate().
    bool active = false;
    /// The loaded dataset handed to this tool, or null; written only by the panel, which calls
    /// dataSetChanged() after each change.
    DataSet *dataSet = nullptr;
    /// The open project; set once before the page is built.
    Project *project = nullptr;
    /// The annotation view's display; a default adapter has no views.
    DisplayWidgetMultiAdapter displayAdapter;
    ThumbnailLoader *thumbnailLoader = nullptr;
    /// State shared by every tool of the panel; set once before the page is built.
    AnnotationActionSharedState *sharedState = nullptr;
    /// Parent for dialogs; set once before the page is built.
    QWidget *parentWidget = nullptr;
};

}  // namespace Quarvex
