#include "app/UrlHandler.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/String.h>

namespace Quarvex::UrlHandler {

namespace {

constexpr const char *kScheme = "quarvexvindra";
// Everything that would end or split a query value, the percent sign among them.
constexpr const char *kReservedInLocation = "!#$%&*+,;=?@[]:/";

std::optional<Vindra::Args::Command> openProjectCommand(const Filesystem::Url &url)
{
    std::optional<std::string> project;
    std::optional<std::string> dataset;
    for (const auto &item : url.subqueries()) {
        if (item.key == "project")
            project = Filesystem::Url(Filesystem::Url::percentDecoded(item.value)).string();
        else if (item.key == "dataset")
            dataset = item.value;
    }
    if (!project)
        return std::nullopt;

    Vindra::Args::OpenProjectCommand command;
    command.projectPath = std::move(project);
    command.datasetId = std::move(dataset);
    command.fromLink = true;
    return command;
}

std::optional<Vindra::Args::Command> annotateCommand(const Filesystem::Url &url)
{
    Vindra::Args::AnnotateCommand command;
    for (const auto &item : url.subqueries()) {
        std::optional<std::string> *field = nullptr;
        if (item.key == "image")
            field = &command.imageFile;
        else if (item.key == "project")
            field = &command.projectConfig;
        else if (item.key == "segmentation" || item.key == "seg")
            field = &command.segmentationFile;
        else if (item.key == "export")
            field = &command.exportPath;
        if (field)
            *field = Filesystem::Url::percentDecoded(item.value);
    }
    if (!command.imageFile)
        return std::nullopt;
    command.fromLink = true;
    return command;
}

}  // namespace

Filesystem::Url generateShareLink(std::string const &projectLocation,
                                  std::optional<std::string> datasetId)
{
    Filesystem::Url link(kScheme, "", "open-project", "", "");
    link.appendSubquery("project",
                        Filesystem::Url::percentEncoded(projectLocation, kReservedInLocation));
    if (datasetId)
        link.appendSubquery("dataset", *datasetId);
    return link;
}

std::optional<Vindra::Args::Command> parseShareLink(std::string const &text)
{
    const Filesystem::Url url(text);
    if (String::toLowerCopy(url.scheme()) != kScheme)
        return std::nullopt;

    QVX_LOG_INFO("", "{}", url.path());
    if (url.path() == "open-project")
        return openProjectCommand(url);
    if (url.path() == "annotate")
        return annotateCommand(url);
    return std::nullopt;
}

}  // namespace Quarvex::UrlHandler
