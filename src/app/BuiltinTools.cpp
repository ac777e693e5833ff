#include "app/BuiltinTools.h"

#include "tools/framework/AnnotationActionHelpers.h"

namespace Quarvex::Vindra {

void registerBuiltinTools()
{
    using namespace AnnotationActionHelpers;
    // Every tool linked into the application announced its row and constructor from its
    // library (ProvideTool). This build has no machine-learning engine factory, so a tool that
    // needs one is not registered.
    registerBuiltinActions(providedTools(), EngineQuery());
}

}  // namespace Quarvex::Vindra
