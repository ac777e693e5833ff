#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/framework/ToolIdentity.h"

#include <functional>
#include <memory>
#include <vector>

namespace Quarvex {

/// The process-wide list of tool factories from which every tool panel takes a fresh set of
/// tools. GUI thread only; not locked.
namespace AnnotationActionHelpers {

/// Called with the single-image flag; null when the tool is not wanted.
using Factory = std::function<std::unique_ptr<AnnotationAction>(bool)>;

/// Adds the factory under the priority (lower first; equal priorities keep registration
/// order). Duplicates are not checked here; an empty factory fails when instantiated.
void registerAction(Factory factory, int priority);

/// One fresh tool per factory that does not decline, in priority order. A tool whose text
/// repeats one already in the list is dropped with a warning. An empty factory throws
/// std::bad_function_call; exceptions of tool constructors pass through.
std::vector<std::unique_ptr<AnnotationAction>> instantiateActions(bool singleImage);

/// Forgets every registered factory.
void clearRegisteredActions();

/// Builds one tool with its default constructor.
using Constructor = std::function<std::unique_ptr<AnnotationAction>()>;

/// A built-in tool: its row and its action's constructor.
struct ToolRow
{
    ToolIdentity identity;
    Constructor construct;
};

/// Registers the tools in their registration order, each with its priority and single-image
/// rule; a tool whose row names a condition on the engines is registered only when the engines
/// meet it. Calling it twice registers everything twice; the duplicates are dropped when
/// instantiating.
void registerBuiltinActions(std::vector<ToolRow> tools, const EngineQuery &engines);

/// Tool libraries announce their tools here, from a static object of the library (see
/// ProvideTool), so that start-up finds every tool linked into the application without naming
/// any. A later announcement of the same text replaces the earlier one.
void provideTool(const ToolIdentity &identity, Constructor construct);
/// The tools announced so far, in registration order.
std::vector<ToolRow> providedTools();

/// Announces the tool class T (an action built with its default constructor) under its row:
/// one static instance per tool, in the file that makes the tool's action.
template <class T> struct ProvideTool
{
    explicit ProvideTool(const ToolIdentity &identity)
    {
        provideTool(identity, [] { return std::make_unique<T>(); });
    }
};

}  // namespace AnnotationActionHelpers
}  // namespace Quarvex
