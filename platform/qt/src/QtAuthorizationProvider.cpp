/*
 * Asks the user for an access token and stores it for a URL. acquireAuthorization runs one dialog
 * in a loop: a token the dialog already holds is stored directly, while typed credentials go
 * through tokenForCredentials. A failed login is logged and shown in the same dialog, which then
 * opens again. The loop ends with true once a token is stored, or with false when the user
 * dismisses the dialog.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/OAuth2.h>
#include <Quarvex/Qt/LoginDialog.h>
#include <Quarvex/Qt/QtAuthorizationProvider.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QApplication>
#include <QThread>

namespace Quarvex::Network {

namespace {

/// The token a user name and password give with the chosen method, or why not.
Utils::Expected<AccessToken, HttpError> tokenForCredentials(const LoginDialog &dialog)
{
    const LoginDialog::Method *method = dialog.currentMethod();
    // A null method, like one that is not the password flow, falls through to basic login below.
    if (const auto *password = method ? std::get_if<OAuth2::PasswordFlowConfig>(method) : nullptr) {
        Utils::Expected<AccessToken, HttpError> token
            = Utils::makeUnexpected(HttpError{0, "The login did not finish"});
        // The request runs off the GUI thread, so it gets copies taken here and does not read the
        // widgets from there.
        const OAuth2::PasswordFlowConfig config = *password;
        const std::string username = dialog.username();
        const std::string secret = dialog.password();
        QtHelpers::runInBackground([&] { token = OAuth2::getToken(config, username, secret); },
                                   QObject::tr("Logging in..."), QObject::tr("Log In"),
                                   const_cast<LoginDialog *>(&dialog));
        return token;
    }
    // Basic login: the credentials themselves, sent with every request.
    AccessToken token;
    token.tokenType = "Basic";
    // User "ann" with password "x" gives "ann:x", encoded as "YW5uOng=".
    token.accessToken = QByteArray::fromStdString(dialog.username() + ":" + dialog.password())
                            .toBase64()
                            .toStdString();
    token.username = dialog.username();
    token.password = dialog.password();
    return token;
}

}  // namespace

bool QtAuthorizationProvider::acquireAuthorization(const Filesystem::Url &url,
                                                   const std::string &message)
{
    // Qt widgets may be used on the GUI thread only, so a call from another thread, or without an
    // application, is refused before a dialog is created.
    if (!qApp || QThread::currentThread() != qApp->thread())
        return false;
    std::unique_ptr<LoginDialog> dialog = createDialog(url);
    if (!message.empty())
        dialog->setMessage(QString::fromStdString(message));
    for (;;) {
        if (dialog->exec() != QDialog::Accepted)
            return false;
        if (const auto &granted = dialog->grantedToken()) {
            storeToken(url, *granted);
            return true;
        }
        // Accepted with neither a token nor fields to read one from: show the dialog again.
        if (!dialog->collectsCredentials())
            continue;
        auto token = tokenForCredentials(*dialog);
        if (token) {
            storeToken(url, std::move(*token));
            return true;
        }
        QVX_LOG_WARN("", "Login to {} failed (HTTP status {})", extractServerUrl(url),
                     token.error().status);
        dialog->showError(
            QObject::tr("The login failed: %1").arg(QString::fromStdString(token.error().message)));
    }
}

std::unique_ptr<LoginDialog> QtAuthorizationProvider::createDialog(const Filesystem::Url &url) const
{
    auto dialog = std::make_unique<LoginDialog>(url, m_dialogParent);
    if (m_basic)
        dialog->addBasicAuthorization();
    return dialog;
}

}  // namespace Quarvex::Network
