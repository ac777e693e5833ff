#include "app/ui/QuarvexVindra.h"

#include "app/BuiltinTools.h"
#include "app/QuickAnnotation.h"
#include "app/StartupSteps.h"
#include "app/WindowPlacement.h"
#include "app/ui/AnnotationOnlyView.h"
#include "app/ui/MainView.h"
#include "common/WorkerWait.h"
#include "common/ui/CancellableWork.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataComponentRegistration.h"
#include "dataset/ProjectStorage.h"
#include "network/Network.h"
#include "project_format/ui/ProjectOpening.h"
#include "settings/SettingsApply.h"
#include "settings/SettingsDialogResult.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace Quarvex {

namespace {

const char *const kGeometryKey = "mainWindowGeometry";
const char *const kStateKey = "mainWindowState";
const char *const kMaximizedKey = "maximized";
const char *const kMigrationName = "WindowStateGeometry";

QuarvexVindra::ProjectFileWriter &projectFileWriter()
{
    // The project's storage knows where the file goes: a server project has none.
    static QuarvexVindra::ProjectFileWriter writer
        = [](const Project &project, ProjectHelpers::ProjectDB content) {
              const ProjectContext &context = project;
              return context.storage()
                  .writeProjectFile(context, ProjectHelpers::projectFileRoot(std::move(content)))
                  .has_value();
          };
    return writer;
}

/// The stored "maximized" flag, or nothing when it was never stored.
std::optional<bool> storedMaximized()
{
    if (!GlobalSettings::hasValue(kMaximizedKey))
        return std::nullopt;
    const std::string value = GlobalSettings::loadValue(kMaximizedKey);
    return value == "1" || value == "true";
}

}  // namespace

VindraMainWindow::VindraMainWindow(std::function<bool()> beforeClose)
    : m_beforeClose(std::move(beforeClose))
{
    QApplication::instance()->installEventFilter(this);
}

VindraMainWindow::~VindraMainWindow()
{
    QApplication::instance()->removeEventFilter(this);
}

bool VindraMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide && watched != this && watched->isWidgetType()) {
        const auto *closed = static_cast<QWidget *>(watched);
        const Qt::WindowType type = closed->windowType();
        // Decided once the dialog is gone and the window system has moved the focus.
        if (closed->isWindow() && (type == Qt::Dialog || type == Qt::Sheet))
            QTimer::singleShot(0, this, [this] { takeFocusBack(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void VindraMainWindow::takeFocusBack()
{
    if (!isVisible() || isMinimized() || QApplication::activeModalWidget()
        || QApplication::activePopupWidget())
        return;
    const QWidget *active = QApplication::activeWindow();
    if (active && active->isVisible())
        return;
    activateWindow();
}

void VindraMainWindow::fitToScreen(const QMargins &frame)
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    std::vector<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    const QRect fitted = Vindra::fitWindowToScreens(
        geometry(), areas, minimumSizeHint().expandedTo(minimumSize()), frame);
    if (fitted != geometry())
        setGeometry(fitted);
}

void VindraMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (event->spontaneous() || !isVisible() || m_fitPending)
        return;
    // After the layout that grew the window has finished, with the frame the window manager
    // drew (known once the window is shown).
    m_fitPending = true;
    QTimer::singleShot(0, this, [this] {
        m_fitPending = false;
        if (!isVisible())
            return;
        const QRect inner = geometry(), outer = frameGeometry();
        fitToScreen(QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                             outer.right() - inner.right(), outer.bottom() - inner.bottom()));
    });
}

void VindraMainWindow::closeEvent(QCloseEvent *event)
{
    if (m_beforeClose && !m_beforeClose()) {
        event->ignore();
        return;
    }
    GlobalSettings::storeValue(kGeometryKey, QtHelpers::toBase64(saveGeometry()).toStdString());
    GlobalSettings::storeValue(kStateKey, QtHelpers::toBase64(saveState(0)).toStdString());
    event->accept();
}

void migrateWindowSettings()
{
    if (SettingsMigration::version(kMigrationName) >= 1)
        return;
    QSettings old;
    for (const char *key : {kGeometryKey, kStateKey}) {
        const QVariant value = old.value(QLatin1String(key));
        if (value.isValid())
            GlobalSettings::storeValue(key, QtHelpers::toBase64(value.toByteArray()).toStdString());
    }
    const QVariant maximized = old.value(QLatin1String(kMaximizedKey));
    if (maximized.isValid())
        GlobalSettings::storeValue(kMaximizedKey, maximized.toBool() ? "1" : "0");
    SettingsMigration::setVersion(kMigrationName, 1);
}

QuarvexVindra::QuarvexVindra() = default;

QuarvexVindra::~QuarvexVindra()
{
    GL::ContextManager::get().makeCurrent();
    m_window.reset();
    m_project.reset();
}

QuarvexVindra::ProjectFileWriter QuarvexVindra::setProjectFileWriter(ProjectFileWriter writer)
{
    return std::exchange(projectFileWriter(), std::move(writer));
}

std::unique_ptr<QuarvexVindra> QuarvexVindra::openProject(const QString &path,
                                                          Properties projectFile, bool readOnly)
{
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    auto application = std::make_unique<QuarvexVindra>();
    const auto reading = Clock::now();
    auto opened
        = ProjectHelpers::openLocalProjectInBackground(path, std::move(projectFile), readOnly);
    QVX_LOG_DEBUG(Vindra::kLogCategory, "Project read in {:.1f} ms ({} datasets)",
                  milliseconds(reading), opened.project->descriptors().size());
    application->m_project = std::move(opened.project);
    const auto building = Clock::now();
    application->initUI(std::move(opened.uiSettings), false);
    QVX_LOG_DEBUG(Vindra::kLogCategory, "Main window built in {:.1f} ms", milliseconds(building));
    return application;
}

std::unique_ptr<QuarvexVindra>
QuarvexVindra::openRemoteProject(const std::string &address,
                                 std::shared_ptr<Network::AuthorizationProvider> provider)
{
    auto application = std::make_unique<QuarvexVindra>();
    // Several requests: a worker with its own transfer handle reads the project while the
    // window stays responsive; the project is this thread's once handed over.
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            const Network::TransferHandleScope transfers;
            const WaitedOnByApplicationThread waited;
            application->m_project = Project::loadRemoteProject(address, provider, &progress);
        },
        nullptr, Qt::FramelessWindowHint | Qt::Dialog);
    application->initUI(std::nullopt, false);
    return application;
}

