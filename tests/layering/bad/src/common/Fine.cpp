#include "Local.h"
#include "common/Utils.h"

#include <vector>
