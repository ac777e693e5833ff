#include "app/ui/StartupUi.h"

#include "app/PythonStartup.h"
#include "app/StartupSteps.h"
#include "app/ui/QuarvexVindra.h"
#include "common/VindraSettings.h"
#include "common/ui/AfterFirstPaint.h"
#include "common/ui/UiHelpers.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Core/Settings.h>
#include <Quarvex/Dicom/DicomPlugin.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Qt/QtAuthorizationProvider.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <utility>

namespace Quarvex::Vindra {

void showWelcomeBox()
{
    // Unattended runs (CI) log instead of showing boxes, like every other box of the kit.
    if (!Platform::getEnvironmentVariable("TEAMCITY_VERSION").empty()) {
        QVX_LOG_INFO(kLogCategory, "Welcome to Quarvex Vindra v{}", kApplicationVersion);
        return;
    }
    QMessageBox box;
    box.setWindowTitle(
        QStringLiteral("Quarvex Vindra -- Version %1").arg(QLatin1String(kApplicationVersion)));
    box.setText(QStringLiteral("Welcome to <b>Quarvex Vindra v%1</b>! To see what's new, click the "
                               "\"Open Changelog\" button to open the documentation in your "
                               "browser.")
                    .arg(QLatin1String(kApplicationVersion)));
    QPushButton *changelog = box.addButton(QObject::tr("Open Changelog"), QMessageBox::AcceptRole);
    box.addButton(QObject::tr("Ok"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == changelog)
        UI::openLink(
            QUrl::fromLocalFile(UI::getDocumentationDir() + QStringLiteral("/changelog.html")));
}

namespace {

struct OpenGLMissing
{
};

/// Python and the shader compiler, set up once a window has painted; gone once they are.
QPointer<UI::AfterFirstPaint> g_afterFirstPaint;

struct NoOpenGLContext
{
};

void guardedSteps(std::optional<int> verbosity, bool withoutWindow)
{
    // Raster drawing was asked for explicitly (headless machines): the views do without GL.
    const bool rasterOnly = Platform::getEnvironmentVariable("QUARVEX_DISABLE_OPENGL") == "1";
    if (withoutWindow)
        QVX_LOG_DEBUG(kLogCategory, "A command without a window: OpenGL is not used");
    else if (!rasterOnly) {
        switch (GL::ContextManager::get().missing()) {
        case GL::ContextManager::Missing::OpenGL:
            throw OpenGLMissing{};
        case GL::ContextManager::Missing::Context:
            throw NoOpenGLContext{};
        case GL::ContextManager::Missing::Nothing:
            break;
        }
    }

    GlobalSettings::init(kOrganisationName, kApplicationName);
    if (!withoutWindow && welcomeBoxDue(GlobalSettings::loadValue("lastInstalledVersion"))) {
        showWelcomeBox();
        GlobalSettings::storeValue("lastInstalledVersion", kApplicationVersion);
    }
    loadPlugins();
    // Python's interpreter and package check take a good part of start-up, and nothing the first
    // window shows asks for them: a window is painted first. Commands without a window may run
    // Python at once.
    // What it logs is logged as at this point of start-up, before the settings' log level.
    if (withoutWindow)
        setUpPython();
    else
        g_afterFirstPaint
            = new UI::AfterFirstPaint(QApplication::instance(), [level = Log::globalLevel()] {
                  const int later = Log::globalLevel();
                  Log::setGlobalLevel(level);
                  setUpPython();
                  Log::setGlobalLevel(later);
                  // The first view's shaders then compile without setting the compiler up.
                  GL::ContextManager::get().prepareShaderCompiler();
              });
    migrateSettingsRecords();
    Log::setGlobalLevel(logLevelAfterStartup(verbosity, VindraSettings().logLevel.value()));
    Animations::setBackend(std::make_unique<Animations::AnimationBackendQt>());
    Animations::setAnimationDurationFactor(
        Settings::animationDurationScale(Settings().animationSpeed.value()));
    QuarvexVindra::registerGlobals();
}

}  // namespace

void finishStartupWork()
{
    if (g_afterFirstPaint)
        g_afterFirstPaint->runNow();
}

void installDicomAuthorization()
{
    const auto plugins = PluginManager::get().loadedPlugins<DicomPlugin>();
    if (plugins.empty())
        return;
    auto provider = std::make_shared<Network::QtAuthorizationProvider>();
    provider->addBasicAuthorization();
    plugins.front()->setDefaultAuthorizationProvider(std::move(provider));
}

int runProtectedStartup(std::optional<int> verbosity, bool withoutWindow)
{
    return runProtectedStartup(
        [verbosity, withoutWindow] { guardedSteps(verbosity, withoutWindow); });
}

int runProtectedStartup(const std::function<void()> &steps)
{
    try {
        steps();
        return 0;
    } catch (const OpenGLMissing &) {
        QVX_LOG_ERROR(kLogCategory, "OpenGL was not found. The application will terminate.");
        return 1;
    } catch (const NoOpenGLContext &) {
        UI::showError(QObject::tr("Quarvex Vindra"),
                      QObject::tr("The application will terminate because no OpenGL context "
                                  "could be created."));
        return 1;
    } catch (...) {
        return 2;
    }
}

}  // namespace Quarvex::Vindra
