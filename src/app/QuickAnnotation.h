#pragma once

#include <Quarvex/Core/Progress.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Quarvex {

class DataSet;
class Project;
class SharedImageSet;

/// The in-memory project of the single-image mode and the dataset it annotates. No widgets.
namespace QuickAnnotation {

/// The body of a configuration address, fetched with one GET on the calling thread. `task`
/// (may be null) reports the transfer; cancelling it aborts. Throws std::runtime_error with the
/// text for the user, which names the address without user information and query.
QByteArray fetchConfiguration(const std::string &address, Progress::Task *task);

/// How a configuration address is fetched; fetchConfiguration() on the calling thread when empty.
using Fetch = std::function<QByteArray(const std::string &address)>;

/// The project of the single-image mode with its first label-map layer active. Without a
/// configuration: one layer "dummy layer" of 19 labels. A configuration is a web address
/// (starts with "http"; fetched with `fetch`), a JSON file or text (ends with ".json") or a
/// project file (ends with ".xml"), tested in this order and in any case. Throws
/// std::runtime_error with the text for the user.
std::unique_ptr<Project> makeProject(const std::optional<std::string> &configuration,
                                     const Fetch &fetch = {});

/// An in-memory project from the server's project description (name, layers with their
/// labels, tags). Null, after logging the reason, when the description cannot be applied.
std::unique_ptr<Project> projectFromDescription(const QJsonObject &description);

/// The chooser's entry for the index-th image set of a file that holds several: the patient
/// (with sex and birth date) when the image carries patient information, else its data name
/// ("CT (2)" from the second on), then a line with its description.
QString imageSetChoiceText(const SharedImageSet &image, int index);

/// Replaces the project's dataset by the image loaded from `path` with its label map (an empty
/// one when null) in the first layer and empty ones in the others. The previous dataset is
/// unloaded without saving and every descriptor is removed. Every layer's label map follows
/// the image's focused frame. Null when the image has no frame.
DataSet *installImage(Project &project, const QString &path, std::unique_ptr<SharedImageSet> image,
                      std::unique_ptr<SharedImageSet> labelMap);

}  // namespace QuickAnnotation
}  // namespace Quarvex
