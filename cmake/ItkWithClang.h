// Forced into the ITK translation units when clang builds them (the fuzzing build). Debian's
// ITK headers decide their feature macros from the compiler and know GCC only, refusing every
// other compiler. Clang accepts the same C++17 as GCC 12, so the detection header is read once
// here as it would be under GCC; its include guard keeps ITK's own include of it from running
// the detection again.
#pragma push_macro("__clang__")
#pragma push_macro("__GNUC__")
#pragma push_macro("__GNUC_MINOR__")
#undef __clang__
#undef __GNUC__
#undef __GNUC_MINOR__
#define __GNUC__ 12
#define __GNUC_MINOR__ 2
#include <itk_compiler_detection.h>
#pragma pop_macro("__GNUC_MINOR__")
#pragma pop_macro("__GNUC__")
#pragma pop_macro("__clang__")
