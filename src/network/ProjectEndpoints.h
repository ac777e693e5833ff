#pragma once

#include <Quarvex/Core/Progress.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// The signed-in user's rights in a server project. The defaults are the full rights a project
/// uses when the server names none.
struct ProjectPermissions
{
    int32_t userId = -1;
    bool canDelete = true;
    bool canEditConfig = true;
    bool canAddData = true;
    bool canEditData = true;
    bool canDeleteData = true;
    bool canAnnotate = true;
};

/// GET <server>/api/v1/projects/: (name, id as decimal text) per project in the server's order;
/// empty on a failure status, a body that is no array or any element of another shape.
std::vector<std::pair<QString, QString>> getProjectList(const Filesystem::Url &serverUrl,
                                                        AuthorizationProvider &provider);

/// GET <project>/user/me: nothing on a failure status. A missing key reads as 0 or false (a body
/// that is no object gives all of them so).
std::optional<ProjectPermissions> getProjectPermissions(const Filesystem::Url &projectUrl,
                                                        AuthorizationProvider &provider,
                                                        Progress::Task *task = nullptr);

}  // namespace Quarvex::Network
