/*
 * Collects a login in a window, by user name and password, by a code entered on another device, or
 * through the system browser. Choosing a method ends the one under way, shows its page and, for
 * the last two, starts its requests. Network calls run on threads of their own with copies of what
 * they need; their results come back to the GUI thread, where they are checked against the current
 * login before use. The dialog is accepted either with the typed credentials or with a granted
 * token stored just before.
 */
#include "LoopbackListener.h"

#include <Quarvex/Net/AuthorizationProvider.h>
#include <Quarvex/Qt/LoginDialog.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <functional>

namespace Quarvex::Network {

namespace {

// The values are indexes into m_pages, so the constructor must add the pages in this order.
enum Page { CredentialsPage = 0, DevicePage = 1, BrowserPage = 2 };

/// Runs `request` on a thread of its own and hands its result to `done` on the GUI thread,
/// unless the window died meanwhile. (A thread started for the request hands it over where the
/// thread sanitizer sees it; the global pool's hand-off happens inside Qt, out of its sight.)
template <class Result>
void inBackground(std::shared_ptr<bool> alive, std::function<Result()> request,
                  std::function<void(const Result &)> done)
{
    QThread *thread
        = QThread::create([alive, request = std::move(request), done = std::move(done)]() mutable {
              // Held by a shared pointer so the queued lambda can carry the result to the GUI
              // thread without copying it.
              auto result = std::make_shared<Result>(request());
              // Posted to the application object, because the window may be gone by now. The flag
              // is read in the GUI thread, where the window is also destroyed, so a plain bool is
              // enough and the window cannot vanish between the check and the call.
              QMetaObject::invokeMethod(
                  qApp,
                  [alive, result, done = std::move(done)] {
                      if (*alive)
                          done(*result);
                  },
                  Qt::QueuedConnection);
          });
    // The thread object has no parent; it is deleted by the event loop of the thread that created
    // it once the work has finished.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

/// Whether an address may become a link: only http and https.
bool isWebAddress(const QString &address)
{
    // An address without a scheme, such as "example", gives an empty one and is refused like
    // "file:" or "mailto:".
    const QString scheme = QUrl(address).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

/// The longest request line and headers the redirect listener reads from the browser.
constexpr qint64 kMaxBrowserRequest = 16 * 1024;

/// A complete answer to the browser, which then shows `text`.
QByteArray browserPage(int status, const QString &text)
{
    // Encoded before the header is written, since Content-Length counts bytes and not characters:
    // "é" takes two bytes in UTF-8.
    const QByteArray body = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                           "<title>Log In</title></head><body><p>%1</p></body>"
                                           "</html>")
                                .arg(text.toHtmlEscaped())
                                .toUtf8();
    // Knows two reason phrases: a status other than 200 is sent as "Not Found".
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
           + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Builds all the pages up front but starts nothing. The login begins when the first of the add
// functions is called.
LoginDialog::LoginDialog(Filesystem::Url url, QWidget *parent)
    : QDialog(parent)
    , m_url(std::move(url))
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(tr("Log In"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    // The label shows markup, so the server address is escaped before it is put between the tags.
    m_message
        = new QLabel(tr("Log in to <b>%1</b>")
                         .arg(QString::fromStdString(AuthorizationProvider::extractServerUrl(m_url))
                                  .toHtmlEscaped()),
                     this);
    m_message->setObjectName(QStringLiteral("loginMessage"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    m_methodBox = new QComboBox(this);
    m_methodBox->setObjectName(QStringLiteral("loginMethod"));
    // Stays hidden until addMethod() has a second method to choose from.
    m_methodBox->hide();
    layout->addWidget(m_methodBox);

    m_pages = new QStackedWidget(this);
    auto *credentials = new QWidget(m_pages);
    auto *form = new QFormLayout(credentials);
    form->setContentsMargins(0, 0, 0, 0);
    m_usernameEdit = new QLineEdit(credentials);
    m_usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    m_passwordEdit = new QLineEdit(credentials);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(tr("User name"), m_usernameEdit);
    form->addRow(tr("Password"), m_passwordEdit);
    m_pages->addWidget(credentials);

    auto *device = new QWidget(m_pages);
    auto *deviceLayout = new QVBoxLayout(device);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    m_deviceText = new QLabel(device);
    m_deviceText->setObjectName(QStringLiteral("deviceText"));
    m_deviceText->setWordWrap(true);
    m_deviceText->setTextFormat(Qt::RichText);
    m_deviceText->setOpenExternalLinks(true);
    m_deviceText->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_deviceCode = new QLabel(device);
    m_deviceCode->setObjectName(QStringLiteral("deviceCode"));
    m_deviceCode->setAlignment(Qt::AlignCenter);
    m_deviceCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont codeFont = m_deviceCode->font();
    codeFont.setPointSizeF(codeFont.pointSizeF() * 1.8);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    m_deviceCode->setFont(codeFont);
    deviceLayout->addWidget(m_deviceText);
    deviceLayout->addWidget(m_deviceCode);
    m_pages->addWidget(device);

    auto *browser = new QWidget(m_pages);
    auto *browserLayout = new QVBoxLayout(browser);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    m_browserText = new QLabel(browser);
    m_browserText->setObjectName(QStringLiteral("browserText"));
    m_browserText->setWordWrap(true);
    m_browserText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_browserButton = new QPushButton(tr("Open the Browser Again"), browser);
    m_browserButton->setObjectName(QStringLiteral("browserButton"));
    auto *browserButtons = new QHBoxLayout;
    browserButtons->addWidget(m_browserButton);
    browserButtons->addStretch();
    browserLayout->addWidget(m_browserText);
    browserLayout->addLayout(browserButtons);
    browserLayout->addStretch();
    m_pages->addWidget(browser);
    // One button serves two states: while m_browser is set it shows the same login page again,
    // otherwise it runs the chosen method from the start.
    connect(m_browserButton, &QPushButton::clicked, this, [this] {
        // After a failed login the button starts a new one.
        if (m_browser)
            openBrowser();
        else
            methodChosen(m_methodBox->currentIndex());
    });
    layout->addWidget(m_pages);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("loginError"));
    m_error->setWordWrap(true);
    // Errors quote the login server's own text, which is never markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("QLabel { color: #e06c6c; }"));
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_loginButton = new QPushButton(tr("Log In"), this);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(m_loginButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Goes to the override in this class, which takes the typed credentials. Logins that end with
    // a token call QDialog::accept() directly.
    connect(m_loginButton, &QPushButton::clicked, this, &LoginDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &LoginDialog::reject);

    m_pollTimer = new QTimer(this);
    // Single shot, so that the next poll is timed from the answer to the last one and polls cannot
    // pile up on a slow server.
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &LoginDialog::pollDevice);
    connect(m_methodBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &LoginDialog::methodChosen);
}

// Requests still running share this flag and outlive the window; once it is false, their results
// are dropped instead of reaching a destroyed object.
LoginDialog::~LoginDialog()
{
    *m_alive = false;
}

void LoginDialog::addBasicAuthorization()
{
    addMethod(Basic{}, tr("User name and password"));
}

void LoginDialog::addOAuth2DeviceFlow(OAuth2::DeviceFlowConfig config)
{
    addMethod(std::move(config), tr("Single sign-on (code on another device)"));
}

void LoginDialog::addOAuth2AuthCodeFlow(OAuth2::AuthorizationCodeFlowConfig config)
{
    addMethod(std::move(config), tr("Single sign-on (browser)"));
}

void LoginDialog::addOAuth2PasswordFlow(OAuth2::PasswordFlowConfig config)
{
    addMethod(std::move(config), tr("User name and password"));
}

// Keeps rows of the method box and entries of m_methods in step, as the row number is used as the
// index. The method is stored before its label is added, because a new label can change the
// current row and methodChosen() then looks that row up.
void LoginDialog::addMethod(Method method, const QString &label)
{
    m_methods.push_back(std::move(method));
    m_methodBox->addItem(label);
    m_methodBox->setVisible(m_methods.size() > 1);
    if (m_methods.size() == 1)
        methodChosen(0);
}

// Null while no method was added. The pointer leads into the vector, so it must not be kept across
// a further addMethod().
const LoginDialog::Method *LoginDialog::currentMethod() const
{
    const int index = m_methodBox->currentIndex();
    if (index < 0 || std::size_t(index) >= m_methods.size())
        return nullptr;
    return &m_methods[std::size_t(index)];
}

// Tears down the previous login before looking at the index, so an invalid index also leaves no
// timer, device login or listener behind. Clearing m_device and m_browser is also what makes late
// answers to that login fall through.
void LoginDialog::methodChosen(int index)
{
    showError({});
    m_pollTimer->stop();
    m_device.reset();
    stopBrowserLogin();
    if (index < 0 || std::size_t(index) >= m_methods.size())
        return;
    const Method &method = m_methods[std::size_t(index)];
    // accept() relies on this flag too: it decides whether the dialog may close with typed
    // credentials.
    m_collectsCredentials = std::holds_alternative<Basic>(method)
                            || std::holds_alternative<OAuth2::PasswordFlowConfig>(method);
    m_loginButton->setVisible(m_collectsCredentials);
    if (m_collectsCredentials) {
        showPage(CredentialsPage);
        m_usernameEdit->setFocus();
    } else if (const auto *device = std::get_if<OAuth2::DeviceFlowConfig>(&method)) {
        showPage(DevicePage);
        startDeviceLogin(*device);
    } else {
        showPage(BrowserPage);
        // std::get throws for another alternative, so a new kind of method needs a branch of its
        // own above this one.
        startBrowserLogin(std::get<OAuth2::AuthorizationCodeFlowConfig>(method));
    }
}

void LoginDialog::showPage(int page)
{
    // The stack is as large as its largest page; hidden pages ask for no room, so the window
    // fits the page it shows.
    for (int i = 0; i < m_pages->count(); ++i) {
        // Both directions change together, and the window is resized after the new page is
        // current; before that, adjustSize() would still measure the old page.
        const QSizePolicy::Policy policy
            = i == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        m_pages->widget(i)->setSizePolicy(policy, policy);
    }
    m_pages->setCurrentIndex(page);
    adjustSize();
}

void LoginDialog::startDeviceLogin(const OAuth2::DeviceFlowConfig &config)
{
    // The code is still unknown and the request counts as out, which keeps pollDevice() from
    // asking with an empty code. The 5000 ms interval is replaced by the server's own when the
    // answer arrives.
    m_device = DeviceLogin{config, {}, 5000, true};
    m_deviceText->setText(tr("Contacting the login server..."));
    m_deviceCode->clear();
    // The row chosen when the request leaves. An answer that arrives while another row is chosen
    // is ignored.
    const int generation = m_methodBox->currentIndex();
    inBackground<Utils::Expected<OAuth2::DeviceAuthorization, HttpError>>(
        m_alive, [config] { return OAuth2::startDeviceAuthorization(config); },
        [this, generation](const Utils::Expected<OAuth2::DeviceAuthorization, HttpError> &started) {
            if (!m_device || m_methodBox->currentIndex() != generation)
                return;  // another method was chosen meanwhile
            m_device->requestOut = false;
            if (!started) {
                m_deviceText->clear();
                // No timer is started on this path, so polling does not begin.
                showError(tr("The login could not be started: %1")
                              .arg(QString::fromStdString(started.error().message)));
                return;
            }
            const QString address = QString::fromStdString(started->verificationUri);
            // The link prefers the complete address when the server sends one, while the text
            // shown to the user stays the plain verification address.
            const QString target = QString::fromStdString(started->verificationUriComplete.empty()
                                                              ? started->verificationUri
                                                              : started->verificationUriComplete);
            // The addresses come from the identity provider: only a web address becomes a link.
            if (isWebAddress(target))
                m_deviceText->setText(
                    tr("Open <a href=\"%1\">%2</a> in a browser and enter this code:")
                        .arg(target.toHtmlEscaped(), address.toHtmlEscaped()));
            else
                m_deviceText->setText(
                    tr("Open %1 in a browser and enter this code:").arg(address.toHtmlEscaped()));
            m_deviceCode->setText(QString::fromStdString(started->userCode));
            m_device->deviceCode = started->deviceCode;
            // The server gives seconds and the timer takes milliseconds: 5 becomes 5000.
            m_device->intervalMs = started->intervalSeconds * 1000;
            m_pollTimer->start(m_device->intervalMs);
        });
}

// Asks once whether the user has confirmed the code. The next question is scheduled by
// devicePolled(), depending on the answer.
void LoginDialog::pollDevice()
{
    if (!m_device || m_device->requestOut)
        return;
    m_device->requestOut = true;
    // Copies for the worker thread, since the GUI thread may reset m_device while the request is
    // running.
    const OAuth2::DeviceFlowConfig config = m_device->config;
    const std::string code = m_device->deviceCode;
    inBackground<OAuth2::DevicePoll>(
        m_alive, [config, code] { return OAuth2::pollDeviceToken(config, code); },
        [this, code](const OAuth2::DevicePoll &poll) {
            // The device code identifies the login, so the answer to an earlier one cannot change
            // the state of its successor.
            if (m_device && m_device->deviceCode == code)
                devicePolled(poll);
        });
}

// Expects m_device to be set; the caller has just checked it.
void LoginDialog::devicePolled(const OAuth2::DevicePoll &poll)
{
    m_device->requestOut = false;
    switch (poll.state) {
    case OAuth2::DevicePoll::State::Granted:
        // Stored before the dialog is accepted, because accepting ends the window's event loop and
        // the caller may then read the token.
        m_grantedToken = poll.token;
        m_device.reset();
        QDialog::accept();
        return;
    case OAuth2::DevicePoll::State::SlowDown:
        // The longer interval stays for the rest of this login: the first slow-down turns 5000 ms
        // into 10000 ms, the next into 15000 ms. The fall-through then schedules the poll.
        m_device->intervalMs += 5000;
        [[fallthrough]];
    case OAuth2::DevicePoll::State::Pending:
        m_pollTimer->start(m_device->intervalMs);
        return;
    case OAuth2::DevicePoll::State::Failed:
        showError(tr("The login failed: %1").arg(QString::fromStdString(poll.error.message)));
        // Without m_device there is nothing left to poll; choosing a method again starts a new
        // login.
        m_device.reset();
        return;
    }
}

// Opens a local port for the browser's redirect, builds the login request around it and sends the
// user to the login page. methodChosen() has ended an earlier browser login before this runs.
void LoginDialog::startBrowserLogin(const OAuth2::AuthorizationCodeFlowConfig &config)
{
    auto *listener = new LoopbackListener(this);
    if (!listener->listen()) {
        delete listener;
        m_browserText->clear();
        showError(tr("The login could not be started: no port on this computer is free for the "
                     "browser's answer."));
        // m_browser is still empty here, so a click on the button tries the whole login again.
        m_browserButton->show();
        return;
    }
    // Can be built only now, because the port is known once the listener is running.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/";
    // Keeps the request for later: its state value identifies the answer, and the code exchange
    // needs the same request again.
    m_browser = BrowserLogin{config, OAuth2::startAuthorizationCodeLogin(config, redirect),
                             listener, false};
    listener->onConnection([this](LoopbackConnection *connection) {
        // The window keeps the connection until its answer is out, also once the listener is gone.
        connection->onReceived([this, connection] { browserAnswered(connection); });
    });
    m_browserText->setText(tr("Log in with the page that opened in your browser. This window "
                              "closes by itself once the browser is done."));
    m_browserButton->show();
    openBrowser();
}

void LoginDialog::openBrowser()
{
    if (!m_browser)
        return;
    // The request address is already percent-encoded; parsing it as encoded keeps it from being
    // encoded a second time.
    const QUrl page = QUrl::fromEncoded(QByteArray::fromStdString(m_browser->request.url));
    // A failure here does not end the login. The listener keeps waiting, so opening the shown
    // address by hand still completes it.
    if (!QDesktopServices::openUrl(page))
        showError(tr("The browser could not be opened. Open this address in a browser yourself: "
                     "%1")
                      .arg(page.toString()));
}

// Runs each time data arrives on a connection and does nothing until the blank line that ends the
// headers is there. Requests that do not fit the waiting login get a 404 and leave it untouched; a
// matching one ends it with an error or starts the code exchange.
void LoginDialog::browserAnswered(LoopbackConnection *connection)
{
    // Only the request line counts; the headers are read to their end and dropped.
    const QByteArray seen = connection->received().left(int(kMaxBrowserRequest));
    if (!seen.contains("\r\n\r\n")) {
        // The headers reached the limit without ending, so the connection is dropped instead of
        // being read further.
        if (seen.size() >= kMaxBrowserRequest)
            connection->abort();
        return;
    }
    // For "GET /?code=abc&state=xyz HTTP/1.1" this gives three parts, and the middle one is parsed
    // as the target with path "/". Other methods or malformed lines leave an empty target, whose
    // path fails the check below.
    const QByteArray line = seen.left(seen.indexOf('\n') + 1).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    const QUrl target = parts.size() == 3 && parts[0] == "GET"
                            ? QUrl::fromEncoded(parts[1], QUrl::StrictMode)
                            : QUrl();
    auto answer = [connection](int status, const QString &text) {
        connection->answerAndClose(browserPage(status, text));
    };
    // Browsers also ask for things like "/favicon.ico"; those end here. The exchanging flag turns
    // away a repeated answer while the first code is being redeemed.
    if (!m_browser || m_browser->exchanging || target.path() != QStringLiteral("/")) {
        answer(404, tr("There is no login waiting for this page."));
        return;
    }
    const QUrlQuery query(target);
    auto item = [&query](const char *key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toStdString();
    };
    if (item("state") != m_browser->request.state) {
        // Not the answer to this login (another page, or a forged one): the login goes on.
        answer(404, tr("This answer does not belong to the login that is waiting."));
        return;
    }
    if (const std::string error = item("error"); !error.empty()) {
        const std::string description = item("error_description");
        answer(200, tr("The login failed. You can close this page."));
        // Ends the login, so the button that is still visible now starts a new one.
        stopBrowserLogin();
        m_browserText->clear();
        // The description is optional in the redirect; without it the bare error code is shown.
        showError(tr("The login failed: %1")
                      .arg(QString::fromStdString(description.empty() ? error : description)));
        return;
    }
    const std::string code = item("code");
    // The state matched but there is neither an error nor a code. The login keeps waiting.
    if (code.empty()) {
        answer(404, tr("The answer carries no login."));
        return;
    }
    answer(200, tr("You are logged in. You can close this page and go back to the application."));
    // Set before the exchange starts, since connections already accepted can still deliver
    // requests after the listener is closed.
    m_browser->exchanging = true;
    m_browser->listener->close();
    m_browserText->setText(tr("Finishing the login..."));
    // Reopening the login page would be of no use while its code is being exchanged; a failure
    // below shows the button again.
    m_browserButton->hide();
    const OAuth2::AuthorizationCodeFlowConfig config = m_browser->config;
    const OAuth2::AuthorizationRequest request = m_browser->request;
    inBackground<Utils::Expected<AccessToken, HttpError>>(
        m_alive,
        [config, request, code] {
            return OAuth2::exchangeAuthorizationCode(config, request, code);
        },
        [this, state = request.state](const Utils::Expected<AccessToken, HttpError> &token) {
            // Compared by state and not by row, so an answer is also dropped when the same method
            // was started afresh meanwhile.
            if (!m_browser || m_browser->request.state != state)
                return;  // another method was chosen meanwhile
            // Done before the outcome is looked at: after a failure m_browser is empty, and the
            // button begins a new login.
            stopBrowserLogin();
            if (!token) {
                m_browserText->clear();
                m_browserButton->show();
                showError(
                    tr("The login failed: %1").arg(QString::fromStdString(token.error().message)));
                return;
            }
            m_grantedToken = *token;
            QDialog::accept();
        });
}

// Can be called when no browser login is running. The listener is deleted later and not at once,
// because this also runs from browserAnswered(), inside a callback that the listener's connection
// handler installed.
void LoginDialog::stopBrowserLogin()
{
    if (!m_browser)
        return;
    m_browser->listener->close();
    m_browser->listener->deleteLater();
    m_browser.reset();
}

// An empty text hides the label, which is how methodChosen() clears an old error.
void LoginDialog::showError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void LoginDialog::setMessage(const QString &text)
{
    m_message->setText(text.toHtmlEscaped());
}

void LoginDialog::accept()
{
    // The token methods close the window themselves, so an accept that arrives here while one of
    // them waits must not close it without a token.
    if (!m_collectsCredentials)
        return;
    // Copies the entries and closes the window; no request is sent from here.
    m_username = m_usernameEdit->text().toStdString();
    m_password = m_passwordEdit->text().toStdString();
    QDialog::accept();
}

}  // namespace Quarvex::Network
