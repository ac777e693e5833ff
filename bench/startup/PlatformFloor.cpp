// The part of `vindra --version` that the platform's libraries cost by themselves: a library in
// libTessmark's place that links the same platform libraries, in the same order, and whose
// `start` does what trivial_qt does. The floor program is the launcher's own source and link,
// with this library instead of libTessmark.
#include <QWidget>

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int start(int, char **)
{
    std::printf("platform_floor 1.0 (Qt %s, %s)\n", qVersion(),
                QWidget::staticMetaObject.className());
    return 0;
}
