#pragma once

#include <Quarvex/Core/Url.h>

#include <optional>
#include <string>

/// Share links of the application's "quarvexvindra:" scheme. They are written by the database
/// page's "Copy share link" and the main window's share button; the shell reads them back
/// (app/UrlHandler.h). Stateless.
namespace Quarvex::UrlHandler {

/// The scheme of every link the application writes or reads, in lower case.
inline constexpr const char *kLinkScheme = "quarvexvindra";

/// The share link "quarvexvindra:open-project?project=<encoded location>[&dataset=<id>]"; the
/// dataset id is written unchanged.
Filesystem::Url generateShareLink(std::string const &projectLocation,
                                  std::optional<std::string> datasetId);

}  // namespace Quarvex::UrlHandler
