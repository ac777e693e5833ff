#include "../dataset/DataSet.h"
#include "dataset/DataSet.h"
