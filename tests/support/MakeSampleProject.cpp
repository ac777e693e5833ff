// Writes a sample project to try the application on: make_sample_project <folder> [datasets].
#include "support/SampleProjectOnDisk.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

// Takes folder and count from the command line and leaves the writing to
// writeSampleProjectOnDisk(). Returns 2 without a folder and 1 when writing throws. A count that
// is no number becomes 0 through atoi.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sample_project <folder> [datasets, default 30]\n");
        return 2;
    }
    const int datasets = argc > 2 ? std::atoi(argv[2]) : 30;
    try {
        Quarvex::Testing::writeSampleProjectOnDisk(QString::fromLocal8Bit(argv[1]), datasets);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("Wrote a project with %d datasets to %s\n", datasets, argv[1]);
    return 0;
}
