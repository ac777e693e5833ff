#pragma once

#include "project/ProjectSettings.h"
#include "tools/framework/ToolContext.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Flags.h>

#include <QIcon>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

class QEvent;
class QWidget;

namespace Quarvex {

class DataSet;
class ToolLogic;

/// Base of every annotation tool. A tool is built without arguments by a registry factory and
/// owned by one tool panel, which fills the context members (ToolContext), asks for the option
/// page, hands datasets over, activates the tool and forwards input while it is active. A tool
/// never finds its context by itself. GUI thread only.
///
/// `text()` is the tool's identity: the chooser entry, the name of its configuration sub-tree,
/// the key of duplicate detection and the word matched against the project's disabled tools.
/// `icon`, `text`, `description` and `docPath` must not change over the tool's life.
class AnnotationAction : public Configurable, public ToolContext
{
public:
    AnnotationAction() = default;
    AnnotationAction(const AnnotationAction &) = delete;
    AnnotationAction &operator=(const AnnotationAction &) = delete;
    ~AnnotationAction() override = default;

    /// The tool's logic, when its behaviour lives in one (ToolAction): the panel then drives the
    /// logic directly. Null for a tool that is its own behaviour.
    virtual ToolLogic *logic() const { return nullptr; }

    /// One-time set-up after the page was built and the tool linked into the panel.
    virtual void init() {}
    /// Whether the tool serves the open project at all.
    virtual bool isProjectCompatible() const = 0;
    /// Whether the tool could serve a project with these annotation kinds; `local` for a
    /// project stored in a folder.
    virtual bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const = 0;
    /// Whether the project's active layers suit the tool.
    virtual bool areActiveLayersCompatible() const = 0;
    virtual bool isDataSetCompatible(const DataSet &dataSet) const = 0;
    /// Reacts to a new value of `dataSet` (null after an unload).
    virtual void dataSetChanged() {}
    virtual QIcon icon() const = 0;
    virtual QString text() const = 0;
    /// One line shown under the name in the chooser.
    virtual QString description() const = 0;
    /// Documentation page relative to the documentation folder, optionally "#anchor"; empty
    /// for none.
    virtual QString docPath() const = 0;
    /// True when the tool never changes the dataset (it may then run on data it cannot edit).
    virtual bool isReadOnly() const = 0;
    /// Creates the option page; null means the tool has none and is dropped by the panel.
    virtual QWidget *ui(QWidget *parent) = 0;
    virtual void activate() {}
    /// Undoes what activate() did.
    virtual void deactivate() {}
    /// One input event while active; true when consumed.
    virtual bool inputEvent(QEvent *event)
    {
        static_cast<void>(event);
        return false;
    }
};

/// Implemented by the undo tool: the panel links the shared state to it so that every editing
/// tool records its levels there and the panel's undo keys reach it.
class AnnotationUndoTarget
{
public:
    virtual ~AnnotationUndoTarget() = default;
    virtual void recordUndoLevel(const std::string &name, std::vector<std::size_t> frames) = 0;
    /// The same on the label-map layer with that index, active or not.
    virtual void recordLayerUndoLevel(const std::string &name, std::vector<std::size_t> frames,
                                      std::size_t layerIndex)
        = 0;
    virtual void previous() = 0;
    virtual void next() = 0;
    /// Data components recorded with every level, by identifier.
    virtual void setDataComponentsID(std::vector<std::string> ids) = 0;
};

}  // namespace Quarvex
