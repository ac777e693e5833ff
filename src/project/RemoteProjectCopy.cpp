// Creating projects on an annotation server and copying a local project to one.
#include "common/QFormat.h"
#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSource.h"
#include "dataset/ProjectStorage.h"
#include "io/QvfStorage.h"
#include "io/ServerDatasets.h"
#include "network/DatasetEndpoints.h"
#include "network/Network.h"
#include "network/ServerStatus.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QJsonDocument>
#include <QScopeGuard>

#include <fmt/format.h>

#include <tuple>

namespace Quarvex {

namespace {

/// What could not be copied: one entry per dataset and reason, listed by dataset name. Two
/// datasets of the same name are two entries.
class CopyFailures
{
public:
    void add(const DataDescriptor &record, const QString &reason)
    {
        // The set drops an exact repetition, while the same dataset with another reason is a
        // further entry. The identifier keeps datasets of equal name apart.
        m_entries.emplace(record.name(), record.identifier(), reason);
    }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    std::string lines() const
    {
        // One line per entry, for example "- Scan1 (Could not load image data.)", each ending in a
        // line break. The identifier serves the ordering and is not printed.
        std::string text;
        for (const auto &[name, id, reason] : m_entries)
            text += fmt::format("- {} ({})\n", name.toStdString(), reason.toStdString());
        return text;
    }

private:
    // Name, identifier, reason: the order of the tuple's elements is the sort order of the report.
    std::set<std::tuple<QString, QString, QString>> m_entries;
};

/// A server project with the layers and tags of a local one; the server gives the ids.
struct ServerDefinitions
{
    // The vectors have the shapes that createNewRemoteProject() takes, and the layers in them are
    // new objects owned here, so the local project's layers stay untouched.
    std::vector<TagType> tags;
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> pixelwise;
    std::vector<std::unique_ptr<Project::AnnotationLayer>> geometric;
};

// Keeps the order of tags and layers. That order matters, because differences() compares the
// layers by position and copyDataset() pairs them by index.
ServerDefinitions serverDefinitions(const Project &local)
{
    ServerDefinitions definitions;
    // Taken by value on purpose: the id is overwritten in the copy and the local tag keeps its
    // own.
    for (TagType tag : local.tagSystem().tagTypes()) {
        tag.id = QStringLiteral("-1");
        definitions.tags.push_back(std::move(tag));
    }
    for (const auto &layer : local.pixelwiseLayers()) {
        std::vector<Project::PixelwiseLabelType> labels;
        // The label of value 0 is not sent: a layer with the values 0, 1 and 2 is defined on the
        // server with 1 and 2.
        for (const auto &label : layer->types())
            if (label.value != 0)
                labels.push_back(label);
        definitions.pixelwise.push_back(std::make_unique<Project::PixelwiseLayer>(
            layer->name(), QStringLiteral("-1"), std::move(labels)));
    }
    for (const auto &layer : local.geometricAnnotationLayers())
        definitions.geometric.push_back(std::make_unique<Project::AnnotationLayer>(
            layer->name(), QStringLiteral("-1"), layer->types()));
    return definitions;
}

/// Why the new project cannot take the local one's data, if it cannot.
std::optional<std::string> differences(const Project &local, const Project &remote)
{
    // Equal names in another order count as different. copyDataset() pairs layers by index, so
    // with local "Liver, Lung" and remote "Lung, Liver" the liver's label map would be stored in
    // the lung layer.
    const auto sameNames = [](const auto &a, const auto &b) {
        // The sizes are compared first, so that the loop can index both lists with the same i.
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i]->name() != b[i]->name())
                return false;
        return true;
    };
    if (!sameNames(local.pixelwiseLayers(), remote.pixelwiseLayers()))
        return "Sequence of remote pixelwise layers differs from local.";
    if (!sameNames(local.geometricAnnotationLayers(), remote.geometricAnnotationLayers()))
        return "Sequence of remote annotation layers differs from local.";
    // For tags only the number is compared, not their names or order.
    if (local.tagSystem().tagTypes().size() != remote.tagSystem().tagTypes().size())
        return "Number of tags differs from local.";
    return std::nullopt;
}

