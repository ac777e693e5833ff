#pragma once

#include "app/ProjectLoop.h"
#include "dataset/DatasetLicenseSystem.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Signal.h>

#include <QMainWindow>
#include <QMargins>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;

namespace Quarvex {

class AnnotationOnlyView;
class MainView;
struct SettingsDialogResult;
namespace Network {
class AuthorizationProvider;
}

/// The top-level window of the application: stores its geometry and state when it closes, and
/// stays on its screen when it grows by itself.
class VindraMainWindow final : public QMainWindow
{
public:
    /// `beforeClose` runs first; false keeps the window open.
    explicit VindraMainWindow(std::function<bool()> beforeClose);
    ~VindraMainWindow() override;

    /// Moves the window (and shrinks it, where its least size allows) so that it and the frame
    /// the window manager draws lie on the screen that holds most of it; `frame` is that frame
    /// (left, top, right, bottom). Nothing for a maximized or full-screen window.
    void fitToScreen(const QMargins &frame);

protected:
    void closeEvent(QCloseEvent *event) override;
    /// A size the window takes by itself (its content's least size grew, the application
    /// resized it) is fitted to the screen once the change has settled; the user's own
    /// resizing, which the window system reports, is left as it is.
    void resizeEvent(QResizeEvent *event) override;
    /// Watches the application's dialogs: when one closes and leaves no window of the
    /// application active, this window takes the focus back, so that keys reach its pages.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeFocusBack();

    std::function<bool()> m_beforeClose;
    /// Set while a fit waits for the event loop.
    bool m_fitPending = false;
};

/// The application object of one open project: owns the project and its window from opening
/// until the user closes the project or the application. GUI thread only.
class QuarvexVindra final : private SignalReceiver, public Vindra::ProjectSession
{
public:
    QuarvexVindra();
    ~QuarvexVindra() override;
    QuarvexVindra(const QuarvexVindra &) = delete;
    QuarvexVindra &operator=(const QuarvexVindra &) = delete;

    /// Opens a local project from its already read project file; throws std::runtime_error.
    static std::unique_ptr<QuarvexVindra> openProject(const QString &path, Properties projectFile,
                                                      bool readOnly);
    /// Opens a server project with a logged-in provider: the project is read from the server on
    /// a worker behind a progress window; throws std::runtime_error with the server's reason.
    static std::unique_ptr<QuarvexVindra>
    openRemoteProject(const std::string &address,
                      std::shared_ptr<Network::AuthorizationProvider> provider);
    /// Creates a local project and writes its project file; throws std::runtime_error (also
    /// "Could not write the project file"). Empties the request's layer lists.
    static std::unique_ptr<QuarvexVindra> createLocalProject(SettingsDialogResult &result);
    /// Creates the project on the server its location names, with the request's logged-in
    /// provider, on a worker behind a progress window, and opens it; throws std::runtime_error
    /// with the server's reason.
    static std::unique_ptr<QuarvexVindra> createRemoteProject(SettingsDialogResult &result);

    /// The single-image mode: an in-memory project whose layers come from the configuration
    /// (see QuickAnnotation::makeProject), its first label-map layer active, in the single-image
    /// window. Throws std::runtime_error with the text for the user.
    static std::unique_ptr<QuarvexVindra>
    quickAnnotation(const std::optional<std::string> &projectConfiguration);

    /// Builds (or rebuilds) the window for the project.
    void initUI(std::optional<Properties> viewState, bool annotationOnly);
    /// 0 database, 1 annotation, 2 experiments, 3 export; anything else is ignored.
    void switchToTab(int tab);
    /// Writes the project file of a local project; true for a server project.
    bool serializeToFile();
    void toggleFullscreen(bool on);
    /// Data components and built-in tools, once per process.
    static void registerGlobals();

    bool returnToWizard() const override { return m_returnToWizard; }
    Project *project() const { return m_project.get(); }
    VindraMainWindow *window() const { return m_window.get(); }
    MainView *mainView() const { return m_mainView; }
    /// The single-image window's content; null in the normal mode.
    AnnotationOnlyView *annotationOnlyView() const { return m_annotationOnlyView; }

    /// Writes the project file through the project's storage (nothing for a server project);
    /// replaceable so that tests can make the write fail. Returns the writer replaced.
    using ProjectFileWriter = std::function<bool(const Project &, ProjectHelpers::ProjectDB)>;
    static ProjectFileWriter setProjectFileWriter(ProjectFileWriter writer);

private:
    /// The close of the project or the application while the event loop runs: the main view
    /// saves and unloads (MainView::closeDown); what could not be saved is shown with the
    /// choice to close anyway or to cancel. False keeps the project open. Once.
    bool saveBeforeClosing();
    /// "Errors when saving the project.": true for "Close anyway", false for Cancel.
    bool askCloseAnyway(const std::string &errors);
    void closeProject();
    void restoreWindowState();

    std::unique_ptr<Project> m_project;
    std::unique_ptr<VindraMainWindow> m_window;
    bool m_returnToWizard = false;
    /// Set once the close's save has run and the window may close.
    bool m_saved = false;
    /// Set while that save runs: a second close meanwhile is refused.
    bool m_closing = false;
    MainView *m_mainView = nullptr;
    AnnotationOnlyView *m_annotationOnlyView = nullptr;
};

/// Copies the window settings of older versions from the Qt settings once.
void migrateWindowSettings();

}  // namespace Quarvex
