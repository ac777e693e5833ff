#pragma once

#include "network/Response.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Progress.h>

#include <string>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

/// Unauthorised POST of one file as multipart form data: a single part named `field` with the
/// file name and the content, without a content type of its own. Needs initManager() on the
/// calling thread; never throws.
Response uploadFile(const Filesystem::Url &url, const std::string &field,
                    const std::string &fileName, ByteBufferView content, Progress::Task *task);

}  // namespace Quarvex::Network
