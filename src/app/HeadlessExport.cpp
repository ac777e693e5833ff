#include "app/HeadlessExport.h"

#include "app/ProjectLock.h"
#include "app/StartupSteps.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project_format/ProjectFile.h"
#include "views/database/DatasetFilter.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QDir>
#include <QFile>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace Quarvex::Vindra {

namespace {

/// The signals that end an export from outside: Ctrl+C, the system stopping it, the terminal
/// going away.
constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

/// The lock file's path for the stop handler, as file-system bytes ready before any signal.
std::array<char, 4096> g_lockToRemove{};

/// Removes the lock and lets the signal end the process as it would have. Only calls that are
/// safe in a signal handler: the handler was installed to reset itself, and the raised signal
/// waits until the handler returns.
extern "C" void removeLockAndStop(int signal)
{
    ::unlink(g_lockToRemove.data());
    ::raise(signal);
}

/// While an export holds the lock, a signal that ends the process removes the lock first: a
/// stopped export would otherwise leave the project locked for every later export.
class LockRemovalOnStop
{
public:
    explicit LockRemovalOnStop(const QString &lockPath)
    {
        const QByteArray bytes = QFile::encodeName(lockPath);
        if (bytes.size() >= int(g_lockToRemove.size()))
            return;
        std::memcpy(g_lockToRemove.data(), bytes.constData(), size_t(bytes.size()) + 1);
        struct sigaction action = {};
        action.sa_handler = removeLockAndStop;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kStopSignals.size(); ++i)
            m_installed[i] = ::sigaction(kStopSignals[i], &action, &m_previous[i]) == 0;
    }
    ~LockRemovalOnStop()
    {
        for (size_t i = 0; i < kStopSignals.size(); ++i)
            if (m_installed[i])
                ::sigaction(kStopSignals[i], &m_previous[i], nullptr);
    }
    LockRemovalOnStop(const LockRemovalOnStop &) = delete;
    LockRemovalOnStop &operator=(const LockRemovalOnStop &) = delete;

private:
    std::array<struct sigaction, kStopSignals.size()> m_previous{};
    std::array<bool, kStopSignals.size()> m_installed{};
};

/// Removes the lock at the end of the export when this export created it.
class LockHold
{
public:
    explicit LockHold(QString folder)
        : m_folder(std::move(folder))
    {
    }
    ~LockHold()
    {
        if (m_created)
            removeProjectLock(m_folder);
        m_removalOnStop.reset();
    }
    LockHold(const LockHold &) = delete;
    LockHold &operator=(const LockHold &) = delete;

    /// False when another instance holds the lock; a lock that cannot be created is logged and
    /// the export goes on without it.
    bool take()
    {
        switch (createProjectLock(m_folder)) {
        case LockResult::Created:
            m_created = true;
            m_removalOnStop = std::make_unique<LockRemovalOnStop>(projectLockPath(m_folder));
            return true;
        case LockResult::AlreadyLocked:
            return false;
        case LockResult::Failed:
            QVX_LOG_ERROR(kLogCategory, "Could not create lock!");
            return true;
        }
        return true;
    }

private:
    QString m_folder;
    bool m_created = false;
    std::unique_ptr<LockRemovalOnStop> m_removalOnStop;
};

Utils::Expected<Export::ExportResult, Error>
exportOpenProject(const Project &project, const Properties &uiSettings,
                  const std::optional<QString> &configFile,
                  const std::optional<QString> &outputFolder)
{
    Export::ExportOptions options;
    if (configFile) {
        const auto tree = PropertiesIO::loadFromXML(configFile->toStdString());
        if (!tree)
            return makeError(Error::Code::NotFound,
                             "Could not read properties from " + configFile->toStdString());
        options.configure(&*tree);
    } else {
        const Properties *stored = uiSettings.subProperties("export");
        if (!stored)
            return makeError(Error::Code::NotFound, "No stored export options");
        options.configure(stored);
    }
    if (outputFolder)
        options.outputFolder = *outputFolder;
    if (!QDir().mkpath(options.outputFolder))
        return makeError(Error::Code::Io, "Could not create output directory");

    ProjectSortFilter sortFilter(project);
    if (options.filtering.selection == Export::ExportOptions::FilteringOptions::CurrentlyVisible) {
        DatasetFilterFunction filter
            = filterFunctionFromProperties(project, uiSettings.subProperties("database"));
        if (!filter)
            return makeError(Error::Code::InvalidInput, "Could not restore database filter");
        sortFilter.setSortFilter({}, std::move(filter));
    }
    return Export::exportData(project, &sortFilter, options, nullptr);
}

}  // namespace

Utils::Expected<Export::ExportResult, Error>
exportProject(const QString &projectPath, const std::optional<QString> &configFile,
              const std::optional<QString> &outputFolder)
{
    LockHold lock(projectPath);
    if (!lock.take())
        return makeError(Error::Code::Refused, "The project is currently locked");
    ProjectHelpers::OpenedLocalProject opened;
    try {
        opened = ProjectHelpers::openLocalProject(
            projectPath, ProjectHelpers::readRootProperties(projectPath), true);
    } catch (const std::runtime_error &e) {
        return makeError(Error::Code::FileFormat, e.what());
    }
    return exportOpenProject(*opened.project, opened.uiSettings, configFile, outputFolder);
}

int runExportCommand(const Args::ExportCommand &command, std::ostream &out)
{
    const auto toQString = [](const std::optional<std::string> &text) -> std::optional<QString> {
        if (!text)
            return std::nullopt;
        return QString::fromStdString(*text);
    };
    const auto result = [&]() -> Utils::Expected<Export::ExportResult, Error> {
        try {
            return exportProject(QString::fromStdString(command.projectPath),
                                 toQString(command.configFile),
                                 QString::fromStdString(command.outputFolder));
        } catch (const std::exception &e) {
            return makeError(Error::Code::Failed, e.what());
        }
    }();
    if (!result) {
        QVX_LOG_ERROR(kLogCategory, "{}", result.error().message);
        return 1;
    }
    if (!result->scriptError.isEmpty())
        QVX_LOG_ERROR(kLogCategory, "The pre-processing script failed: {}",
                      result->scriptError.toStdString());
    else if (!result->success)
        QVX_LOG_ERROR(kLogCategory, "The export failed. See the log for details.");
    if (result->success && result->scriptError.isEmpty())
        out << "Successfully exported " << result->exportedCount << " datasets" << std::endl;
    if (result->failedCount > 0)
        QVX_LOG_ERROR(kLogCategory, "{} exported items could not be written", result->failedCount);
    const bool clean = result->success && result->scriptError.isEmpty() && result->failedCount == 0;
    return clean ? 0 : 1;
}

}  // namespace Quarvex::Vindra
