// Renders the way to a server project for a visual check: the server address dialog, the login
// window (password, single sign-on with a code, and in the browser), the server's project list,
// the settings of a new server project, the opened project with the server's thumbnails, a
// server dataset being painted, the box shown when a dataset is deleted on the server while it
// opens (also as the screen shows it), the window of a related dataset's image downloading
// (as the screen shows it), and the box refusing a settings change that another user's change
// of the same entry overtook (also as the screen shows it), against the fake annotation server
// with its sample project.
// xvfb-run -a build/bin/server_project_screenshots <output folder>
#include "VindraResources.h"
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "project/Project.h"
#include "settings/ui/ProjectWizard.h"
#include "settings/ui/SettingsDialog.h"
#include "support/SampleServerProject.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/OAuth2.h>
#include <Quarvex/Qt/LoginDialog.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

using namespace Quarvex;

namespace {

/// The provider with its login window in reach.
class Provider final : public VindraAuthorizationProvider
{
public:
    using VindraAuthorizationProvider::createDialog;
    using VindraAuthorizationProvider::VindraAuthorizationProvider;
};

/// Grabs the modal window named `name` once it shows, then lets `close` end it.
void grabModal(Testing::ScreenshotFolder &folder, const QString &name, const QString &file,
               std::function<void(QWidget *)> close)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [=, &folder] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != name)
            return;
        timer->stop();
        timer->deleteLater();
        folder.save(modal, file, 5);
        close(modal);
    });
    timer->start(20);
}

