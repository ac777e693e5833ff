#pragma once

#include "app/Args.h"

#include <Quarvex/Core/Url.h>

#include <optional>
#include <string>

/// Links of the application's "quarvexvindra:" scheme: reading them into commands and writing
/// share links. Stateless.
namespace Quarvex::UrlHandler {

/// The share link "quarvexvindra:open-project?project=<encoded location>[&dataset=<id>]"; the
/// dataset id is written unchanged.
Filesystem::Url generateShareLink(std::string const &projectLocation,
                                  std::optional<std::string> datasetId);

/// The command a link names, marked `fromLink`; empty when the text is no link of the scheme, names
/// another command or lacks the command's required item. Reports nothing.
std::optional<Vindra::Args::Command> parseShareLink(std::string const &text);

}  // namespace Quarvex::UrlHandler
