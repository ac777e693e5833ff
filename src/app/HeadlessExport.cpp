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

#include <ostream>
#include <stdexcept>

namespace Quarvex::Vindra {

namespace {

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
