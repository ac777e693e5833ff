#include "NetworkTestSupport.h"
#include "network/ProjectEndpoints.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "support/EventLoop.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Qt/LoginDialog.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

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

/// Every file under the given folders (the test's own home and temporary folder) that holds
/// `secret`. Only folders the test owns are searched: another program's files in the shared
/// temporary folder, a checkout of these sources included, are none of its business.
QStringList filesHolding(const std::string &secret, const QStringList &roots)
{
    QStringList found;
    for (const QString &root : roots) {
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

/// The system's browser as the login window reaches it through QDesktopServices: every address
/// opened is visited on a thread of its own, following redirects as a browser does, and the page
/// it ends on is kept. With `forgeFirst` it first sends the login's redirect address an answer
/// with a wrong state, as another program on this computer could.
class TestBrowser : public QObject
{
    Q_OBJECT

public:
    explicit TestBrowser(bool forgeFirst = false)
        : m_forgeFirst(forgeFirst)
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~TestBrowser() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        finish();
    }
    /// Waits for the visits to end.
    void finish()
    {
        for (std::thread &visit : m_visits)
            visit.join();
        m_visits.clear();
    }

    std::vector<QUrl> opened;  ///< GUI thread
    struct Page
    {
        long status = 0;
        std::string body;
    };
    Page lastPage, forgedPage;  ///< read after finish()

public Q_SLOTS:
    void open(const QUrl &url)
    {
        opened.push_back(url);
        std::string forged;
        if (m_forgeFirst)
            forged = QUrlQuery(url).queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString()
                     + "?code=forged&state=wrong";
        m_visits.emplace_back([this, address = url.toEncoded().toStdString(), forged] {
            if (!forged.empty())
                forgedPage = visit(forged);
            lastPage = visit(address);
        });
    }

private:
    static Page visit(const std::string &address)
    {
        Page page;
        CURL *handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &page.body);
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION,
            +[](char *data, size_t size, size_t count, void *body) -> size_t {
                static_cast<std::string *>(body)->append(data, size * count);
                return size * count;
            });
        if (curl_easy_perform(handle) == CURLE_OK)
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &page.status);
        curl_easy_cleanup(handle);
        return page;
    }

    bool m_forgeFirst;
    std::vector<std::thread> m_visits;
};

class LoginTest : public Network::Testing::NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // A temporary folder of this test's own, so that what the login leaves there (and only
        // that) can be searched for secrets.
        const char *tmp = std::getenv("TMPDIR");
        m_savedTmpDir = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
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
            EXPECT_EQ(filesHolding(secret, {QDir::homePath(), QDir::tempPath()}), QStringList{})
                << secret;
        }
    }

    /// A provider of the fake server that offers the browser login after the password login.
    std::shared_ptr<VindraAuthorizationProvider> browserLoginProvider()
    {
        auto provider
            = std::make_shared<VindraAuthorizationProvider>(m_server.baseUrl(), std::nullopt);
        provider->addOAuth2AuthCodeFlow(
            server(), {m_server.url("/oidc/auth"), m_server.url("/oidc/token"), "vindra", {}});
        return provider;
    }
    Filesystem::Url server() const { return Filesystem::Url(m_server.baseUrl()); }

    void TearDown() override
    {
        if (m_savedTmpDir)
            ::setenv("TMPDIR", m_savedTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        NetworkTest::TearDown();
    }

    Quarvex::Testing::TemporaryDirectory m_tmp{"qvx-login-tmp"};
    std::optional<std::string> m_savedTmpDir;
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

    // A refused renewal erases the token: requests go without one and are refused, after the
    // login window asked the user to log in again (cancelled here).
    m_server.refuseTokens(400);
    EXPECT_FALSE(provider->refreshAuthorization(projectUrl(), 0));
    EXPECT_FALSE(provider->accessToken(projectUrl()));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not refresh token: invalid_grant"));
    ModalResponder::instance()->reject(QStringLiteral("Log In"));
    EXPECT_EQ(listedProjects(*provider), 0u);
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);

    expectNoSecretLeaked(log);
}

