#pragma once

#include <Quarvex/Core/PluginManager.h>

#include <memory>
#include <mutex>

namespace Quarvex {

namespace Network {
class AuthorizationProvider;
}

/// The DICOM module's plug-in object, recorded as loaded in the platform's plug-in manager when
/// the module is loaded. It carries the authorization provider that DICOM network sources and
/// projects without their own provider share; none until one is set.
class DicomPlugin : public QuarvexLibPlugin
{
public:
    static constexpr const char *kName = "DicomPlugin";

    ~DicomPlugin() override;

    std::shared_ptr<Network::AuthorizationProvider> defaultAuthorizationProvider() const;
    void setDefaultAuthorizationProvider(std::shared_ptr<Network::AuthorizationProvider> provider);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Network::AuthorizationProvider> m_defaultProvider;
};

}  // namespace Quarvex
