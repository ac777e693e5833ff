#pragma once

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AccessToken.h>
#include <Quarvex/Net/OAuth2.h>

#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace Quarvex::Network {

class LoopbackConnection;
class LoopbackListener;

/// The login window of a server: the login methods added to it, in call order (a selector when
/// there are several). A user name and password method (basic or the password grant) collects
/// the two in the line edits "usernameEdit" and "passwordEdit"; "Log In" accepts, and the
/// provider then asks for the token. The device method starts the device login as soon as it is
/// shown, names the code and the page where to enter it, polls the token endpoint in the
/// background at the server's interval and closes the window by itself once the login is
/// granted. The browser method (authorization code with PKCE) listens on a port of 127.0.0.1,
/// opens the system's browser at the login page (QDesktopServices, which tests intercept) and
/// takes the code the browser brings back to that port; a code whose state does not match is
/// ignored. No request runs on the GUI thread; nothing entered is logged. GUI thread.
class LoginDialog : public QDialog
{
public:
    struct Basic
    {
    };
    using Method = std::variant<Basic, OAuth2::DeviceFlowConfig,
                                OAuth2::AuthorizationCodeFlowConfig, OAuth2::PasswordFlowConfig>;

    LoginDialog(Filesystem::Url url, QWidget *parent);
    ~LoginDialog() override;

    void addBasicAuthorization();
    void addOAuth2DeviceFlow(OAuth2::DeviceFlowConfig config);
    void addOAuth2AuthCodeFlow(OAuth2::AuthorizationCodeFlowConfig config);
    void addOAuth2PasswordFlow(OAuth2::PasswordFlowConfig config);

    /// The chosen login method; null before one was added.
    const Method *currentMethod() const;
    /// The token a device or browser login was granted; nothing for the other methods.
    const std::optional<AccessToken> &grantedToken() const { return m_grantedToken; }
    const std::string &username() const { return m_username; }
    const std::string &password() const { return m_password; }
    /// Whether the chosen method collects a user name and password.
    bool collectsCredentials() const { return m_collectsCredentials; }
    /// Shows why the last login failed (also the provider's message); empty hides it.
    void showError(const QString &text);
    void setMessage(const QString &text);

    /// Takes the entered user name and password and accepts, while a method collects them.
    void accept() override;

private:
    void addMethod(Method method, const QString &label);
    void methodChosen(int index);
    /// Shows one page of the stack and fits the window to it.
    void showPage(int page);
    void startDeviceLogin(const OAuth2::DeviceFlowConfig &config);
    void pollDevice();
    void devicePolled(const OAuth2::DevicePoll &poll);
    void startBrowserLogin(const OAuth2::AuthorizationCodeFlowConfig &config);
    void openBrowser();
    void browserAnswered(LoopbackConnection *connection);
    void stopBrowserLogin();

    Filesystem::Url m_url;
    std::vector<Method> m_methods;
    std::optional<AccessToken> m_grantedToken;
    std::string m_username;
    std::string m_password;
    bool m_collectsCredentials = false;

    QLabel *m_message = nullptr;
    QComboBox *m_methodBox = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLineEdit *m_usernameEdit = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QLabel *m_deviceText = nullptr;
    QLabel *m_deviceCode = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_loginButton = nullptr;
    QTimer *m_pollTimer = nullptr;
    QLabel *m_browserText = nullptr;
    QPushButton *m_browserButton = nullptr;

    /// Device login state: the flow, its device code and whether a request is out.
    struct DeviceLogin
    {
        OAuth2::DeviceFlowConfig config;
        std::string deviceCode;
        int intervalMs = 5000;
        bool requestOut = false;
    };
    std::optional<DeviceLogin> m_device;
    /// Browser login state: the flow, the request the browser was sent with, and the listener
    /// for its answer (closed once a code came back).
    struct BrowserLogin
    {
        OAuth2::AuthorizationCodeFlowConfig config;
        OAuth2::AuthorizationRequest request;
        LoopbackListener *listener = nullptr;
        bool exchanging = false;
    };
    std::optional<BrowserLogin> m_browser;
    /// Shared with requests in flight, which see that the window is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace Quarvex::Network
