#include "app/BuiltinTools.h"

#include "tools/framework/AnnotationActionHelpers.h"

namespace Quarvex::Vindra {

void registerBuiltinTools()
{
    using namespace AnnotationActionHelpers;
    // One constructor per tool class of this build; a tool of the table without one is not
    // offered. Tool classes of widget tiers announce theirs from their libraries (see
    // provideBuiltinConstructor); others are added here.
    std::map<BuiltinAction, Constructor> constructors = providedBuiltinConstructors();
    // This build has no machine-learning engine factory, so the automatic CT segmentation tool
    // is not registered.
    registerBuiltinActions(constructors, EngineQuery());
}

}  // namespace Quarvex::Vindra
