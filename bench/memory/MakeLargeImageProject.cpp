// Writes a 512³ int16 NIfTI image (a body-like phantom) and a local project holding it as its
// one dataset, imported through the project's own import from that file, with one label-map
// layer. Prints the dataset's identifier on the last line of its output:
//   make_large_image_project <project folder> <image file (.nii)> [size]
// The memory script (open-large-image.sh) then opens that dataset in the application.
#include "dataset/DataComponentRegistration.h"
#include "dataset/DataDescriptor.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Quarvex;

namespace {

// A NIfTI-1 single file: the 348-byte header, four bytes of no extension, the voxels.
bool writeNifti(const QString &path, int n)
{
    std::vector<char> header(352, 0);
    const auto put = [&](size_t at, const auto &value) {
        std::memcpy(header.data() + at, &value, sizeof(value));
    };
    put(0, int32_t(348));
    const int16_t dim[8] = {3, int16_t(n), int16_t(n), int16_t(n), 1, 1, 1, 1};
    std::memcpy(header.data() + 40, dim, sizeof(dim));
    put(70, int16_t(4));   // datatype: signed 16-bit
    put(72, int16_t(16));  // bits per voxel
    const float pixdim[8] = {1.0f, 0.8f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(header.data() + 76, pixdim, sizeof(pixdim));
    put(108, 352.0f);      // vox_offset
    put(112, 1.0f);        // scl_slope
    put(123, char(10));    // xyzt_units: millimetres, seconds
    put(254, int16_t(1));  // sform_code: scanner
    const float srow[3][4] = {{0.8f, 0, 0, 0}, {0, 0.8f, 0, 0}, {0, 0, 1.0f, 0}};
    std::memcpy(header.data() + 280, srow, sizeof(srow));
    std::memcpy(header.data() + 344, "n+1\0", 4);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header.data(), 352) != 352)
        return false;
    // Air around an elliptic body of soft tissue with a bright ball of bone inside.
    std::vector<int16_t> slice(size_t(n) * size_t(n));
    const double c = (n - 1) / 2.0;
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double dx = (x - c) / (0.45 * n), dy = (y - c) / (0.35 * n);
                const double body = dx * dx + dy * dy;
                const double ball = std::hypot(x - c, y - c, z - c) / (0.15 * n);
                int16_t v = -1000;
                if (ball < 1.0)
                    v = int16_t(700 + (x + y + z) % 50);
                else if (body < 1.0)
                    v = int16_t(40 + (x * 7 + y * 3 + z) % 30);
                slice[size_t(y) * size_t(n) + size_t(x)] = v;
            }
        const qint64 bytes = qint64(slice.size() * sizeof(int16_t));
        if (file.write(reinterpret_cast<const char *>(slice.data()), bytes) != bytes)
            return false;
    }
    return file.commit();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.contains(QStringLiteral("--help"))) {
        std::fprintf(stderr,
                     "usage: make_large_image_project <project folder> <image file.nii> [size]\n"
                     "Writes a size³ int16 image (512 by default) and a project holding it.\n");
        return 2;
    }
    const int size = args.size() > 3 ? args[3].toInt() : 512;
    if (size < 8 || size > 2048) {
        std::fprintf(stderr, "make_large_image_project: size must be 8 to 2048\n");
        return 2;
    }
    if (!writeNifti(args[2], size)) {
        std::fprintf(stderr, "make_large_image_project: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }

    Vindra::registerDataComponents();
    Project::Settings settings;
    settings.name = QStringLiteral("Large image");
    settings.path = args[1];
    settings.dataType = Flags<ProjectDataType>::fromInt(15);
    settings.projectType = ProjectType::PixelwiseSegmentation;
    ProjectLayers::PixelwiseLabelType label;
    label.name = "Bone";
    label.value = 1;
    label.color = Eigen::Vector4d(0.9, 0.2, 0.2, 1.0);
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(
        std::make_unique<Project::PixelwiseLayer>("Labels", "labels", std::vector{label}));
    std::unique_ptr<Project> project
        = Project::createNewLocalProject(settings, std::move(layers), {});
    if (!project) {
        std::fprintf(stderr, "make_large_image_project: cannot create the project\n");
        return 1;
    }
    Import::Entry entry;
    entry.path = args[2];
    entry.name = "Phantom";
    const auto result = project->import({entry}, true, LayersToModify::All, nullptr);
    if (result.importedDatasets != 1) {
        for (const auto &error : result.errors)
            std::fprintf(stderr, "make_large_image_project: %s\n", error.c_str());
        return 1;
    }
    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    if (!ProjectHelpers::writeProjectDB(args[1], std::move(db))) {
        std::fprintf(stderr, "make_large_image_project: cannot write the project file\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(project->descriptors().back()->identifier()));
    return 0;
}
