#pragma once

#include "project/Project.h"

namespace Quarvex::Network {

/// The project's description as the server keeps it now (GET of the project address). Fails
/// with "Updating remote project failed (HTTP status N)" and the server's details, one "\n\t"
/// line each, or "Invalid server reply" when the answer is no JSON object. Blocks.
Utils::Expected<QJsonObject, std::string> getProjectDescription(const Filesystem::Url &projectUrl,
                                                                AuthorizationProvider &provider,
                                                                Progress::Task *task = nullptr);

/// Replaces the server project's description with `description` (PUT to the project address).
/// Throws as editProject does when the server refuses. Blocks.
void putProjectDescription(const Filesystem::Url &projectUrl, AuthorizationProvider &provider,
                           const QJsonObject &description, Progress::Task *task = nullptr);

/// Sends a changed configuration of a server project (PUT to the settings' address, the body
/// Project::toJson gives). Throws std::runtime_error "Updating remote project failed (HTTP
/// status N)" with the server's details, one "\n\t" line each, when the server refuses.
void editProject(const Filesystem::Url &projectUrl, AuthorizationProvider &provider,
                 Project::Settings settings, const std::vector<TagType> &tags,
                 const std::vector<std::unique_ptr<Project::PixelwiseLayer>> &pixelwise,
                 const std::vector<std::unique_ptr<Project::AnnotationLayer>> &geometric,
                 Progress::Task *task = nullptr);

}  // namespace Quarvex::Network
