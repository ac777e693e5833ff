#pragma once

#include "tools/framework/AnnotationAction.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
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

/// The built-in tools, in registration order.
enum class BuiltinAction {
    Pointer,
    DefineRegionOfInterest,
    GeometricAnnotations,
    Brush,
    Erase,
    InteractiveSegmentation,
    SliceInterpolation,
    Refine,
    ConnectedComponents,
    LabelPropagation,
    DrawContour,
    Thresholding,
    InteractiveDeformation,
    ReplaceValues,
    Measurements,
    Import,
    RelatedData,
    RunAlgorithm,
    AutomaticCtSegmentation,
    UndoRedo
};

struct BuiltinActionInfo
{
    BuiltinAction action;
    const char *text;  ///< what the tool's text() returns
    int priority;
    bool allowedInSingleImageMode;
};

/// The built-in tools in registration order, with their priorities and modes.
const std::vector<BuiltinActionInfo> &builtinActions();

/// Builds one built-in tool with its default constructor.
using Constructor = std::function<std::unique_ptr<AnnotationAction>()>;
/// Whether the machine-learning engine factory has an engine of that name; an empty function
/// means there is no engine factory at all.
using EngineQuery = std::function<bool(const std::string &)>;

/// Registers the built-in tools in table order, each with its priority and single-image rule.
/// A tool without a constructor in `constructors` (its class is not part of this build) is
/// not registered. The automatic CT segmentation tool needs an engine factory that reports
/// "onnx" or, failing that, "torch". Calling it twice registers everything twice; the
/// duplicates are dropped when instantiating.
void registerBuiltinActions(const std::map<BuiltinAction, Constructor> &constructors,
                            const EngineQuery &engines);

/// Tool libraries whose classes live in a widget tier announce their constructors here (from
/// a static initializer of the library), so that the start-up, which must not include widget
/// code, finds them. A later call for the same tool replaces the earlier one.
void provideBuiltinConstructor(BuiltinAction action, Constructor constructor);
/// The constructors announced so far.
std::map<BuiltinAction, Constructor> providedBuiltinConstructors();

/// Announces a built-in tool class from its library: one static instance per class.
template <class T> struct ProvideBuiltin
{
    explicit ProvideBuiltin(BuiltinAction action)
    {
        provideBuiltinConstructor(action, [] { return std::make_unique<T>(); });
    }
};

}  // namespace AnnotationActionHelpers
}  // namespace Quarvex