/// Uploads one dataset with its layers into the new project; what failed goes to `failures`.
void copyDataset(const DataDescriptor &record, Project &remote, CopyFailures &failures,
                 Progress *progress)
{
    // Without an image there is nothing to create on the server, so the dataset is reported and
    // left out. The caller goes on with the next one.
    const std::unique_ptr<SharedImageSet> image = record.loadImage(nullptr);
    if (!image) {
        failures.add(record, QStringLiteral("Could not load image data."));
        return;
    }
    const std::unique_ptr<ByteBuffer> buffer = IO::sharedImageSetToBuffer(*image, nullptr);
    if (!buffer) {
        failures.add(record, QStringLiteral("Could not export dataset to QuarvexFile"));
        return;
    }
    const ProjectContext &context = remote;
    const Filesystem::Url address(remote.settings().path.toStdString());
    // The server keeps the image as a native file of its own.
    auto dataset = IO::newServerDataset(context, record, DataSource::ownedFileSource(), *image,
                                        remote.tagSystem().tagTypes(),
                                        Network::sharedBytes(*buffer), "file.qvf");
    // A failure to prepare the dataset is put into the same type as a refusal by the server, so
    // the check below handles both.
    auto uploaded = dataset
                        ? Network::addDatasetToProject(address, *dataset,
                                                       *remote.authProviderShared(), progress)
                        : Utils::Expected<int, std::string>(Utils::makeUnexpected(dataset.error()));
    // Without a dataset on the server there is no identifier to store layers under, so this ends
    // the copy of the dataset.
    if (!uploaded) {
        failures.add(record, QStringLiteral("Server didn't accept dataset: ")
                                 + QString::fromStdString(uploaded.error()));
        return;
    }
    // The identifier the server gave the new dataset. Everything sent from here on uses it,
    // whereas failures are still recorded under the local record.
    const QString id = QString::number(*uploaded);

    ProjectStorage &storage = context.storage();
    // The same token goes with the lock, the saves, the renewals and the release, and so ties them
    // to one holder. It is drawn anew for each dataset.
    const std::string token = Utils::randomString(14).toStdString();
    // If the lock is not granted, the image is already on the server but none of its layers are
    // sent.
    if (!storage.locks().lockDataset(context, id, token)) {
        failures.add(record, QStringLiteral("Could not lock dataset for uploading label map"));
        return;
    }
    // A renewal the server refuses ends the lock: then nothing is released.
    bool locked = true;
    // Runs on every way out of the function, an exception included. It captures by reference, so
    // it sees the value `locked` has at the end and not the one it has here. The result of the
    // release is dropped.
    const auto release = qScopeGuard([&] {
        if (locked)
            static_cast<void>(storage.locks().releaseDatasetLock(context, id, token));
    });
    // Called after each stored layer, so that the lock is renewed in the course of a long copy.
    // After one refusal `locked` stays false and no further renewal is tried; the loops still go
    // on, and each save reports its own result.
    const auto renew = [&] {
        if (locked && !storage.locks().acquireDatasetLock(context, id, token))
            locked = false;
    };

    // Runs over the remote layers and takes the local data of the same index, which holds because
    // differences() found both sequences equal. A record may have fewer entries than there are
    // layers, hence the bounds check.
    for (std::size_t i = 0; i < remote.pixelwiseLayers().size(); ++i) {
        const DataDescriptor::PixelwiseData *layer
            = i < record.pixelwiseRecords().size() ? record.pixelwiseRecords()[i].get() : nullptr;
        // A layer without data is normal and not recorded as a failure.
        if (!layer || !layer->hasData())
            continue;
        auto labelMap = layer->loadLabelMap(progress);
        // Two cases: loading failed, or it succeeded but gave no label map. The message counts
        // layers from 0, so the first one is "layer 0".
        if (!labelMap || !*labelMap) {
            failures.add(record, QStringLiteral("Could not load labelmap for layer %1").arg(i));
            continue;
        }
        // The layer's id comes from the remote project and the contents from the local record. A
        // refusal skips this layer only, and the ones after it are still tried.
        if (!storage.saveLabelMap(context, remote.pixelwiseLayers()[i]->id(), id, **labelMap, true,
                                  token, progress)) {
            failures.add(record,
                         QStringLiteral("Server did not accept label map for layer %1").arg(i));
            continue;
        }
        renew();
    }
    // Follows the same scheme as the label maps, under the same lock and token.
    for (std::size_t j = 0; j < remote.geometricAnnotationLayers().size(); ++j) {
        const DataDescriptor::GeometricAnnotationData *layer
            = j < record.geometricAnnotationRecords().size()
                  ? record.geometricAnnotationRecords()[j].get()
                  : nullptr;
        if (!layer || !layer->hasData())
            continue;
        const auto annotations = layer->loadAnnotations(progress);
        if (!annotations) {
            failures.add(record, QStringLiteral("Could not load annotations for layer %1").arg(j));
            continue;
        }
        if (!storage.saveLayerAnnotations(context, remote.geometricAnnotationLayers()[j]->id(), id,
                                          *annotations, true, token)) {
            failures.add(record,
                         QStringLiteral("Server did not accept annotations for layer %1").arg(j));
            continue;
        }
        // Reached only after a successful save, since the failures above continue with the next
        // layer.
        renew();
    }
}

}  // namespace

