// The floor `vindra --version` is measured against: a trivial Qt Widgets program that prints its
// version and ends, as `vindra --version` does, with the same Qt libraries linked and loaded.
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        // Reaches into Qt Widgets, so that the library is loaded as the application's is.
        std::printf("trivial_qt 1.0 (Qt %s, %s)\n", qVersion(),
                    QWidget::staticMetaObject.className());
        return 0;
    }
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    return 0;
}
