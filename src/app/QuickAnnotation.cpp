/*
 * Turns a user's choice of configuration into an in-memory project and then puts one image into it
 * as its only dataset. makeProject() picks one reader by the form of the text; both JSON readers
 * end in projectFromDescription(), which reports failure as null, while the other steps throw
 * std::runtime_error with text for the user. installImage() works on such a project: it clears the
 * old dataset, prepares window and label map, and hands everything to a new DataSet that the
 * project then owns.
 */
#include "app/QuickAnnotation.h"

#include "common/JsonText.h"
#include "common/Utils.h"
#include "dataset/AutomaticWindow.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace Quarvex::QuickAnnotation {

namespace {

using PixelwiseLayer = Project::PixelwiseLayer;

/// 19 labels "Label n" of value n in the label colours, in one layer.
std::unique_ptr<Project> defaultProject()
{
    // The colour table is read from index 1 to 19, so it needs at least 20 entries; "Label 1" gets
    // entry 1 and entry 0 is not used.
    std::vector<Project::PixelwiseLabelType> labels;
    for (int n = 1; n <= 19; ++n) {
        Project::PixelwiseLabelType label;
        label.name = QString("Label %1").arg(n);
        label.value = uint8_t(n);
        label.color = Utils::colors()[std::size_t(n)];
        labels.push_back(std::move(label));
    }
    std::vector<std::unique_ptr<PixelwiseLayer>> layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("dummy layer", "dummyLayerId", labels));
    return Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
}

// `errorPrefix` goes in front of the parser's own message. Only text that does not parse throws
// here: valid JSON that is an array yields an empty object, which projectFromDescription() then
// has to judge.
std::unique_ptr<Project> fromJsonText(const QByteArray &text, const std::string &errorPrefix)
{
    QJsonParseError error;
    const QJsonDocument document = Utils::jsonDocument(text, &error);
    if (document.isNull())
        throw std::runtime_error(errorPrefix + error.errorString().toStdString());
    return projectFromDescription(document.object());
}

// An empty `fetch` means a blocking GET on this thread without a task, hence without progress or
// cancelling. Whatever the fetch throws passes through to the caller unchanged.
std::unique_ptr<Project> fromAddress(const std::string &address, const Fetch &fetch)
{
    const QByteArray body = fetch ? fetch(address) : fetchConfiguration(address, nullptr);
    QJsonParseError error;
    const QJsonDocument document = Utils::jsonDocument(body, &error);
    if (document.isNull())
        throw std::runtime_error(
            fmt::format("Could not parse project config: {}", error.errorString().toStdString()));
    return projectFromDescription(document.object());
}

// An existing path is read as a file; anything else is parsed as the JSON text itself, so the name
// of a file that does not exist ends in a parse error.
std::unique_ptr<Project> fromJsonConfiguration(const std::string &configuration)
{
    const QString path = QString::fromStdString(configuration);
    const QFileInfo info(path);
    if (!info.exists())
        return fromJsonText(QByteArray::fromStdString(configuration),
                            "Could not parse provided project configuration as JSON: ");
    QFile file(path);
    // A named pipe would block the open; only a regular file is read.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("Could not open " + configuration);
    return fromJsonText(file.readAll(), "Could not parse provided project configuration as JSON: ");
}

// The properties are moved into readProjectDB(), so `root` must not be read after that call. Only
// the project part of the result goes into the in-memory project.
std::unique_ptr<Project> fromProjectFile(const std::string &path)
{
    std::optional<Properties> root = PropertiesIO::loadFromXML(path);
    if (!root)
        throw std::runtime_error("Project configuration is not a valid project.xml file");
    const ProjectHelpers::ProjectDB content = ProjectHelpers::readProjectDB(std::move(*root));
    return Project::dummyProject(content.project);
}

/// Windows the image as a dataset opens without a stored window, in 3D too for a volume.
void autoWindow(SharedImageSet &image)
{
    // When no window can be determined the image keeps its display options untouched, and none are
    // created.
    const auto window = automaticWindow(image);
    if (!window)
        return;
    DisplayOptions3d *options3d = nullptr;
    // Stays null for a focused frame of one slice, so applyWindow() gets 3D options only for a
    // volume.
    if (const SharedImage *focus = image.img(-1); focus && focus->descriptor().slices > 1)
        options3d = image.components().getOrCreate<DisplayOptions3d>();
    applyWindow(*window, *image.components().getOrCreate<DisplayOptions2d>(), options3d);
}

/// A one-line summary of the image set: its frames' size and count.
QString describe(const SharedImageSet &image)
{
    // A volume of 512 x 512 x 40 in 3 frames gives "512 x 512 x 40, 3 frames"; a single flat image
    // gives just "512 x 512". The size is that of the focused frame only.
    const SharedImage *focus = image.img(-1);
    if (!focus)
        return QString("empty");
    const ImageDescriptor &d = focus->descriptor();
    QString text = QString("%1 x %2").arg(d.width).arg(d.height);
    if (d.slices > 1)
        text += QString(" x %1").arg(d.slices);
    if (image.size() > 1)
        text += QString(", %1 frames").arg(image.size());
    return text;
}

}  // namespace

// Exceptions end here: the reason goes to the log, and makeProject() turns the null into its
// general "Project configuration failed".
std::unique_ptr<Project> projectFromDescription(const QJsonObject &description)
{
    try {
        return Project::dummyProject(description);
    } catch (const std::exception &e) {
        QVX_LOG_ERROR("", "Could not configure dummy project: {}", e.what());
        return nullptr;
    }
}

