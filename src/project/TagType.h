#pragma once

// Moved to the dataset module, which the records of a dataset need; kept for existing includes.
#include "dataset/TagType.h"
