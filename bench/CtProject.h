// What the benchmarks that run the application on the real-size CT share: the project they open
// (the CT phantom imported into a local pixelwise-segmentation project, stored as the import
// stores it), the environment of their probe processes, and the median of their rounds.
#pragma once

#include "CtPhantom.h"
#include "dataset/DataComponentRegistration.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"

#include <QByteArray>
#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quarvex::Bench {

/// A label layer with one label of value 1.
inline std::unique_ptr<Project::PixelwiseLayer>
labelLayer(const char *name, const char *id, const char *label, const Eigen::Vector4d &color)
{
    ProjectLayers::PixelwiseLabelType type;
    type.name = label;
    type.value = 1;
    type.color = color;
    return std::make_unique<Project::PixelwiseLayer>(name, id, std::vector{type});
}

/// Writes the project `name` with `layers` and the CT phantom (with its noise) as its one
/// dataset into `folder`; false when a step fails.
inline bool writeCtProject(const QString &folder, const QString &name,
                           std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers)
{
    Vindra::registerDataComponents();
    Project::Settings settings;
    settings.name = name;
    settings.path = folder;
    settings.dataType = Flags<ProjectDataType>::fromInt(15);
    settings.projectType = ProjectType::PixelwiseSegmentation;
    std::unique_ptr<Project> project
        = Project::createNewLocalProject(settings, std::move(layers), {});
    Import::Entry entry;
    entry.path = QStringLiteral("/bench/source/ct.nii");
    entry.name = "CT_512x512x400";
    const auto image = makeCtPhantom(true);
    if (project->import(entry, true, image.get(), nullptr, nullptr).importedDatasets != 1)
        return false;
    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    return bool(ProjectHelpers::writeProjectDB(folder, std::move(db)));
}

/// The environment of a probe process: its home, settings and XDG folders in `root` (the home
/// made), no message boxes, the X display.
inline QProcessEnvironment probeEnvironment(const QTemporaryDir &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("QUARVEX_SETTINGS_DIR"),
                       root.filePath(QStringLiteral("settings")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("TEAMCITY_VERSION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QDir().mkpath(root.filePath(QStringLiteral("home")));
    return environment;
}

/// The start of a benchmark that runs probes of the application (`name` in its messages):
/// `--write-project <folder>` only writes its project with `writeProject` (to profile a probe
/// alone), and without an X display it stops. The exit code to stop with, or none to go on.
inline std::optional<int> startProbeBench(int argc, char **argv, const char *name,
                                          bool (*writeProject)(const QString &folder))
{
    if (argc == 3 && QByteArray(argv[1]) == "--write-project") {
        if (!writeProject(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "could not write the project\n");
            return 1;
        }
        return 0;
    }
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "%s needs an X display (xvfb-run -a)\n", name);
        return 1;
    }
    return std::nullopt;
}

/// The median of `values` (the upper one of an even count), −1 for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

}  // namespace Quarvex::Bench
