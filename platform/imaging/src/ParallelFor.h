#pragma once

// Spreads the loop that follows over OpenMP threads when the build has OpenMP.
#ifdef _OPENMP
#define QVX_PARALLEL_FOR _Pragma("omp parallel for schedule(static)")
#else
#define QVX_PARALLEL_FOR
#endif

// Vectorises the loop that follows when the build has OpenMP; -O2 alone leaves loops with a
// remainder scalar.
#ifdef _OPENMP
#define QVX_SIMD_FOR _Pragma("omp simd")
#else
#define QVX_SIMD_FOR
#endif
