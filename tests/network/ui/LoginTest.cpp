#include "NetworkTestSupport.h"
#include "network/ProjectEndpoints.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "support/EventLoop.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Qt/LoginDialog.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::LogCapture;
using Quarvex::Testing::ModalResponder;

/// Types the credentials into the login window and presses "Log In", as a user does.
void logInWith(const QString &user, const QString &password, QString *errorShown = nullptr)
{
    ModalResponder::instance()->run(QStringLiteral("Log In"), [=](QWidget *window) {
        if (errorShown)
            *errorShown = window->findChild<QLabel *>(QStringLiteral("loginError"))->text();
        window->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(user);
        window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
        window->findChild<QPushButton *>(QStringLiteral("loginButton"))->click();
    });
}

/// Every file under the test's home and configuration folders that holds `secret`.
QStringList filesHolding(const std::string &secret)
{
    QStringList found;
    for (const QString &root : {QDir::homePath(), QDir::tempPath()}) {
        QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.size() < (1 << 20) && file.open(QIODevice::ReadOnly)
                && file.readAll().contains(QByteArray::fromStdString(secret)))
                found << file.fileName();
        }
    }
    return found;
}

class LoginTest : public Network::Testing::NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        m_server.addUser("ana", "s3cret-pw");
        m_server.requireLogin(true);
        m_project = m_server.addProject({{"name", "Lungs"},
                                         {"layers", nlohmann::json::array()},
                                         {"tags", nlohmann::json::array()}});
    }

    Filesystem::Url projectUrl() const { return Filesystem::Url(m_server.projectUrl(m_project)); }

    /// An authorised request of the provider: the project list.
    std::size_t listedProjects(Network::AuthorizationProvider &provider)
    {
        return Network::getProjectList(Filesystem::Url(m_server.baseUrl()), provider).size();
    }

    void expectNoSecretLeaked(const LogCapture &log)
    {
        std::vector<std::string> secrets = m_server.issuedSecrets();
        secrets.push_back("s3cret-pw");
        for (const std::string &secret : secrets) {
            for (const Log::Entry &entry : log.entries())
                EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
            EXPECT_EQ(filesHolding(secret), QStringList{}) << secret;
        }
    }

    FakeAnnotationServer m_server;
    int m_project = 0;
};

TEST_F(LoginTest, PasswordLoginThroughTheDialogAuthorisesRequests)
{
    LogCapture log;
    QString errorOnRetry;
    logInWith("ana", "wrong");
    logInWith("ana", "s3cret-pw", &errorOnRetry);
    auto provider = VindraAuthorizationProvider::acquireProjectAuthorization(projectUrl(), nullptr);
    ASSERT_TRUE(provider);
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    // The refused password was named in the window, which stayed open for another try.
    EXPECT_TRUE(errorOnRetry.contains("Incorrect username or password"))
        << errorOnRetry.toStdString();
    // Without an identity provider only the password login is registered.
    EXPECT_EQ(provider->flows(Filesystem::Url(m_server.baseUrl())).size(), 1u);
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not retrieve OpenID Connect config"));
    EXPECT_TRUE(log.contains(Log::Info, "", "Requesting authorization for " + m_server.baseUrl()));

    m_server.clearRequests();
    EXPECT_EQ(listedProjects(*provider), 1u);
    const auto requests = m_server.requests("GET", "/api/v1/projects/");
    ASSERT_EQ(requests.size(), 1u);
    const std::string header = requests[0].header("Authorization").value_or("");
    EXPECT_EQ(header.rfind("Bearer at-", 0), 0u) << header;
    // Tokens are kept per server: another server gets nothing.
    EXPECT_EQ(provider->authorization(Filesystem::Url("http://127.0.0.2:9/api/v1/projects/")), "");

    expectNoSecretLeaked(log);
}

TEST_F(LoginTest, CancelledLoginGivesNoProvider)
{
    ModalResponder::instance()->reject(QStringLiteral("Log In"));
    EXPECT_FALSE(VindraAuthorizationProvider::acquireProjectAuthorization(projectUrl(), nullptr));
}

TEST_F(LoginTest, DeviceLoginIsGrantedByTheIdentityProvider)
{
    m_server.enableOidc(true);
    m_server.setTokenLifetime(20);  // below the 30 s ahead of expiry at which tokens are renewed
    QString codeShown;
    QStringList methods;
    ModalResponder::instance()->run(QStringLiteral("Log In"), [&](QWidget *window) {
        auto *box = window->findChild<QComboBox *>(QStringLiteral("loginMethod"));
        for (int i = 0; i < box->count(); ++i)
            methods << box->itemText(i);
        box->setCurrentIndex(1);
        // The provider approves once the user code is on screen, as a user entering it would.
        auto *watch = new QTimer(window);
        QObject::connect(watch, &QTimer::timeout, window, [this, window, watch, &codeShown] {
            const QString code = window->findChild<QLabel *>(QStringLiteral("deviceCode"))->text();
            if (code.isEmpty())
                return;
            codeShown = code;
            m_server.approveDevice();
            watch->stop();
        });
        watch->start(10);
    });
    LogCapture log;
    auto provider = VindraAuthorizationProvider::acquireProjectAuthorization(projectUrl(), nullptr);
    ASSERT_TRUE(provider);
    EXPECT_EQ(methods.size(), 2);  // the password login first, the device login second
    EXPECT_EQ(codeShown.toStdString(), m_server.deviceUserCode());
    const auto token = provider->accessToken(projectUrl());
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->refreshToken.empty());

    // The token expires within 30 s: the next request renews it first, with one grant.
    m_server.clearRequests();
    EXPECT_EQ(listedProjects(*provider), 1u);
    const auto grants = m_server.requests("POST", "/oidc/token");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].body.rfind("grant_type=refresh_token&client_id=vindra&token_type=Bearer"
                                   "&refresh_token=rt-",
                                   0),
              0u)
        << grants[0].body;
    EXPECT_NE(provider->accessToken(projectUrl())->accessToken, token->accessToken);

    // A refused renewal erases the token: requests go without one and are refused.
    m_server.refuseTokens(400);
    EXPECT_FALSE(provider->refreshAuthorization(projectUrl(), 0));
    EXPECT_FALSE(provider->accessToken(projectUrl()));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not refresh token: invalid_grant"));
    EXPECT_EQ(listedProjects(*provider), 0u);

    expectNoSecretLeaked(log);
}

}  // namespace
}  // namespace Quarvex