// Posts the definition, takes the id from the answer and then loads the project from the server,
// so the result carries the ids given there and not those passed in. Every failure is thrown as
// std::runtime_error, including those of loadRemoteProject().
std::unique_ptr<Project>
Project::createNewRemoteProject(Settings settings, const std::vector<TagType> &tags,
                                const std::vector<std::unique_ptr<PixelwiseLayer>> &pixelwise,
                                const std::vector<std::unique_ptr<AnnotationLayer>> &geometric,
                                std::shared_ptr<Network::AuthorizationProvider> authProvider,
                                Progress *progress)
{
    if (settings.name.isEmpty())
        throw std::runtime_error("Invalid project name");
    if (!authProvider)
        throw std::runtime_error("Not logged in to the server.");
    // Here the settings' path is the address of the server, as the project has none yet. It must
    // be read before the settings are moved away on the next statement.
    const Filesystem::Url server(settings.path.toStdString());
    const QByteArray body
        = QJsonDocument(toJson(std::move(settings), tags, pixelwise, geometric)).toJson();
    std::unique_ptr<Progress::Task> task
        = progress ? progress->addTask(0, "Creating new remote project...") : nullptr;
    const Network::JsonResponseLimit jsonLimit;
    const Network::Response response = Network::blockingRequest(
        Network::getProjectUrl(server, ""), *authProvider, Network::RequestType::Post,
        Network::ContentType::Json, Network::bodyView(body), true, task.get());
    // Parsed before the status is looked at, because a refusal may carry its details as JSON too.
    const QJsonDocument answer = response.document();
    if (!Network::isSuccessStatus(response.status))
        throw std::runtime_error(Network::withErrorDetails(
            fmt::format("Creating remote project failed ({})", Network::failureReason(response)),
            answer.object(), "\n"));
    // A missing id or one that is not a whole number becomes -1 and is refused below: {"id": 17}
    // gives 17, {"id": "17"} gives -1. The id 0 is accepted.
    const int id = answer.object().value(QLatin1String("id")).toInt(-1);
    if (!answer.isObject() || id < 0)
        throw std::runtime_error("Unexpected answer from server");
    return loadRemoteProject(Network::getProjectUrl(server, std::to_string(id)).string(),
                             std::move(authProvider));
}

// Failures before the first dataset is copied are returned as an error. From then on the project
// is returned in any case, with a message if some data did not arrive.
Utils::Expected<Project::RemoteCopy, std::string> Project::copyToRemote(
    const Filesystem::Url &serverUrl, const std::optional<std::set<QString>> &datasets,
    std::shared_ptr<Network::AuthorizationProvider> authProvider, Progress *progress) const
{
    // Lives until the function returns and so spans the whole copy, while the check below has a
    // task that ends with its block.
    std::unique_ptr<Progress::Task> copying
        = progress ? progress->addTask(0, "Copying to remote server...") : nullptr;
    {
        std::unique_ptr<Progress::Task> checking
            = progress ? progress->addTask(0, "Checking server...") : nullptr;
        if (!Network::checkServer(serverUrl, checking.get()).isUsable())
            return Utils::makeUnexpected(std::string("Remote URL invalid or server unresponsive"));
    }
    if (!authProvider)
        return Utils::makeUnexpected(
            std::string("Project was not copied because no valid authentication was provided."));

    // Only the name and the two types are taken over from the local project; path, storage,
    // grouping and revision are set for a project that starts on the server.
    Settings settings;
    settings.name = m_settings.name;
    settings.path = QString::fromStdString(serverUrl.string());
    settings.projectType = m_settings.projectType;
    settings.dataType = m_settings.dataType;
    settings.internalDataStorage = true;
    settings.groupingHierarchy = {"Patient", "Study", "Series"};
    settings.revision = 0;
    const ServerDefinitions definitions = serverDefinitions(*this);
    std::unique_ptr<Project> remote;
    // createNewRemoteProject() throws, this function returns its errors; the translation happens
    // here.
    try {
        remote = createNewRemoteProject(settings, definitions.tags, definitions.pixelwise,
                                        definitions.geometric, authProvider, progress);
    } catch (const std::exception &error) {
        return Utils::makeUnexpected(std::string(error.what()));
    }
    // Has to pass before the first dataset is sent, since copyDataset() relies on matching layer
    // positions.
    if (auto different = differences(*this, *remote))
        return Utils::makeUnexpected(std::move(*different));

    CopyFailures failures;
    // No set at all means every dataset, whereas an empty set selects none. Identifiers in the set
    // that match no record have no effect.
    for (const auto &record : m_descriptors)
        if (!datasets || datasets->count(record->identifier()) > 0)
            copyDataset(*record, *remote, failures, progress);
    // An empty message tells the caller that everything selected was copied.
    if (failures.empty())
        return RemoteCopy{std::move(remote), std::string()};
    // The single reasons go to the log only; the returned message holds just the number of
    // entries.
    QVX_LOG_ERROR("", "Failed to upload the following datasets or part of their data:\n{}",
                  failures.lines());
    return RemoteCopy{
        std::move(remote),
        fmt::format("Failed to upload {} dataset{}. This usually caused by missing datasets "
                    "files. Check the log file for details.",
                    failures.size(), failures.size() == 1 ? "" : "s")};
}

}  // namespace Quarvex