QByteArray fetchConfiguration(const std::string &address, Progress::Task *task)
{
    Network::initManager();
    // A project configuration is JSON, whatever type the server declares.
    const Network::JsonResponseLimit jsonLimit;
    // `jsonLimit` is a named local so that it still exists during this request; an unnamed
    // temporary would be gone before it.
    const Network::Response response = Network::blockingGetRequest(Filesystem::Url(address), task);
    // The address may carry a user, a password or a token: the message names it without them.
    const std::string shown = Network::loggableUrl(Filesystem::Url(address));
    // Tested before the status, so that a cancelled transfer is reported as cancelled and not as a
    // server error.
    if (task && task->wasCanceled())
        throw std::runtime_error(
            fmt::format("Fetching the project config from {} was cancelled", shown));
    // Only 200 counts as success; other 2xx answers, such as 204 without a body, are errors too.
    if (response.status != 200)
        throw std::runtime_error(
            fmt::format("Could not fetch project config from {}: server returned status of {}",
                        shown, int(response.status)));
    return response.bytes();
}

std::unique_ptr<Project> makeProject(const std::optional<std::string> &configuration,
                                     const Fetch &fetch)
{
    std::unique_ptr<Project> project;
    if (!configuration) {
        project = defaultProject();
        if (!project)
            throw std::runtime_error("Unknown error");
    } else {
        const QString text = QString::fromStdString(*configuration);
        if (text.startsWith("http", Qt::CaseInsensitive))
            project = fromAddress(*configuration, fetch);
        else if (text.endsWith(".json", Qt::CaseInsensitive))
            project = fromJsonConfiguration(*configuration);
        else if (text.endsWith(".xml", Qt::CaseInsensitive))
            project = fromProjectFile(*configuration);
        // Null either because the text fits none of the three forms or because
        // projectFromDescription() has logged a failure.
        if (!project)
            throw std::runtime_error("Project configuration failed");
    }
    // This also guarantees that index 0, made active next, exists.
    if (project->pixelwiseLayers().empty())
        throw std::runtime_error(
            "Quick segmentation currently requires at least one pixelwise layer");
    project->setActivePixelwise(0);
    return project;
}

// `index` counts from 0 but is shown from 1, and only when there is no patient information: index
// 0 gives "CT", index 1 gives "CT (2)".
QString imageSetChoiceText(const SharedImageSet &image, int index)
{
    QString text;
    if (const auto *info = image.components().get<ImageInfoDataComponent>()) {
        text = QString::fromStdString(info->patientName.value());
        if (info->patientSex.value() == ImageInfoDataComponent::Male)
            text += " [M]";
        else if (info->patientSex.value() == ImageInfoDataComponent::Female)
            text += " [F]";
        const QString birth = QString::fromStdString(info->patientBirthDate.value());
        // Cut by position from a date of the form YYYYMMDD: "19700131" becomes "[1970/01/31]".
        if (!birth.isEmpty())
            text += QString("[%1/%2/%3]").arg(birth.mid(0, 4), birth.mid(4, 2), birth.mid(6, 2));
    } else {
        text = QString::fromStdString(image.name());
        if (index > 0)
            text += QString(" (%1)").arg(index + 1);
    }
    return text + "\n" + describe(image);
}

// Takes ownership of both image sets; `image` must not be null. The returned pointer belongs to
// the project. When loading fails, the old dataset is already gone and the new descriptor stays in
// the project without a current dataset.
DataSet *installImage(Project &project, const QString &path, std::unique_ptr<SharedImageSet> image,
                      std::unique_ptr<SharedImageSet> labelMap)
{
    project.unloadCurrentDataSet();
    // The pointers are collected first because deleteDescriptors() changes the list that this loop
    // walks through. The dataset is unloaded before that, as it was loaded from one of these
    // descriptors.
    std::vector<DataDescriptor *> previous;
    for (const auto &descriptor : project.descriptors())
        previous.push_back(descriptor.get());
    if (!previous.empty())
        project.deleteDescriptors(previous);

    image->setName("Dataset");
    // A label map passed in keeps its name. If no compatible one can be made, `labelMap` stays
    // null and DataSet::load() gets an empty list.
    if (!labelMap) {
        labelMap = Seg::createCompatibleLabelMap(*image);
        if (labelMap)
            labelMap->setName("Label Map");
    }
    autoWindow(*image);

    DataSource source;
    source.path = path.toStdString();
    project.addDummyDescriptor(DataDescriptor::create(project, path, *image, source));
    // Relies on addDummyDescriptor() having appended the new descriptor at the end.
    DataDescriptor &descriptor = *project.descriptors().back();
    // Kept before `image` is moved away, because the signal connection below still needs the image
    // set.
    SharedImageSet *shown = image.get();
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    if (labelMap)
        labelMaps.push_back(std::move(labelMap));
    std::unique_ptr<DataSet> dataSet
        = DataSet::load(descriptor, std::move(image), std::move(labelMaps), true);
    if (!dataSet)
        return nullptr;
    // Every layer's label map shows the image's focused frame; the data set owns both ends.
    DataSet *raw = dataSet.get();
    // The handler asks the project for its current dataset at each change instead of using `raw`,
    // and does nothing while there is none. Layers without data or without a label map are
    // skipped. `project` is captured by reference and so must outlive the connection.
    shown->selection().signalSelectionChanged.connect(raw, [&project, shown] {
        DataSet *current = project.currentDataSet();
        if (!current)
            return;
        for (std::size_t i = 0; i < project.pixelwiseLayers().size(); ++i)
            if (DataSet::PixelwiseData *layer = current->pixelwise(i))
                if (SharedImageSet *labels = layer->labelMap())
                    labels->selection().setFocus(shown->selection().focus());
    });
    project.setCurrentDataSet(std::move(dataSet));
    return project.currentDataSet();
}

}  // namespace Quarvex::QuickAnnotation
