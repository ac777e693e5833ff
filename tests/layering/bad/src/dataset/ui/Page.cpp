#include "common/ui/Widget.h"
#include "dataset/Logic.h"
#include "tools/framework/AnnotationAction.h"