std::unique_ptr<QuarvexVindra> QuarvexVindra::createRemoteProject(SettingsDialogResult &result)
{
    auto application = std::make_unique<QuarvexVindra>();
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            const Network::TransferHandleScope transfers;
            const WaitedOnByApplicationThread waited;
            application->m_project = Project::createNewRemoteProject(
                result.settings, result.tagTypes, result.pixelwiseLayers,
                result.geometricAnnotationLayers, result.authorizationProvider, &progress);
        },
        nullptr, Qt::FramelessWindowHint | Qt::Dialog);
    application->initUI(std::nullopt, false);
    return application;
}

std::unique_ptr<QuarvexVindra> QuarvexVindra::createLocalProject(SettingsDialogResult &result)
{
    auto application = std::make_unique<QuarvexVindra>();
    // The main window's state goes into the project file too, so it is written once the
    // window exists.
    application->m_project = buildLocalProjectFromResult(result);
    application->initUI(std::nullopt, false);
    if (!application->serializeToFile())
        throw std::runtime_error("Could not write the project file");
    return application;
}

std::unique_ptr<QuarvexVindra>
QuarvexVindra::quickAnnotation(const std::optional<std::string> &projectConfiguration)
{
    auto application = std::make_unique<QuarvexVindra>();
    // A configuration address is fetched on a worker behind a dialog with Cancel: a silent or
    // trickling server never freezes the application.
    const QuickAnnotation::Fetch fetch = [](const std::string &address) {
        QByteArray body;
        std::string failure;
        const bool finished = UI::runCancellableWork(
            nullptr, QObject::tr("Loading the project configuration..."), [&](Progress &worker) {
                Progress::Task task(&worker, 0, "Loading the project configuration");
                task.requestThreadSafety();
                try {
                    body = QuickAnnotation::fetchConfiguration(address, &task);
                } catch (const std::runtime_error &error) {
                    failure = error.what();
                }
                Network::deinitManager();
            });
        if (!finished)
            throw std::runtime_error("Loading the project configuration from "
                                     + Network::loggableUrl(Filesystem::Url(address))
                                     + " was cancelled");
        if (!failure.empty())
            throw std::runtime_error(failure);
        return body;
    };
    application->m_project = QuickAnnotation::makeProject(projectConfiguration, fetch);
    application->initUI(std::nullopt, true);
    return application;
}

