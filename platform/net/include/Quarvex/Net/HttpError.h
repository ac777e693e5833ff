#pragma once

#include <Quarvex/Net/HttpStatus.h>

#include <string>

namespace Quarvex::Network {

/// A refused or failed request: its status and a message for the user (may be empty).
struct HttpError
{
    HttpStatus status = 0;
    std::string message;
};

}  // namespace Quarvex::Network
