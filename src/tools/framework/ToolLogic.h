#pragma once

#include "project/ProjectSettings.h"
#include "tools/framework/ToolContext.h"
#include "tools/framework/ToolIdentity.h"
#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Flags.h>

#include <functional>

class QEvent;

namespace Quarvex {

class Progress;
class Properties;

/// Runs work that reports to a Progress and returns once it has ended: a page runs it on a
/// worker behind its progress box, whose Cancel cancels the work's tasks, while the window
/// stays drawn. An exception of the work reaches the caller.
using ProgressRunner = std::function<void(const std::function<void(Progress &)> &work)>;

/// A tool's behaviour and state without its page: everything the tool panel drives (settings,
/// compatibility, datasets, activation, input) for one tool. Its action builds the page, binds
/// the page's controls to the logic's records and hands every panel call on. Tests drive a
/// logic without any widget, on a ToolContext they fill themselves. GUI thread only.
class ToolLogic
{
public:
    /// `context` is the tool's action (or a test's); it must outlive the logic. `row` is the
    /// tool's identity row, which answers the compatibility questions.
    ToolLogic(const ToolContext &context, const ToolIdentity &row)
        : m_context(context)
        , m_identity(row)
    {
    }
    virtual ~ToolLogic() = default;
    ToolLogic(const ToolLogic &) = delete;
    ToolLogic &operator=(const ToolLogic &) = delete;

    /// Reads the tool's settings block; keys that are missing leave their settings as they are.
    virtual void configure(const Properties *p) { static_cast<void>(p); }
    virtual void configuration(Properties *p) const { static_cast<void>(p); }
    /// One-time set-up once the tool is linked into its panel.
    virtual void init() {}
    /// Whether the tool serves the open project: the layers and the storage its row asks for.
    bool isProjectCompatible() const;
    /// Whether the tool could serve a project with these annotation kinds; `local` for a project
    /// stored in a folder.
    bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const;
    /// Whether the project's active layers are of the kind the row asks for.
    bool areActiveLayersCompatible() const;
    /// The row's image count; a tool with a further condition on the dataset adds it.
    virtual bool isDataSetCompatible(const DataSet &dataSet) const;
    /// True when the tool never changes the dataset (from the row).
    bool isReadOnly() const { return m_identity.compatibility.readOnly; }
    /// The context's dataset changed (null after an unload).
    virtual void dataSetChanged() {}
    virtual void activate() {}
    virtual void deactivate() {}
    /// The tool's one input function, called while the tool is active: a mouse event of a view
    /// (through the panel's view hook, with its world point and view) or a key or wheel turn of
    /// the annotation page. True when the tool used it.
    virtual bool input(const ToolInput &input)
    {
        static_cast<void>(input);
        return false;
    }
    /// Whether input() also gets, a second time and marked `unclaimed`, the mouse events that
    /// nothing on a view used, its own navigation included: for what a tool may take only where
    /// the view leaves it (a click of the 3D view that did not turn the camera).
    virtual bool takesUnclaimedInput() const { return false; }

    const ToolContext &context() const { return m_context; }
    const ToolIdentity &identity() const { return m_identity; }

protected:
    bool active() const { return m_context.active; }
    DataSet *dataSet() const { return m_context.dataSet; }
    Project *project() const { return m_context.project; }
    const DisplayWidgetMultiAdapter &display() const { return m_context.displayAdapter; }
    AnnotationActionSharedState &shared() const { return *m_context.sharedState; }

private:
    const ToolContext &m_context;
    const ToolIdentity &m_identity;
};

/// Hands a key or wheel event of the annotation page to the logic's input(); a used event is
/// accepted. False for other events, which reach tools only through the views.
bool deliverPageEvent(ToolLogic &logic, QEvent *event);

}  // namespace Quarvex
