#include "project_format/ProjectFile.h"

#include "io/AtomicWrite.h"
#include "project/Project.h"
#include "project/ProjectFactory.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QDir>
#include <QFileInfo>

#include <fmt/format.h>

#include <stdexcept>

namespace Quarvex::ProjectHelpers {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

/// The parsed file, or nothing with the parser's reason ("<file>:<line>:<column>: <what>") in
/// the log; a file that does not exist is not worth a line. `missing` tells that case apart.
std::optional<Properties> parse(const QString &path, bool &missing)
{
    // The reader says when the file is not there: no separate look at the folder first.
    auto root = PropertiesIO::parseXMLFile(QFile::encodeName(path).toStdString());
    missing = !root && root.error().code == Error::Code::NotFound;
    if (!root) {
        if (!missing)
            QVX_LOG_WARN("", "Could not read {}", root.error().message);
        return std::nullopt;
    }
    return std::move(root).value();
}

}  // namespace

Properties readRootProperties(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        throw std::runtime_error(fmt::format("The folder {} does not exist", utf8(folder)));
    bool xmlMissing = false;
    bool dbMissing = false;
    if (auto root = parse(folder + "/project.xml", xmlMissing))
        return std::move(*root);
    if (auto root = parse(folder + "/project_db", dbMissing))
        return std::move(*root);
    if (xmlMissing && dbMissing)
        throw std::runtime_error(
            fmt::format("The folder {} does not contain a project", utf8(folder)));
    throw std::runtime_error(fmt::format("Could not read the project file from {}", utf8(folder)));
}

ProjectVersionStatus projectVersion(const Properties &root)
{
    uint32_t version = 0;
    if (!root.param("version", version))
        return ProjectVersionStatus::NoVersion;
    if (version < kCurrentProjectVersion)
        return ProjectVersionStatus::Older;
    return version == kCurrentProjectVersion ? ProjectVersionStatus::Current
                                             : ProjectVersionStatus::Newer;
}

namespace {

/// Checks the version and finds the two blocks; `take` copies or moves a block into place.
template <class Root, class Take> ProjectDB splitProjectDB(Root &root, Take take)
{
    ProjectDB db;
    uint32_t version = 0;
    // A root without a readable version is no current project file either.
    if (!root.param("version", version) || version < kCurrentProjectVersion)
        throw std::runtime_error("The project is at an older version, and must be migrated first.");
    if (version > kCurrentProjectVersion)
        throw std::runtime_error("The project is at a newer version, and cannot be opened.");
    db.version = version;
    auto *project = root.subProperties("project");
    if (!project)
        throw FileFormatError("The project has an invalid structure");
    take(db.project, *project);
    if (auto *ui = root.subProperties("uiSettings"))
        take(db.uiSettings, *ui);
    return db;
}

}  // namespace

ProjectDB readProjectDB(const Properties &root)
{
    return splitProjectDB(root, [](Properties &to, const Properties &from) { to.copyFrom(from); });
}

ProjectDB readProjectDB(Properties &&root)
{
    // Opening a project reads the file once: its blocks move, nothing is copied.
    return splitProjectDB(root, [](Properties &to, Properties &from) {
        std::string name = to.name();
        to = std::move(from);
        to.setName(std::move(name));
    });
}

OpenedLocalProject openLocalProject(const QString &folder, Properties &&root, bool readOnly)
{
    ProjectDB db = readProjectDB(std::move(root));
    OpenedLocalProject opened;
    opened.project = ProjectFactory::openLocalProject(folder, std::move(db.project), readOnly);
    opened.uiSettings = std::move(db.uiSettings);
    return opened;
}

bool writeProjectDB(const QString &folder, ProjectDB content)
{
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return false;
    return IO::atomicWrite(QDir(folder).absolutePath() + "/project.xml",
                           projectFileRoot(std::move(content)));
}

Properties projectFileRoot(ProjectDB content)
{
    Properties root;
    root.setParam("version", content.version);
    Properties *project = root.addSubProperties("project");
    *project = std::move(content.project);
    project->setName("project");
    Properties *ui = root.addSubProperties("uiSettings");
    *ui = std::move(content.uiSettings);
    ui->setName("uiSettings");
    return root;
}

bool hasValidProject(const QString &folder)
{
    return QFileInfo(folder).isDir()
           && (QFileInfo::exists(folder + "/project.xml")
               || QFileInfo::exists(folder + "/project_db"));
}

}  // namespace Quarvex::ProjectHelpers
