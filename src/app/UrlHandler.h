#pragma once

#include "app/Args.h"
#include "views/database/ShareLink.h"

#include <Quarvex/Core/Url.h>

#include <optional>
#include <string>

/// Links of the application's "quarvexvindra:" scheme: reading them into commands. Share links
/// are written by generateShareLink (views/database/ShareLink.h). Stateless.
namespace Quarvex::UrlHandler {

/// The command a link names, marked `fromLink`; empty when the text is no link of the scheme, names
/// another command or lacks the command's required item. Reports nothing.
std::optional<Vindra::Args::Command> parseShareLink(std::string const &text);

}  // namespace Quarvex::UrlHandler