void QuarvexVindra::initUI(std::optional<Properties> viewState, bool annotationOnly)
{
    m_mainView = nullptr;
    m_annotationOnlyView = nullptr;
    m_window = std::make_unique<VindraMainWindow>([this] {
        // The single-image window has no project file: only unsaved label maps may hold it.
        if (m_annotationOnlyView)
            return m_annotationOnlyView->confirmReplacingImage();
        return saveBeforeClosing();
    });
    m_window->setWindowTitle(QStringLiteral("Quarvex Vindra - not for diagnostic use"));
    const auto began = std::chrono::steady_clock::now();
    const auto elapsedMs = [&began] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count();
    };
    // Thumbnails missing from the folder are rendered and written on a worker: the project only
    // reads its records for that, and nothing else touches it before the window exists.
    QtHelpers::runInBackground(
        [this](Progress &progress) { m_project->generateMissingThumbnails(&progress); },
        UI::getProgressParent(m_window.get()), Qt::FramelessWindowHint | Qt::Dialog);
    QVX_LOG_DEBUG(Vindra::kLogCategory, "Missing thumbnails checked after {:.1f} ms", elapsedMs());
    const QRect available = QApplication::desktop()->availableGeometry(m_window.get());
    m_window->resize(int(std::lround(available.width() * 0.7)),
                     int(std::lround(available.height() * 0.7)));

    if (!annotationOnly) {
        // Made on its own and then handed to the window, on purpose: the move restyles every
        // widget once more, which drops sizes some widgets keep from before they were filled
        // and styled (a list sized to its contents keeps the minimum it had while empty). The
        // window's first size follows those minimums: made inside the window, the view came out
        // too narrow for the gallery's filter row. Tool pages are made in place.
        m_mainView = new MainView(
            *m_project, [this] { closeProject(); }, [this] { return serializeToFile(); });
        if (viewState)
            m_mainView->configure(&*viewState);
        m_window->setCentralWidget(m_mainView);
        QVX_LOG_DEBUG(Vindra::kLogCategory, "Pages built after {:.1f} ms", elapsedMs());
    } else {
        m_annotationOnlyView = new AnnotationOnlyView(*m_project);
        m_window->setCentralWidget(m_annotationOnlyView);
        m_returnToWizard = true;
    }

    auto *fullScreen = new QAction(m_window.get());
    fullScreen->setCheckable(true);
    fullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    QObject::connect(fullScreen, &QAction::toggled, m_window.get(),
                     [this](bool on) { toggleFullscreen(on); });
    m_window->addAction(fullScreen);
    auto *reload = new QAction(QObject::tr("Reload Instructions"), m_window.get());
    reload->setShortcut(QKeySequence(QStringLiteral("Shift+F5")));
    QObject::connect(reload, &QAction::triggered, m_window.get(), [this] {
        if (m_mainView)
            m_mainView->loadInstructions();
    });
    m_window->addAction(reload);

    restoreWindowState();
    m_window->show();
}

void QuarvexVindra::restoreWindowState()
{
    migrateWindowSettings();
    const QByteArray geometry
        = QtHelpers::fromBase64(QString::fromStdString(GlobalSettings::loadValue(kGeometryKey)));
    const bool remembered = m_window->restoreGeometry(geometry);
    m_window->restoreState(
        QtHelpers::fromBase64(QString::fromStdString(GlobalSettings::loadValue(kStateKey))), 0);
    // A geometry remembered on another screen (or a larger one) would leave part of the window,
    // and with it the buttons at its edge, off this screen. A window without one is placed by
    // the window manager, frame and all.
    if (remembered)
        m_window->fitToScreen(Vindra::savedFrameMargins(geometry).value_or(QMargins()));
    if (storedMaximized().value_or(m_window->isMaximized()))
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
}

void QuarvexVindra::toggleFullscreen(bool on)
{
    if (on) {
        m_window->setWindowState(m_window->windowState() | Qt::WindowFullScreen);
        return;
    }
    const bool maximized = storedMaximized().value_or(m_window->isMaximized());
    m_window->setWindowState(maximized ? Qt::WindowMaximized : Qt::WindowActive);
}

void QuarvexVindra::switchToTab(int tab)
{
    if (!m_mainView)
        return;
    switch (tab) {
    case 0:
        m_mainView->switchToGallery();
        break;
    case 1:
        m_mainView->switchToEditor();
        break;
    case 2:
        m_mainView->switchToExperiments();
        break;
    case 3:
        m_mainView->switchToExport();
        break;
    default:
        break;
    }
}

bool QuarvexVindra::serializeToFile()
{
    if (!m_mainView)
        return false;
    ProjectHelpers::ProjectDB content;
    m_project->configuration(&content.project);
    m_mainView->configuration(&content.uiSettings);
    return projectFileWriter()(*m_project, std::move(content));
}

bool QuarvexVindra::saveBeforeClosing()
{
    if (m_saved)
        return true;
    if (m_closing)
        return false;
    if (m_mainView) {
        m_closing = true;
        const auto closing = qScopeGuard([this] { m_closing = false; });
        if (!m_mainView->closeDown(
                [this](const std::string &errors) { return askCloseAnyway(errors); }))
            return false;
    }
    m_saved = true;
    return true;
}

bool QuarvexVindra::askCloseAnyway(const std::string &errors)
{
    QVX_LOG_ERROR(Vindra::kLogCategory, "Errors when saving the project: {}", errors);
    QMessageBox box(QMessageBox::Warning, QObject::tr("Save Project"),
                    QObject::tr("Errors when saving the project."), QMessageBox::NoButton,
                    m_window.get());
    box.setDetailedText(QString::fromStdString(errors));
    QPushButton *closeAnyway = box.addButton(QObject::tr("Close anyway"), QMessageBox::AcceptRole);
    // Enter and Escape keep the project open: closing loses what could not be saved.
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    cancel->setFocus();  // Enter goes to the focused button
    box.exec();
    return box.clickedButton() == closeAnyway;
}

void QuarvexVindra::closeProject()
{
    if (!saveBeforeClosing())
        return;
    m_returnToWizard = true;
    m_window->close();
}

void QuarvexVindra::registerGlobals()
{
    Vindra::registerBuiltinTools();
    Vindra::registerDataComponents();
}

}  // namespace Quarvex
