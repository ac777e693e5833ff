// Feeds arbitrary bytes as the annotation server's JSON answers about a project: an object is
// read as the project's description (settings, layers, tags; also the quick-annotation
// configuration), an array as the project's dataset list, each entry a dataset record of a
// project with label-map layers "3" and "5", annotation layer "7" and tags 8 (yes or no), 9 (a
// number) and 10 (a choice of "arterial" and "venous"). A refused answer must
// throw std::runtime_error with a reason; whatever is accepted is written again (the
// description as the server keeps it, a record as the project file keeps it).
#include "../ServerProject.h"
#include "common/JsonText.h"
#include "dataset/DataDescriptor.h"
#include "project/Project.h"

#include <Quarvex/Core/Properties.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

using Quarvex::Project;

const Project &datasetsProject()
{
    static const std::unique_ptr<Project> project = FuzzHarness::serverProject();
    return *project;
}

void description(const QJsonObject &json)
{
    std::unique_ptr<Project> project;
    try {
        project = Project::dummyProject(json);
    } catch (const std::runtime_error &error) {
        if (!*error.what())
            std::abort();  // every refusal must say why
        return;
    }
    auto settings = project->settings();
    if (settings.name.isEmpty())
        return;  // the writer refuses an empty name, as the server does
    QJsonDocument(Project::toJson(settings, project->tagSystem().tagTypes(),
                                  project->pixelwiseLayers(), project->geometricAnnotationLayers()))
        .toJson();
}

void datasets(const QJsonArray &list)
{
    const Project &project = datasetsProject();
    for (const QJsonValue entry : list) {
        try {
            auto record = Quarvex::DataDescriptor::fromRemoteDesc(project, QStringLiteral("17"));
            record->configureFromRemote(entry.toObject());
            Quarvex::Properties block;
            record->configuration(&block);
        } catch (const std::runtime_error &error) {
            if (!*error.what())
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Read as the application reads every answer (Network::Response::document).
    const QJsonDocument document
        = Quarvex::Utils::jsonDocument(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (document.isObject())
        description(document.object());
    else if (document.isArray())
        datasets(document.array());
    return 0;
}
