#include "common/Utils.h"
