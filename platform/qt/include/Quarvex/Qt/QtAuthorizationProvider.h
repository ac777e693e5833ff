#pragma once

#include <Quarvex/Net/TokenAuthorizationProvider.h>

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Quarvex::Network {

class LoginDialog;

/// A token provider that logs the user in through a login window. acquireAuthorization runs on
/// the GUI thread only (elsewhere it answers false): it shows the window that createDialog()
/// builds until the user logs in or cancels; a refused login shows its reason in the window.
/// A password login keeps the user name, password and token endpoint in the token (memory
/// only) so that the token can be granted again.
class QtAuthorizationProvider : public TokenAuthorizationProvider
{
public:
    bool acquireAuthorization(const Filesystem::Url &url, const std::string &message) override;

    /// Later login windows get this parent (may be null).
    void setDialogParent(QWidget *parent) { m_dialogParent = parent; }
    QWidget *dialogParent() const { return m_dialogParent; }

    /// Offer basic login in the windows of the default createDialog().
    void addBasicAuthorization() { m_basic = true; }

protected:
    /// The login window for the server of `url`; by default one with basic login.
    virtual std::unique_ptr<LoginDialog> createDialog(const Filesystem::Url &url) const;

private:
    QPointer<QWidget> m_dialogParent;
    bool m_basic = true;
};

}  // namespace Quarvex::Network
