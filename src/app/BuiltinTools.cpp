#include "app/BuiltinTools.h"

#include "ml/MlModule.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/ML/Engine.h>

namespace Quarvex::Vindra {

void registerBuiltinTools()
{
    using namespace AnnotationActionHelpers;
    // Every tool linked into the application announced its row and constructor from its
    // library (ProvideTool). A tool that needs a machine-learning engine is registered only when
    // the engine factory has one it can use.
    EngineQuery engines;
    if (MlModule::engineFactory())
        engines = [](const std::string &name) {
            const ML::EngineFactory *factory = MlModule::engineFactory();
            return factory && factory->hasEngine(name);
        };
    registerBuiltinActions(providedTools(), engines);
}

}  // namespace Quarvex::Vindra
