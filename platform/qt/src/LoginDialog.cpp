#include <Quarvex/Net/AuthorizationProvider.h>
#include <Quarvex/Qt/LoginDialog.h>

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace Quarvex::Network {

namespace {

enum Page { CredentialsPage = 0, DevicePage = 1, BrowserPage = 2 };

/// Runs `request` on a pool thread and hands its result to `done` on the GUI thread, unless the
/// window died meanwhile.
template <class Result>
void inBackground(std::shared_ptr<bool> alive, std::function<Result()> request,
                  std::function<void(const Result &)> done)
{
    QThreadPool::globalInstance()->start(
        [alive, request = std::move(request), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(request());
            QMetaObject::invokeMethod(
                qApp,
                [alive, result, done = std::move(done)] {
                    if (*alive)
                        done(*result);
                },
                Qt::QueuedConnection);
        });
}

}  // namespace

LoginDialog::LoginDialog(Filesystem::Url url, QWidget *parent)
    : QDialog(parent)
    , m_url(std::move(url))
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(tr("Log In"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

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

    auto *browser = new QLabel(tr("Logging in through the browser is not available in this "
                                  "version. Please choose another login method."),
                               m_pages);
    browser->setWordWrap(true);
    m_pages->addWidget(browser);
    layout->addWidget(m_pages);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("loginError"));
    m_error->setWordWrap(true);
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
    connect(m_loginButton, &QPushButton::clicked, this, &LoginDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &LoginDialog::reject);

    m_pollTimer = new QTimer(this);
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &LoginDialog::pollDevice);
    connect(m_methodBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &LoginDialog::methodChosen);
}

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

void LoginDialog::addMethod(Method method, const QString &label)
{
    m_methods.push_back(std::move(method));
    m_methodBox->addItem(label);
    m_methodBox->setVisible(m_methods.size() > 1);
    if (m_methods.size() == 1)
        methodChosen(0);
}

const LoginDialog::Method *LoginDialog::currentMethod() const
{
    const int index = m_methodBox->currentIndex();
    if (index < 0 || std::size_t(index) >= m_methods.size())
        return nullptr;
    return &m_methods[std::size_t(index)];
}

void LoginDialog::methodChosen(int index)
{
    showError({});
    m_pollTimer->stop();
    m_device.reset();
    if (index < 0 || std::size_t(index) >= m_methods.size())
        return;
    const Method &method = m_methods[std::size_t(index)];
    m_collectsCredentials = std::holds_alternative<Basic>(method)
                            || std::holds_alternative<OAuth2::PasswordFlowConfig>(method);
    m_loginButton->setVisible(m_collectsCredentials);
    if (m_collectsCredentials) {
        m_pages->setCurrentIndex(CredentialsPage);
        m_usernameEdit->setFocus();
    } else if (const auto *device = std::get_if<OAuth2::DeviceFlowConfig>(&method)) {
        m_pages->setCurrentIndex(DevicePage);
        startDeviceLogin(*device);
    } else {
        m_pages->setCurrentIndex(BrowserPage);
    }
}

void LoginDialog::startDeviceLogin(const OAuth2::DeviceFlowConfig &config)
{
    m_device = DeviceLogin{config, {}, 5000, true};
    m_deviceText->setText(tr("Contacting the login server..."));
    m_deviceCode->clear();
    const int generation = m_methodBox->currentIndex();
    inBackground<Utils::Expected<OAuth2::DeviceAuthorization, HttpError>>(
        m_alive, [config] { return OAuth2::startDeviceAuthorization(config); },
        [this, generation](const Utils::Expected<OAuth2::DeviceAuthorization, HttpError> &started) {
            if (!m_device || m_methodBox->currentIndex() != generation)
                return;  // another method was chosen meanwhile
            m_device->requestOut = false;
            if (!started) {
                m_deviceText->clear();
                showError(tr("The login could not be started: %1")
                              .arg(QString::fromStdString(started.error().message)));
                return;
            }
            const QString address = QString::fromStdString(started->verificationUri);
            m_deviceText->setText(
                tr("Open <a href=\"%1\">%2</a> in a browser and enter this code:")
                    .arg(QString::fromStdString(started->verificationUriComplete.empty()
                                                    ? started->verificationUri
                                                    : started->verificationUriComplete)
                             .toHtmlEscaped(),
                         address.toHtmlEscaped()));
            m_deviceCode->setText(QString::fromStdString(started->userCode));
            m_device->deviceCode = started->deviceCode;
            m_device->intervalMs = started->intervalSeconds * 1000;
            m_pollTimer->start(m_device->intervalMs);
        });
}

void LoginDialog::pollDevice()
{
    if (!m_device || m_device->requestOut)
        return;
    m_device->requestOut = true;
    const OAuth2::DeviceFlowConfig config = m_device->config;
    const std::string code = m_device->deviceCode;
    inBackground<OAuth2::DevicePoll>(
        m_alive, [config, code] { return OAuth2::pollDeviceToken(config, code); },
        [this, code](const OAuth2::DevicePoll &poll) {
            if (m_device && m_device->deviceCode == code)
                devicePolled(poll);
        });
}

void LoginDialog::devicePolled(const OAuth2::DevicePoll &poll)
{
    m_device->requestOut = false;
    switch (poll.state) {
    case OAuth2::DevicePoll::State::Granted:
        m_grantedToken = poll.token;
        m_device.reset();
        QDialog::accept();
        return;
    case OAuth2::DevicePoll::State::SlowDown:
        m_device->intervalMs += 5000;
        [[fallthrough]];
    case OAuth2::DevicePoll::State::Pending:
        m_pollTimer->start(m_device->intervalMs);
        return;
    case OAuth2::DevicePoll::State::Failed:
        showError(tr("The login failed: %1").arg(QString::fromStdString(poll.error.message)));
        m_device.reset();
        return;
    }
}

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
    if (!m_collectsCredentials)
        return;
    m_username = m_usernameEdit->text().toStdString();
    m_password = m_passwordEdit->text().toStdString();
    QDialog::accept();
}

}  // namespace Quarvex::Network
