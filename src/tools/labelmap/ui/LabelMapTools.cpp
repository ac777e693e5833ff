// Announces the label-map tools of this library to the start-up's tool registration.

#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/labelmap/ui/BrushAction.h"
#include "tools/labelmap/ui/EraseAction.h"
#include "tools/labelmap/ui/InteractiveSegAction.h"
#include "tools/labelmap/ui/ThresholdingAction.h"

namespace Quarvex {
namespace {

using AnnotationActionHelpers::BuiltinAction;
using AnnotationActionHelpers::ProvideBuiltin;

const ProvideBuiltin<BrushAction> brush(BuiltinAction::Brush);
const ProvideBuiltin<EraseAction> erase(BuiltinAction::Erase);
const ProvideBuiltin<InteractiveSegAction> interactive(BuiltinAction::InteractiveSegmentation);
const ProvideBuiltin<ThresholdingAction> thresholding(BuiltinAction::Thresholding);

}  // namespace
}  // namespace Quarvex