TEST_F(LoginTest, DeviceLoginLinksOnlyAWebAddress)
{
    m_server.enableOidc(true);
    // An identity provider that sends the user to a file of this computer.
    m_server.reply("POST", "/oidc/device",
                   Quarvex::Testing::HttpReply::json(nlohmann::json{
                       {"device_code", "dc-1"},
                       {"user_code", "ABCD-EFGH"},
                       {"verification_uri", "file:///etc/passwd"},
                       {"interval", 1}}.dump()));
    QString instructions;
    ModalResponder::instance()->run(QStringLiteral("Log In"), [&instructions](QWidget *window) {
        window->findChild<QComboBox *>(QStringLiteral("loginMethod"))->setCurrentIndex(1);
        auto *watch = new QTimer(window);
        QObject::connect(watch, &QTimer::timeout, window, [window, &instructions] {
            if (window->findChild<QLabel *>(QStringLiteral("deviceCode"))->text().isEmpty())
                return;
            instructions = window->findChild<QLabel *>(QStringLiteral("deviceText"))->text();
            window->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        });
        watch->start(10);
    });
    EXPECT_FALSE(VindraAuthorizationProvider::acquireProjectAuthorization(projectUrl(), nullptr));
    EXPECT_TRUE(instructions.contains(QStringLiteral("file:///etc/passwd")))
        << instructions.toStdString();
    EXPECT_FALSE(instructions.contains(QStringLiteral("<a"))) << instructions.toStdString();
}

TEST_F(LoginTest, BrowserLoginBringsTheCodeBackToThisComputerAndAuthorisesRequests)
{
    TestBrowser browser;
    auto provider = browserLoginProvider();
    QString prompt;
    ModalResponder::instance()->run(QStringLiteral("Log In"), [&prompt](QWidget *window) {
        // The browser method; the window closes by itself once the browser is back.
        window->findChild<QComboBox *>(QStringLiteral("loginMethod"))->setCurrentIndex(1);
        prompt = window->findChild<QLabel *>(QStringLiteral("browserText"))->text();
    });
    LogCapture log;
    Network::AuthorizationProvider &base = *provider;
    ASSERT_TRUE(base.acquireAuthorization(server(), {}));
    browser.finish();

    ASSERT_EQ(browser.opened.size(), 1u);
    const QUrl page = browser.opened[0];
    EXPECT_EQ(page.toString(QUrl::RemoveQuery).toStdString(), m_server.url("/oidc/auth"));
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_TRUE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_FALSE(query.queryItemValue("state").isEmpty());
    EXPECT_TRUE(prompt.contains(QStringLiteral("browser"))) << prompt.toStdString();
    EXPECT_EQ(browser.lastPage.status, 200);
    EXPECT_NE(browser.lastPage.body.find("You are logged in"), std::string::npos);

    const auto token = provider->accessToken(server());
    ASSERT_TRUE(token);
    EXPECT_TRUE(m_server.isValidToken(token->accessToken));
    EXPECT_FALSE(token->refreshToken.empty());
    EXPECT_EQ(listedProjects(*provider), 1u);
    expectNoSecretLeaked(log);
}

// An answer with another login's state is refused and the login goes on; a login the identity
// provider refuses is named in the window, which stays open.
TEST_F(LoginTest, BrowserLoginIgnoresForeignAnswersAndNamesARefusal)
{
    m_server.denyBrowserLogins(true);
    TestBrowser browser(true);
    auto provider = browserLoginProvider();
    QString error;
    ModalResponder::instance()->run(QStringLiteral("Log In"), [&error](QWidget *window) {
        window->findChild<QComboBox *>(QStringLiteral("loginMethod"))->setCurrentIndex(1);
        auto *shown = window->findChild<QLabel *>(QStringLiteral("loginError"));
        auto *watch = new QTimer(window);
        QObject::connect(watch, &QTimer::timeout, window, [window, shown, &error] {
            if (shown->isHidden())
                return;
            error = shown->text();
            window->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        });
        watch->start(10);
    });
    Network::AuthorizationProvider &base = *provider;
    EXPECT_FALSE(base.acquireAuthorization(server(), {}));
    browser.finish();
    EXPECT_EQ(browser.forgedPage.status, 404);
    EXPECT_EQ(error, QStringLiteral("The login failed: access_denied"));
    EXPECT_FALSE(provider->accessToken(server()));
    EXPECT_TRUE(m_server.requests("POST", "/oidc/token").empty());
}

}  // namespace
}  // namespace Quarvex

#include "LoginTest.moc"
