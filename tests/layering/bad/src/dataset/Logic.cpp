#include "common/ui/Widget.h"
#include "dataset/DataSet.h"
