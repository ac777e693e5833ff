#include <cstdio>

extern "C" __attribute__((visibility("default"))) int start(int, char **)
{
    std::fprintf(stderr, "The user interface is not built yet.\n");
    return 1;
}
