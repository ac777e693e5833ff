#pragma once

// Older name of the shared test support; new tests include the support/ headers directly.
#include "support/SampleProject.h"
#include "support/TestFiles.h"
