/*
 * Keeps one shared authorization provider behind a mutex, so that threads can replace or fetch it
 * concurrently and each reader holds its own shared pointer.
 */
#include <Quarvex/Dicom/DicomPlugin.h>
#include <Quarvex/Net/AuthorizationProvider.h>

namespace Quarvex {

DicomPlugin::~DicomPlugin() = default;

std::shared_ptr<Network::AuthorizationProvider> DicomPlugin::defaultAuthorizationProvider() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultProvider;
}

void DicomPlugin::setDefaultAuthorizationProvider(
    std::shared_ptr<Network::AuthorizationProvider> provider)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaultProvider = std::move(provider);
}

}  // namespace Quarvex
