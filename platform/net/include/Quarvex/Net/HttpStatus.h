#pragma once

namespace Quarvex::Network {

/// An HTTP status code; 0 means that nothing was sent.
using HttpStatus = int;

}  // namespace Quarvex::Network
