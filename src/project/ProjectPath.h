#pragma once

#include <cstdint>
#include <string>

namespace Quarvex::ProjectHelpers {

/// A server project's address taken apart.
struct ProjectServerAndId
{
    /// Scheme, host and port of the address; path, query, fragment and user information dropped.
    std::string serverAddress;
    /// The number after "/api/v1/projects/" at the start of the path; -1 when the path does not
    /// start that way or the number does not fit 32 bits.
    int32_t projectId = -1;
};

ProjectServerAndId splitProjectPathIntoServerAndId(const std::string &address);

}  // namespace Quarvex::ProjectHelpers
