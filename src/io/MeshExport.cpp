/*
 * Converts a label map to surface meshes, one frame at a time, and writes the meshes through the
 * library's mesh writer. The conversion reads the frame that has the focus, so the loop moves the
 * focus of a clone and leaves the caller's const set alone. File names start from the requested
 * path and gain a part for the mesh name when a frame yields several meshes, and one for the frame
 * number when there are several frames. The result counts the files written.
 */
#include "io/ExportWriters.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/MeshIoAlgorithm.h>
#include <Quarvex/Imaging/LabelToMeshAlgorithm.h>

#include <QFileInfo>

#include <memory>
#include <vector>

namespace Quarvex::IO {

namespace {

/// dir + "/" + base + "_" + part + "." + suffix, the base ending at the file name's first dot.
QString withNamePart(const QString &path, const QString &part)
{
    // baseName() stops at the first dot and completeSuffix() takes all after it: "/d/out.v2.stl"
    // with the part "3" gives "/d/out_3.v2.stl".
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/") + info.baseName() + QStringLiteral("_") + part
           + QStringLiteral(".") + info.completeSuffix();
}

/// Label names are chosen by users (on a server, by any of them): they must not leave the
/// chosen folder, so separators and NUL become "_", and so does a name that is "." or "..".
QString safeNamePart(const std::string &meshName)
{
    QString part = QString::fromStdString(meshName);
    for (QChar &c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    }
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        part = QStringLiteral("_");
    return part;
}

}  // namespace

const std::vector<const char *> &meshFileExtensions()
{
    static const std::vector<const char *> extensions{"stl", "ply",  "off", "obj",
                                                      "wrl", "surf", "grid"};
    return extensions;
}

int exportToMeshes(const SharedImageSet &labelMap, const QString &path, Progress *progress)
{
    const int frames = labelMap.size();
    std::unique_ptr<Progress::Task> task;
    if (progress)
        task = progress->addTask(frames, "Exporting annotations...");
    const std::unique_ptr<SharedImageSet> copy = labelMap.clone();
    int written = 0;
    for (int f = 0; f < frames; ++f) {
        if (task)
            task->setCurrentStep(f);
        copy->selection().setFocus(f);
        LabelToMeshAlgorithm conversion(copy.get());
        conversion.smooth.setValue(true);
        // A single frame makes the frame counter useless as a display, so the conversion then
        // reports its own progress.
        if (frames == 1)
            conversion.setProgress(progress);
        conversion.compute();
        OwningDataList output = conversion.takeOutput();
        std::vector<std::unique_ptr<Mesh>> meshes;
        while (!output.empty()) {
            std::unique_ptr<Data> item = output.extractItem(0);
            if (auto *mesh = dynamic_cast<Mesh *>(item.get())) {
                // `item` and `mesh` point to the same object, so `item` must let go before the
                // list takes ownership, or it would be deleted twice. Items of other types are
                // destroyed here.
                item.release();
                meshes.emplace_back(mesh);
            }
        }
        for (const std::unique_ptr<Mesh> &mesh : meshes) {
            QString name = path;
            if (meshes.size() > 1)
                name = withNamePart(name, safeNamePart(mesh->name()));
            // The frame number goes last: "/d/out.stl" with the mesh "liver" among several in
            // frame 1 becomes "/d/out_liver.stl", then "/d/out_liver_1.stl".
            if (frames > 1)
                name = withNamePart(name, QString::number(f));
            MeshIoAlgorithm writer(DataList{mesh.get()});
            writer.setLocation(name.toUtf8().toStdString());
            writer.compute();
            // A failed write is left out of the count and does not stop the remaining meshes.
            if (writer.status() == Algorithm::Success)
                ++written;
        }
    }
    return written;
}

}  // namespace Quarvex::IO
