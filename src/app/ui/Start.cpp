#include "app/Args.h"
#include "app/ProjectLoop.h"
#include "app/StartupSteps.h"
#include "app/ui/QuarvexVindra.h"
#include "app/ui/ShellLoopHost.h"
#include "app/ui/ShortcutProxyStyle.h"
#include "app/ui/StartupUi.h"
#include "app/ui/VindraApplication.h"
#include "common/VindraSettings.h"
#include "common/ui/ScrollWheelGuard.h"
#include "common/ui/UiHelpers.h"
#include "network/LockReleases.h"
#include "network/Network.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Settings.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QIcon>
#include <QPixmap>

#include <curl/curl.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using namespace Quarvex;

/// Qt, the theme, the log and the GUI thread's network manager: everything the later steps take
/// for granted. libcurl is opened and set up by the first request of any thread.
class ProcessEnvironment
{
public:
    ProcessEnvironment(int &argc, char **argv, std::optional<int> verbosity, bool withoutWindow)
    {
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        // The shared context is made when the application object is; a command without a
        // window draws nothing and makes none.
        if (!withoutWindow)
            QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        QApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        GL::ContextManager::applyDefaultFormat();
        m_application = std::make_unique<VindraApplication>(argc, argv);
        QApplication::setStyle(new ShortcutProxyStyle);
        std::setlocale(LC_NUMERIC, "C");
        QApplication::setOrganizationName(QString::fromLatin1(Vindra::kOrganisationName));
        QApplication::setApplicationName(QString::fromLatin1(Vindra::kApplicationName));
        QApplication::setQuitOnLastWindowClosed(true);
        m_icon = std::make_unique<QIcon>(windowIcon());
        if (!m_icon->isNull())
            QApplication::setWindowIcon(*m_icon);
        UI::applyApplicationStyle(*m_application);
        UI::keepWheelForScrolling();
        Vindra::initializeLog(Filesystem::homeDirectory().string());
        if (verbosity)
            Log::setGlobalLevel(*verbosity);
        Network::initManager();
        QVX_LOG_INFO(Vindra::kLogCategory, "Quarvex Vindra Version: {}",
                     Vindra::kApplicationVersion);
        QVX_LOG_INFO(Vindra::kLogCategory, "Quarvex SDK Version: {}", Vindra::kPlatformVersion);
    }

    ~ProcessEnvironment()
    {
        // The locks of datasets closed last are released before the process goes, or, when the
        // server does not answer in time, left to lapse there.
        Network::LockReleases::process().finish();
        Network::deinitManager();
        if (Log::isInitialized())
            Log::deinit();
        // Does nothing when no request was ever sent.
        curl_global_cleanup();
        m_icon.reset();
        m_application.reset();
    }

private:
    std::unique_ptr<VindraApplication> m_application;
    std::unique_ptr<QIcon> m_icon;

    /// The logo at the sizes window managers show, each scaled from the next larger: every new
    /// top-level window (a dialog, a progress window) hands all sizes of its icon to the display
    /// server, twice, and the logo itself (700 pixels square) is two megabytes.
    static QIcon windowIcon()
    {
        // By the file's own name: the top bar's logo is the same file, and a pixmap read by
        // name is kept in the pixmap cache, so the first window does not decode it again.
        QPixmap logo(QStringLiteral(":/AppLogo.png"));
        QIcon icon;
        if (logo.isNull())
            return icon;
        for (const int side : {256, 128, 64, 48, 32, 24, 16}) {
            logo = logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            icon.addPixmap(logo);
        }
        return icon;
    }
};

}  // namespace

/// The application's main function: sets the process up, runs the project loop and returns the
/// process exit code.
extern "C" __attribute__((visibility("default"))) int start(int argc, char **argv)
{
    auto parsed = Vindra::Args::parse(argc, argv);
    if (const int *exitCode = std::get_if<int>(&parsed))
        return *exitCode;
    auto &args = std::get<Vindra::Args>(parsed);
    if (args.version) {
        std::cout << "Quarvex Vindra " << Vindra::kApplicationVersion << std::endl;
        std::cout << "Quarvex SDK " << Vindra::kPlatformVersion << std::endl;
        return 0;
    }

    // Read while Qt, the graphics check and the settings start up.
    auto prefetch = Quarvex::prefetchProjectFileOf(args.command);
    const auto began = std::chrono::steady_clock::now();
    const auto elapsedMs = [&began] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count();
    };
    const bool withoutWindow = Vindra::runsWithoutWindow(args.command);
    Vindra::prepareGraphicsEnvironment(Vindra::EnvironmentAccess::process(), withoutWindow);
    Vindra::skipScaledImageVariants(Vindra::EnvironmentAccess::process());
    ProcessEnvironment environment(argc, argv, args.verbosity, withoutWindow);
    QVX_LOG_DEBUG(Vindra::kLogCategory, "Start-up: Qt, theme and log ready after {:.1f} ms",
                  elapsedMs());

    const int failure = Vindra::runProtectedStartup(args.verbosity, withoutWindow);
    if (failure != 0)
        return failure;
    QVX_LOG_DEBUG(Vindra::kLogCategory,
                  "Start-up: settings, migrations and registrations done after {:.1f} ms",
                  elapsedMs());

    int exitCode = 0;
    {
        // Lives until shut-down; its animations follow the application's settings later.
        Settings platformSettings;
        platformSettings.animationsEnabled = false;
        QtHelpers::updateUiScalingFromSettings();
        // A login window needs a window: commands without one keep the sources' own.
        if (!withoutWindow)
            Vindra::installDicomAuthorization();
        ShellLoopHost host(makeProjectWizard());
        host.setProjectFilePrefetch(std::move(prefetch));
        exitCode = Vindra::runProjectLoop(args, host);
        Vindra::finishStartupWork();
    }
    return exitCode;
}
