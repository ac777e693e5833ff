#pragma once

#include "project/Project.h"

namespace Quarvex::Network {

/// Sends a changed configuration of a server project (PUT to the settings' address, the body
/// Project::toJson gives). Throws std::runtime_error "Updating remote project failed (HTTP
/// status N)" with the server's details, one "\n\t" line each, when the server refuses.
void editProject(const Filesystem::Url &projectUrl, AuthorizationProvider &provider,
                 Project::Settings settings, const std::vector<TagType> &tags,
                 const std::vector<std::unique_ptr<Project::PixelwiseLayer>> &pixelwise,
                 const std::vector<std::unique_ptr<Project::AnnotationLayer>> &geometric,
                 Progress::Task *task = nullptr);

}  // namespace Quarvex::Network
