// Announces the region tools of this library to the start-up's tool registration, each with
// its row of the tool list.

#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/labelmap/ui/DefineROIAction.h"
#include "tools/labelmap/ui/InteractiveDeformationAction.h"
#include "tools/labelmap/ui/RefineAction.h"
#include "tools/labelmap/ui/ReplaceValuesAction.h"
#include "tools/labelmap/ui/SliceInterpolationAction.h"

namespace Quarvex {
namespace {

using AnnotationActionHelpers::ProvideTool;

// The rows are filled by position, so a value must stay in its place. Objects of one file are
// constructed from top to bottom, which makes this the first of the five.
const ProvideTool<DefineROIAction> roi(ToolIdentity{
    "Define Region of Interest", "Crop the image around a region of interest",
    "annotation.html#define-roi", "DefineROIAction.png", 10, 2, false});
const ProvideTool<SliceInterpolationAction> interpolation(ToolIdentity{
    "Slice Interpolation", "Propagate segmentations of 2D slices to a 3D volume",
    "annotation.html#slice-interpolation", "SliceInterpolationAction.png", 30, 7, true});
// The tool's own source file also creates a ProvideTool, from RefineLogic::identity(), so this row
// is not the only place to look at when its text or numbers change.
const ProvideTool<RefineAction> refine(ToolIdentity{"Refine", "Post-process the label map",
                                                    "annotation.html#refine", "RefineAction.png",
                                                    35, 8, true});
const ProvideTool<InteractiveDeformationAction> deformation(ToolIdentity{
    "Interactive Deformation", "Deform the label map manually", "annotation.html#deform",
    "InteractiveDeformationAction.png", 60, 13, true});
// Across the five rows both numbers rise together, from 10 and 2 up to 70 and 14, and none occurs
// twice in its column.
const ProvideTool<ReplaceValuesAction> replace(ToolIdentity{
    "Replace Values", "Re-assign the values of some labels", "annotation.html#replace-values",
    "ReplaceLabelsAction.png", 70, 14, true});

}  // namespace
}  // namespace Quarvex
