// Announces the region tools of this library to the start-up's tool registration.

#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/labelmap/ui/DefineROIAction.h"
#include "tools/labelmap/ui/InteractiveDeformationAction.h"
#include "tools/labelmap/ui/RefineAction.h"
#include "tools/labelmap/ui/ReplaceValuesAction.h"
#include "tools/labelmap/ui/SliceInterpolationAction.h"

namespace Quarvex {
namespace {

using AnnotationActionHelpers::BuiltinAction;
using AnnotationActionHelpers::ProvideBuiltin;

const ProvideBuiltin<DefineROIAction> roi(BuiltinAction::DefineRegionOfInterest);
const ProvideBuiltin<SliceInterpolationAction> interpolation(BuiltinAction::SliceInterpolation);
const ProvideBuiltin<RefineAction> refine(BuiltinAction::Refine);
const ProvideBuiltin<InteractiveDeformationAction>
    deformation(BuiltinAction::InteractiveDeformation);
const ProvideBuiltin<ReplaceValuesAction> replace(BuiltinAction::ReplaceValues);

}  // namespace
}  // namespace Quarvex