/// Stands in for the system's browser, which the screenshots leave closed.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void open(const QUrl &) {}
};

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "server_project_screenshots");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    Resources::init();
    QuarvexVindra::registerGlobals();
    curl_global_init(CURL_GLOBAL_ALL);
    Network::initManager();
    {
        Testing::FakeAnnotationServer server;
        server.enableOidc(true);
        server.requireLogin(true);
        const int projectId = Testing::addSampleServerProject(server, 6);
        const std::string base = server.baseUrl();

        // The server address dialog, with a remembered address.
        grabModal(folder, "ServerUrlDialog", "server-url-dialog.png",
                  [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
        ProjectWizard::getVindraServerUrl(nullptr);

        // The login window as the provider builds it: password login first, single sign-on
        // second.
        auto provider = std::make_shared<Provider>(base, Network::getOIDCConfig(base));
        {
            auto dialog = provider->createDialog(Filesystem::Url(base));
            dialog->findChild<QLineEdit *>("usernameEdit")->setText("demo");
            dialog->findChild<QLineEdit *>("passwordEdit")->setText("demo");
            dialog->show();
            folder.save(dialog.get(), "login-dialog.png", 5);
            dialog->findChild<QComboBox *>("loginMethod")->setCurrentIndex(1);
            auto *code = dialog->findChild<QLabel *>("deviceCode");
            (void)QTest::qWaitFor([&] { return !code->text().isEmpty(); }, 10000);
            folder.save(dialog.get(), "login-dialog-device.png", 5);
        }
        // The browser login, while the browser is open at the identity provider's page.
        {
            BrowserStandIn browser;
            QDesktopServices::setUrlHandler("http", &browser, "open");
            Network::LoginDialog dialog(Filesystem::Url(base), nullptr);
            dialog.addOAuth2PasswordFlow({base + "/api/v1/token", {}, {}, {}});
            dialog.addOAuth2AuthCodeFlow({base + "/oidc/auth", base + "/oidc/token", "vindra", {}});
            dialog.findChild<QComboBox *>("loginMethod")->setCurrentIndex(1);
            dialog.show();
            folder.save(&dialog, "login-dialog-browser.png", 5);
            QDesktopServices::unsetUrlHandler("http");
        }

        // Logged in with the password grant, as the window does after "Log In".
        auto token
            = Network::OAuth2::getToken({base + "/api/v1/token", {}, {}, {}}, "demo", "demo");
        if (token)
            provider->storeToken(Filesystem::Url(base), *token);

        // The project list of the server.
        grabModal(folder, "ServerProjectList", "server-project-list.png",
                  [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
        ProjectWizard::getProjectFromServerProjectList(base, provider, nullptr);

        // "Create New Project" of the list: the settings of a new server project, whose name must
        // differ from the server's projects.
        grabModal(folder, "SettingsDialog", "server-new-project.png",
                  [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
        remoteProjectSettingsDialog(base, provider, {"Chest CT Review"}, "1.4.0", nullptr);

        // The opened project with its thumbnails and instructions from the server.
        auto application = QuarvexVindra::openRemoteProject(server.projectUrl(projectId), provider);
        QWidget *window = application->window();
        window->resize(1600, 900);
        window->show();
        auto *instructions = window->findChild<QTextEdit *>("InstructionsPanel");
        (void)QTest::qWaitFor(
            [&] { return instructions && !instructions->toPlainText().isEmpty(); }, 10000);
        QTest::qWait(1500);  // the thumbnails arrive from the server
        folder.save(window, "server-project-opened.png", 5);

        // A dataset opened from the server (its lock taken) and painted: a blob of "Lung" in the
        // middle slice, then saved to the server.
        Project &project = *application->project();
        DataDescriptor &record = *project.descriptors().front();
        application->mainView()->openDataSet(record, DataSetOpener::Feedback::Quiet);
        (void)QTest::qWaitFor([&] { return project.currentDataSet() != nullptr; }, 20000);
        if (DataSet *dataSet = project.currentDataSet()) {
            SharedImageSet &labelMap = *dataSet->pixelwise(0)->labelMap();
            auto *voxels = labelMap.get(0)->mem()->as<uint8_t>();
            for (int y = 44; y < 80; ++y)
                for (int x = 28; x < 56; ++x)
                    for (int z = 0; z < voxels->descriptor().slices; ++z)
                        if ((x - 42) * (x - 42) / 196.0 + (y - 62) * (y - 62) / 324.0 <= 1.0)
                            voxels->at(x, y, z) = 1;
            labelMap.get(0)->setDirtyMem();
            dataSet->pixelwise(0)->refreshFlagsByHistogram(0);
            dataSet->pixelwise(0)->incrementDataTimestamp();
            QTest::qWait(500);
            folder.save(window, "server-dataset-painted.png", 5);
            const auto saved = dataSet->save(nullptr);
            if (!saved)
                std::fprintf(stderr, "saving to the server failed: %s\n", saved.error().c_str());
        }

        // The second dataset is deleted on the server while its lock is asked for: the window
        // closes it once the open is done and says so in a box over itself.
        if (project.descriptors().size() > 1) {
            const int datasetId = project.descriptors()[1]->identifier().toInt();
            auto *listener
                = window->findChild<Network::RemoteEventListener *>("RemoteEventListener");
            // The gate stays with the server, and the listener with the project, after this
            // step: what they touch is shared with them, not left on this step's stack.
            const auto received = std::make_shared<std::atomic<int>>(0);
            QMetaObject::Connection heard;
            if (listener) {
                heard = QObject::connect(
                    listener, &Network::RemoteEventListener::eventReceived, listener,
                    [&server, received](int timestamp, const QJsonObject &) {
                        *received = timestamp;
                        server.notifyStateChanged();
                    },
                    Qt::DirectConnection);
            }
            const auto deleted = std::make_shared<std::atomic<bool>>(false);
            server.gate("PUT", "/api/v1/projects/[0-9]+/datasets/[0-9]+/lock/[^/]+",
                        [&server, projectId, datasetId, received, deleted](
                            const Testing::HttpRequest &) -> std::optional<Testing::HttpReply> {
                            if (deleted->exchange(true))
                                return std::nullopt;
                            server.deleteDataset(projectId, datasetId);
                            const int announced = server.latestEventTimestamp(projectId);
                            server.waitUntil([&] { return *received >= announced; },
                                             std::chrono::seconds(10));
                            return std::nullopt;
                        });
            application->mainView()->openDataSet(*project.descriptors()[1],
                                                 DataSetOpener::Feedback::Quiet);
            QMessageBox *box = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    box = window->findChild<QMessageBox *>("LoadedDatasetDeletedBox");
                    return box && box->isVisible();
                },
                20000);
            if (box) {
                folder.save(box, "server-dataset-deleted-box.png", 5);
                folder.saveScreenArea(window, window->frameGeometry().united(box->frameGeometry()),
                                      "server-dataset-deleted-screen.png");
                box->accept();
            } else {
                std::fprintf(stderr, "the box for the deleted dataset did not show\n");
            }
            QObject::disconnect(heard);
        }
        // A dataset opened with its related dataset's image, whose download the server holds: the
        // annotation page waits behind the modal progress window with Cancel. The window shows
        // within the open, in the event loop of the wait: a timer finds it there, photographs
        // the screen over the main window once it has been up a moment, and lets the download go.
        if (project.descriptors().size() > 2) {
            const auto &records = project.descriptors();
            DataDescriptor &opened = *records[records.size() - 2];
            const DataDescriptor &related = *records.back();
            const std::string download = "/api/v1/projects/" + std::to_string(projectId)
                                         + "/datasets/" + related.identifier().toStdString()
                                         + "/download";
            const auto released = std::make_shared<std::atomic<bool>>(false);
            server.gate("GET", download,
                        [&server, released](
                            const Testing::HttpRequest &) -> std::optional<Testing::HttpReply> {
                            server.waitUntil([&] { return released->load(); },
                                             std::chrono::seconds(30));
                            return std::nullopt;
                        });
            bool photographed = false;
            QElapsedTimer up;
            QTimer watch;
            watch.setInterval(20);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                QWidget *progress = nullptr;
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if (widget->objectName() == QStringLiteral("RelatedImageProgress")
                        && widget->isVisible())
                        progress = widget;
                if (!progress || !progress->windowHandle()
                    || !progress->windowHandle()->isExposed())
                    return;
                if (!up.isValid())
                    up.start();
                if (up.elapsed() < 800)
                    return;
                watch.stop();
                folder.saveScreenArea(window,
                                      window->frameGeometry().united(progress->frameGeometry()),
                                      "server-related-image-progress.png");
                photographed = true;
                *released = true;
                server.notifyStateChanged();
            });
            watch.start();
            if (opened.addRelatedData({related.identifier(), std::nullopt})) {
                opened.setSelectedRelatedDataIndex(0);
                application->mainView()->openDataSet(opened, DataSetOpener::Feedback::Quiet);
                (void)QTest::qWaitFor(
                    [&] {
                        const DataSet *current = project.currentDataSet();
                        return photographed && current && &current->descriptor() == &opened;
                    },
                    30000);
            }
            watch.stop();
            *released = true;
            server.notifyStateChanged();
            if (!photographed)
                std::fprintf(stderr, "the related image's download window did not show\n");
        }
        // Another user renames the project on the server while its settings dialog is open
        // here; the user renames it too and accepts. The change is refused with a box over the
        // window that names the entry both changed; it is photographed as the screen shows it.
        if (auto *listener
            = window->findChild<Network::RemoteEventListener *>("RemoteEventListener")) {
            const auto received = std::make_shared<std::atomic<int>>(0);
            const QMetaObject::Connection heard = QObject::connect(
                listener, &Network::RemoteEventListener::eventReceived, listener,
                [received](int timestamp, const QJsonObject &) { *received = timestamp; },
                Qt::DirectConnection);
            bool edited = false;
            bool photographed = false;
            QElapsedTimer up;
            QTimer watch;
            watch.setInterval(20);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                QWidget *modal = QApplication::activeModalWidget();
                if (!modal)
                    return;
                if (!edited && modal->objectName() == QStringLiteral("SettingsDialog")) {
                    edited = true;
                    server.editProjectAsOtherUser(projectId, [](nlohmann::json &description) {
                        description["name"] = "Chest CT Review 2026";
                    });
                    const int announced = server.latestEventTimestamp(projectId);
                    (void)QTest::qWaitFor([&] { return *received >= announced; }, 10000);
                    if (auto *name = modal->findChild<QLineEdit *>("NameEdit"))
                        name->setText(QStringLiteral("Chest CT Review (Lungs)"));
                    if (auto *accept = modal->findChild<QPushButton *>("Accept"))
                        QMetaObject::invokeMethod(accept, &QPushButton::click,
                                                  Qt::QueuedConnection);
                    return;
                }
                auto *box = qobject_cast<QMessageBox *>(modal);
                if (!box)
                    return;
                if (box->text().contains(QStringLiteral("must be reloaded from the server"))) {
                    box->button(QMessageBox::Yes)->click();
                    return;
                }
                if (box->windowTitle() != QStringLiteral("Error in Could not save project")
                    || !box->windowHandle() || !box->windowHandle()->isExposed())
                    return;
                if (!up.isValid())
                    up.start();
                if (up.elapsed() < 800)
                    return;
                watch.stop();
                folder.save(box, "server-settings-conflict-box.png", 5);
                folder.saveScreenArea(window, window->frameGeometry().united(box->frameGeometry()),
                                      "server-settings-conflict-screen.png");
                photographed = true;
                box->accept();
            });
            watch.start();
            application->mainView()->showSettings();
            watch.stop();
            QObject::disconnect(heard);
            if (!photographed)
                std::fprintf(stderr, "the box refusing the settings change did not show\n");
        }
        application.reset();
    }
    Network::deinitManager();
    return folder.exitCode();
}

#include "ServerProjectScreenshots.moc"
