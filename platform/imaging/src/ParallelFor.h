#pragma once

// Spreads the loop that follows over OpenMP threads when the build has OpenMP.
#ifdef _OPENMP
#define QVX_PARALLEL_FOR _Pragma("omp parallel for schedule(static)")
#else
#define QVX_PARALLEL_FOR
#endif
