#pragma once

#include "project/ProjectSettings.h"
#include "tools/framework/ToolContext.h"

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
    /// `context` is the tool's action (or a test's); it must outlive the logic.
    explicit ToolLogic(const ToolContext &context)
        : m_context(context)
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
    virtual bool isProjectCompatible() const = 0;
    virtual bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const = 0;
    virtual bool areActiveLayersCompatible() const = 0;
    virtual bool isDataSetCompatible(const DataSet &dataSet) const
    {
        static_cast<void>(dataSet);
        return true;
    }
    /// True when the tool never changes the dataset.
    virtual bool isReadOnly() const = 0;
    /// The context's dataset changed (null after an unload).
    virtual void dataSetChanged() {}
    virtual void activate() {}
    virtual void deactivate() {}
    /// One input event of the annotation view while active; true when consumed.
    virtual bool inputEvent(QEvent *event)
    {
        static_cast<void>(event);
        return false;
    }

    const ToolContext &context() const { return m_context; }

protected:
    bool active() const { return m_context.active; }
    DataSet *dataSet() const { return m_context.dataSet; }
    Project *project() const { return m_context.project; }
    const DisplayWidgetMultiAdapter &display() const { return m_context.displayAdapter; }
    AnnotationActionSharedState &shared() const { return *m_context.sharedState; }

private:
    const ToolContext &m_context;
};

}  // namespace Quarvex
