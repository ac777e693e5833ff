// Writes the GUI fixture project:
//   make_fixture_project <folder> [datasets] [--records-only | --thumbnails-only]
#include "project/Project.h"
#include "support/FixtureProject.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

// Turns the command line into FixtureOptions and writes the project, returning 2 for wrong usage,
// 1 for a failure and 0 otherwise.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args.contains(QStringLiteral("--help"))) {
        std::fprintf(stderr,
                     "usage: make_fixture_project <folder> [datasets] [--records-only | "
                     "--thumbnails-only]\n"
                     "Writes a sample project (default 30 datasets) into an empty or new folder.\n"
                     "Without images: --records-only writes the records alone, --thumbnails-only "
                     "also a small thumbnail per dataset.\n");
        return 2;
    }
    Quarvex::Testing::FixtureOptions options;
    // The count is read only in second place, after the folder; an option there leaves the default
    // of 30. Text that is no number becomes 0 and gives a project without datasets.
    if (args.size() > 2 && !args[2].startsWith(QLatin1String("--")))
        options.datasets = args[2].toInt();
    options.thumbnails = args.contains(QStringLiteral("--thumbnails-only"));
    // If both options are given, --thumbnails-only wins: images are off and thumbnails on.
    options.images = !options.thumbnails && !args.contains(QStringLiteral("--records-only"));
    try {
        const auto project = Quarvex::Testing::writeFixtureProject(args[1], options);
        std::printf("%s: %zu datasets\n", qPrintable(args[1]), project->descriptors().size());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make_fixture_project: %s\n", error.what());
        return 1;
    }
    return 0;
}
