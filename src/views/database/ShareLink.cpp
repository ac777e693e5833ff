#include "views/database/ShareLink.h"

namespace Quarvex::UrlHandler {

namespace {

// Everything that would end or split a query value, the percent sign among them.
constexpr const char *kReservedInLocation = "!#$%&*+,;=?@[]:/";

}  // namespace

Filesystem::Url generateShareLink(std::string const &projectLocation,
                                  std::optional<std::string> datasetId)
{
    Filesystem::Url link(kLinkScheme, "", "open-project", "", "");
    link.appendSubquery("project",
                        Filesystem::Url::percentEncoded(projectLocation, kReservedInLocation));
    if (datasetId)
        link.appendSubquery("dataset", *datasetId);
    return link;
}

}  // namespace Quarvex::UrlHandler
