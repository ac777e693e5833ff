/*
 * Prepares a dataset for the host application in two steps: buildHalvardWorkspace() describes the
 * image, label maps and landmarks as a property tree, and writeHalvardWorkspace() stores such a
 * tree in a new temporary file whose path can be handed over. The parts of the tree refer to each
 * other by the names "data", "labels" and "experiment", which have to match wherever they appear.
 * Building also rewrites the label map file on disk, because the tree carries only its path.
 */
#include "project/HalvardWorkspace.h"

#include "dataset/DataDescriptor.h"
#include "dataset/LabelMapHelpers.h"
#include "io/QvfStorage.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace Quarvex {

namespace {

// Turns the point annotations of all frames into named landmarks. Other geometries are skipped, as
// are types beyond the project's definition; without a definition the type count is 0, so every
// annotation is skipped before `definition` is dereferenced.
void addLandmarks(Properties &annotations, const Project &project, const DataDescriptor &record)
{
    const DataDescriptor::GeometricAnnotationData *layer = record.geometricAnnotations();
    if (!layer)
        return;
    const auto frames = layer->loadAnnotations(nullptr);
    if (!frames)
        return;
    const Project::AnnotationLayer *definition = project.geometricAnnotations(std::nullopt);
    const std::size_t typeCount = definition ? definition->types().size() : 0;
    // One counter per type, running on across the frames: two points of type "A" in frame 0 and
    // one in frame 3 become "A 1", "A 2" and "A 3".
    std::vector<int> counters(typeCount, 1);
    for (std::size_t frame = 0; frame < frames->size(); ++frame) {
        for (const GeometricAnnotation &annotation : (*frames)[frame]) {
            const auto *point = std::get_if<Eigen::Vector3d>(&annotation.geometry);
            if (!point || annotation.type >= typeCount)
                continue;
            const QString name = QStringLiteral("%1 %2")
                                     .arg(definition->types()[annotation.type].name)
                                     .arg(counters[annotation.type]++);
            Properties *glPoint = annotations.addSubProperties("GlPoint");
            glPoint->setParam("name", name.toStdString());
            glPoint->setParam("labelText", name.toStdString());
            glPoint->setParam("points", *point);
            glPoint->setParam("maxPoints", int32_t(1));
            // Names the image output that "Load labels" declares in its "outputUids".
            glPoint->setParam("parentDataUid", std::string("data"));
            glPoint->setParam("frame", uint64_t(frame));
        }
    }
}

// The host reads label names and colours from the label-map file itself.
void refreshLabelMapFile(const Project &project, const DataDescriptor::PixelwiseData &layer)
{
    auto labelMap = layer.loadLabelMap(nullptr);
    if (!labelMap || !labelMap.value())
        return;
    SharedImageSet &image = *labelMap.value();
    if (const Project::PixelwiseLayer *definition = project.pixelwise(std::nullopt))
        Utils::setLabelDataComponent(image, definition->types(), true, true, {});
    // The host still opens the file; it shows the label names of the last good write.
    if (!IO::saveSharedImageSetToQvf(image, layer.dataPath(), true, nullptr))
        QVX_LOG_ERROR("Vindra.Utils", "Could not write the label names into {}",
                      layer.dataPath().toStdString());
}

}  // namespace

Properties buildHalvardWorkspace(const Project &project, const DataDescriptor &descriptor,
                                 bool saveLabels, const QString &experimentLabelsPath)
{
    Properties workspace;
    workspace.setParam("workspaceVersion", int32_t(10));
    Properties *algorithms = workspace.addSubProperties("Algorithms");
    Properties *annotations = workspace.addSubProperties("Annotations");
    Properties *load = algorithms->addSubProperties("Load labels");
    load->setParam("dataPath", descriptor.absoluteDataSourcePath().string());
    // An existing block is reused, so that the source is written into a single "dataSource" block.
    Properties *source = load->subProperties("dataSource");
    if (!source)
        source = load->addSubProperties("dataSource");
    descriptor.dataSource().configuration(*source);

    const DataDescriptor::PixelwiseData *labels = descriptor.pixelwise();
    load->setParam("pixelwiseProject", labels != nullptr);
    if (labels) {
        load->setParam("labelsPath", labels->dataPath().toStdString());
        if (!experimentLabelsPath.isEmpty())
            load->setParam("expLabelsPath", experimentLabelsPath.toStdString());
    }
    addLandmarks(*annotations, project, descriptor);

    load->setParam("name", descriptor.name().toStdString());
    load->setParam("execute", true);
    load->setParam("inputUids", std::string());
    // Without a label map layer the image is the only output, and `saveLabels` has no effect.
    if (!labels) {
        load->setParam("outputUids", std::string("data"));
        return workspace;
    }
    // The names are separated by spaces, and "experiment" is listed only when "expLabelsPath" was
    // set above.
    load->setParam(
        "outputUids",
        std::string(experimentLabelsPath.isEmpty() ? "data labels" : "data labels experiment"));
    // Done before the workspace is returned, so the file already holds the current names and
    // colours when the host opens it.
    refreshLabelMapFile(project, *labels);
    if (saveLabels) {
        Properties *save = algorithms->addSubProperties("Save labels");
        save->setParam("labelsPath", labels->dataPath().toStdString());
        // Unlike "Load labels", this algorithm is stored with "execute" off. Its input is the
        // "labels" output declared above.
        save->setParam("execute", false);
        save->setParam("inputUids", std::string("labels"));
    }
    return workspace;
}

std::optional<QString> writeHalvardWorkspace(const Properties &workspace)
{
    const std::string text = PropertiesIO::saveToString(workspace);
    if (text.empty())
        return std::nullopt;
    // The six X are replaced in place, so `pattern` holds the real file name afterwards. The 4
    // passed to mkstemps is the length of the suffix ".qws", which must stay behind them.
    QByteArray pattern
        = QFile::encodeName(QDir::tempPath() + QStringLiteral("/open_in_halvard_XXXXXX.qws"));
    // mkstemps opens with O_CREAT | O_EXCL and mode 0600.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return std::nullopt;
    const char *data = text.data();
    std::size_t left = text.size();
    bool ok = true;
    // A write may take only part of the data: if 4096 of 10000 bytes are written, the loop goes on
    // with the remaining 5904. An interrupted call is repeated; any other error, or a write of 0
    // bytes, ends the loop.
    while (ok && left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok) {
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // `ok` stands on the right so that fsync and close run even after a failed write; otherwise
    // the descriptor would stay open. Errors that surface only here also count as failure.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(pattern.constData());
        return std::nullopt;
    }
    return QFile::decodeName(pattern);
}

}  // namespace Quarvex
