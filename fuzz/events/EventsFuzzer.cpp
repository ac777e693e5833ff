// Feeds arbitrary bytes as a server project's event stream: a JSON array of events, each an
// object with "type" and "data" as the server sends them and, optionally, the "timestamp" it
// arrived with (else the next one in order). The events go one by one to a fresh server project
// with label-map layers "3" and "5", annotation layer "7", tags 8 to 10 and the datasets 10 and
// 11, as the project's session applies them: a refused dataset object throws
// std::runtime_error with a reason, which the session reports. Afterwards the project must
// still hold unique dataset ids, and every record must write its block as a save would.
#include "../Scratch.h"
#include "../ServerProject.h"
#include "common/JsonText.h"
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectFactory.h"

#include <Quarvex/Core/Properties.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Quarvex::Project;

/// A deleted dataset's cached files are removed from the user's data folder: keep that folder
/// in the process's own scratch space.
void useScratchDataFolder()
{
    static const bool done = [] {
        const std::string folder = FuzzHarness::scratchPath("events");
        QDir().mkpath(QString::fromStdString(folder));
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        ::setenv("HOME", folder.c_str(), 1);
        return true;
    }();
    (void)done;
}

const Quarvex::Properties &projectBlock()
{
    static const Quarvex::Properties block = [] {
        const auto local = FuzzHarness::serverProject();
        Quarvex::Properties b("project");
        local->configuration(&b);
        return b;
    }();
    return block;
}

QJsonObject datasetAdded(int id, const char *name)
{
    return QJsonDocument::fromJson(QByteArray(R"({"type": "2", "data": {"id": )")
                                   + QByteArray::number(id) + R"(, "name": ")" + name
                                   + R"(", "comments": "", "annotated_layers": [],
                                       "tags": [{"id": 8, "value": false}, {"id": 9, "value": 0},
                                                {"id": 10, "value": "arterial"}]}})")
        .object();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    useScratchDataFolder();
    // Read as the listener reads every message of the stream.
    const QJsonDocument document
        = Quarvex::Utils::jsonDocument(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!document.isArray())
        return 0;

    auto project = Quarvex::ProjectFactory::openServerProject(
        QStringLiteral("https://server/api/v1/projects/4"), projectBlock(), false);
    if (!project->applyRemoteEvent(1, datasetAdded(10, "first"))
        || !project->applyRemoteEvent(2, datasetAdded(11, "second")))
        std::abort();

    for (const QJsonValue value : document.array()) {
        const QJsonObject event = value.toObject();
        const QJsonValue timestamp = event.value(QLatin1String("timestamp"));
        const int at
            = timestamp.isDouble() ? timestamp.toInt(0) : project->latestEventTimestamp() + 1;
        try {
            project->applyRemoteEvent(at, event);
        } catch (const std::runtime_error &error) {
            if (!*error.what())
                std::abort();  // every refusal must say why
        }
    }

    QSet<QString> ids;
    for (const auto &record : project->descriptors()) {
        if (ids.contains(record->identifier()))
            std::abort();  // two records of one dataset
        ids.insert(record->identifier());
        Quarvex::Properties block;
        record->configuration(&block);
    }
    return 0;
}
