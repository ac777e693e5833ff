/*
 * Splits an address into the server part, stripped of path, query, fragment and user info, and the
 * number that follows /api/v1/projects/ at the start of its path. The id keeps its default when
 * there is no usable number.
 */
#include "project/ProjectPath.h"

#include <Quarvex/Core/Url.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <regex>

namespace Quarvex::ProjectHelpers {

ProjectServerAndId splitProjectPathIntoServerAndId(const std::string &address)
{
    Filesystem::Url url(address);
    const std::string path = url.path();
    url.setPath({});
    url.setFragment({});
    url.setQuery({});
    url.setUserInfo({});

    ProjectServerAndId result;
    result.serverAddress = url.string();

    static const std::regex projectPath("^/api/v1/projects/(\\d+)");
    std::smatch match;
    if (!std::regex_search(path, match, projectPath))
        return result;
    // A number beyond 32 bits names no project; a crafted address must not end the caller.
    std::string digits = match[1].str();
    // Leading zeros must not count towards the length limit: 007 becomes 7, and 000 keeps its last
    // 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 10)
        return result;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value <= std::numeric_limits<int32_t>::max())
        result.projectId = static_cast<int32_t>(value);
    return result;
}

}  // namespace Quarvex::ProjectHelpers
