#pragma once

namespace Quarvex {

/// The application's side of the Python bridge library; start-up owns the one instance.
class VindraPythonBridgeInterface
{
public:
    virtual ~VindraPythonBridgeInterface() = default;
};

}  // namespace Quarvex
