/*
 * Turns a parsed command or a wizard choice into an open project session and runs the Qt event
 * loop for it. dispatch and runWizard put what they open into the PassState, together with the
 * folder locked and, for a command, the dataset and page asked for; prepareSession reads these
 * back, so it needs a session set before it. A location is sorted by its scheme: web addresses go
 * through a server check and a login, anything else through the folder lock, the version check and
 * the upgrade. Null stands for a cancelled or refused opening, while other failures are thrown as
 * std::runtime_error.
 */
#include "app/ui/ShellLoopHost.h"

#include "app/HeadlessExport.h"
#include "app/ProjectLock.h"
#include "app/StartupSteps.h"
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "app/ui/QuickAnnotationCommand.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "network/Network.h"
#include "network/ui/ServerCheckDialog.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "project_format/ProjectFile.h"
#include "project_format/ProjectMigration.h"
#include "project_format/RecentProjects.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <variant>

namespace Quarvex {

namespace {

const QString kTitle = QStringLiteral("Quarvex Vindra");

// Forwards to the static wizard call, so that the host depends on the interface alone and can be
// constructed with another chooser.
class WizardProjectChooser final : public ProjectChooser
{
public:
    ProjectWizard::Info getProjectInfo() override { return ProjectWizard::getProjectInfo(); }
};

/// Whether a location names a server project: a web address, its scheme in any case
/// ("HTTPS://..." as a mail program may write a link).
bool isServerAddress(const QString &location)
{
    return location.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
           || location.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

// The box keeps Qt's automatic text format, so markup in the text is rendered; callers that insert
// a path into such text escape it first.
void warn(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.exec();
}

enum class LockAnswer { Cancel, ReadOnly, Force };

LockAnswer askAboutLock(const QString &path)
{
    QMessageBox box(QMessageBox::Warning, kTitle,
                    QObject::tr("The project <b>%1</b> seems to be already opened in another "
                                "instance (or the application has unexpectedly terminated while "
                                "this project was open).<br><br>Opening a project simultaneously "
                                "from two instances will lead to unstable behaviour. If you are "
                                "sure that this is not the case, select <b>Force loading</b>.")
                        .arg(path.toHtmlEscaped()));
    // The message carries markup, which is why the path is escaped above: a folder named "a<b>"
    // would otherwise lose part of its name.
    box.setTextFormat(Qt::RichText);
    QPushButton *cancel = box.addButton(QObject::tr("Cancel"), QMessageBox::NoRole);
    QPushButton *readOnly
        = box.addButton(QObject::tr("Open in read-only mode"), QMessageBox::NoRole);
    QPushButton *force = box.addButton(QObject::tr("Force loading"), QMessageBox::NoRole);
    // All three buttons have the same role, so Qt cannot tell which one Escape stands for; naming
    // Cancel makes Escape and closing the window give up the opening.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == force)
        return LockAnswer::Force;
    if (box.clickedButton() == readOnly)
        return LockAnswer::ReadOnly;
    // Cancel is also the answer when no button was clicked, so an unclear end of the box never
    // forces a lock.
    return LockAnswer::Cancel;
}

/// Takes the lock exclusively; an existing lock asks the user. False when the user cancelled.
bool takeLock(const QString &path, bool &readOnly, Vindra::PassState &pass)
{
    // Runs again only after a forced removal: the next round creates our own lock, or asks again
    // if another instance has locked the folder in between.
    for (;;) {
        switch (Vindra::createProjectLock(path)) {
        case Vindra::LockResult::Created:
            // Set only for a lock created here, so the pass never claims a lock that belongs to
            // another instance.
            pass.lockedFolder = path;
            return true;
        case Vindra::LockResult::Failed:
            // Logged; the project opens without a lock of ours, which we then never remove.
            return true;
        case Vindra::LockResult::AlreadyLocked:
            break;
        }
        switch (askAboutLock(path)) {
        case LockAnswer::Cancel:
            return false;
        case LockAnswer::ReadOnly:
            // Goes back to the caller by reference: openLocalProject then applies its read-only
            // version rule and opens the session read-only. The existing lock stays in place.
            readOnly = true;
            return true;
        case LockAnswer::Force:
            Vindra::removeProjectLock(path);
            break;
        }
    }
}

/// Opens the dataset named on the command line, then shows the page asked for (if any); the
/// window is up and responding while the dataset's files are read.
void openDataSetOfCommand(QuarvexVindra &application, const QString &id,
                          std::optional<int> defaultPage)
{
    Project &project = *application.project();
    // The page is captured by value because the main view may call this after the function has
    // returned; the application is captured by reference and has to outlive the read.
    const auto showPage = [&application, defaultPage] {
        if (defaultPage)
            application.switchToTab(*defaultPage);
    };
    DataDescriptor *descriptor = project.findDescriptorFromID(id);
    if (!descriptor) {
        UI::showError(kTitle, QObject::tr("The dataset with id '%1' cannot be loaded "
                                          "automatically, because it does not exist in this "
                                          "project.")
                                  .arg(id));
        // A wrong dataset id does not cancel the rest of the command: the project stays open and
        // the page asked for is still shown.
        showPage();
        return;
    }
    if (MainView *view = application.mainView()) {
        // The page asked for is shown while the files are read, under the progress of the
        // read, and again once the dataset is open (opening it shows the annotation page).
        showPage();
        view->openDataSet(*descriptor, DataSetOpener::Feedback::ProgressDialog, showPage);
        return;
    }
    // Without a main view there is no opener to show progress, so the dataset is read right here,
    // and the call returns when the read has ended.
    const auto loaded = project.loadDataSet(*descriptor, nullptr);
    // An interrupted read is no error to report; the page is shown in either case.
    if (!loaded && loaded.error() != Project::LoadInterrupted)
        UI::showError(QStringLiteral("Load Dataset"), QString::fromStdString(loaded.error()));
    showPage();
}

}  // namespace

std::unique_ptr<QuarvexVindra>
openServerProject(const QString &address, std::shared_ptr<Network::AuthorizationProvider> provider)
{
    const Filesystem::Url url(address.toStdString());
    if (!provider) {
        // A location chosen in the wizard (a recent server project): check the server, say what
        // it warns about, then log in.
        const auto status = Network::runCheckServerInBackground(Network::getServerUrl(url));
        // No status at all means that the check was given up, which needs no message; an unusable
        // server does have a status, and its message is shown.
        if (!status)
            return nullptr;
        if (!status->isUsable()) {
            warn(QObject::tr("Remote Project"), QString::fromStdString(status->message));
            return nullptr;
        }
        if (!status->message.empty()) {
            // The features this server lacks or breaks, in its own words: plain text.
            QMessageBox box(QMessageBox::Warning, QObject::tr("Warning"),
                            QString::fromStdString(status->message), QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        provider = VindraAuthorizationProvider::acquireProjectAuthorization(url, nullptr);
        if (!provider)
            return nullptr;
    }
    return QuarvexVindra::openRemoteProject(address.toStdString(), std::move(provider));
}

std::unique_ptr<QuarvexVindra> openServerProjectOfCommand(const QString &address)
{
    const Filesystem::Url url(address.toStdString());
    // The check runs behind a window whose Cancel gives up the opening.
    const auto status = Network::runCheckServerInBackground(Network::getServerUrl(url));
    if (!status)
        return nullptr;
    if (!status->isUsable()) {
        // The server's own message goes to the log only, since the exception carries a fixed text.
        QVX_LOG_WARN(Vindra::kLogCategory, "{}", status->message);
        throw std::runtime_error("Could not reach an Quarvex Vindra server at the specified "
                                 "address");
    }
    auto provider = VindraAuthorizationProvider::acquireProjectAuthorization(url, nullptr);
    if (!provider)
        return nullptr;
    auto application = QuarvexVindra::openRemoteProject(address.toStdString(), std::move(provider));
    // A null project becomes an exception here, so that for this function null keeps meaning that
    // the user cancelled.
    if (!application)
        throw std::runtime_error("Could not load remote project");
    return application;
}

std::unique_ptr<ProjectHelpers::ProjectFilePrefetch>
prefetchProjectFileOf(const Vindra::Args::Command &command)
{
    const auto *open = std::get_if<Vindra::Args::OpenProjectCommand>(&command);
    // Without a path the command means the latest recent project, which dispatch looks up later,
    // so there is nothing to read ahead.
    if (!open || !open->projectPath)
        return nullptr;
    // A name beyond plain ASCII is read as the locale says, which is known once the
    // application object has set it up: such a folder is read when it is opened.
    const std::string &bytes = *open->projectPath;
    // Bytes of 0x80 and above lie outside ASCII: "é" in UTF-8 is C3 A9, and both bytes have the
    // top bit set.
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; }))
        return nullptr;
    const QString path = QString::fromStdString(bytes);
    if (path.isEmpty() || isServerAddress(path))
        return nullptr;
    return std::make_unique<ProjectHelpers::ProjectFilePrefetch>(path);
}

std::unique_ptr<ProjectChooser> makeProjectWizard()
{
    return std::make_unique<WizardProjectChooser>();
}

// The order matters: the folder is locked before its project file is read, so the version judged
// and upgraded is the one under our lock. Null may be returned with pass.lockedFolder already set,
// for instance when the upgrade is declined, so the holder of the pass has to look at that field
// even without a session.
std::unique_ptr<QuarvexVindra> openLocalProject(const QString &path, bool readOnly,
                                                Vindra::PassState &pass,
                                                ProjectHelpers::ProjectFilePrefetch *prefetch)
{
    if (!QFileInfo(path).isDir())
        throw std::runtime_error(
            QStringLiteral("The folder %1 does not exist").arg(path).toStdString());
    // A project asked for as read-only takes no lock and is not asked about an existing one.
    if (!readOnly && !takeLock(path, readOnly, pass))
        return nullptr;

    Properties root;
    // Stays NoVersion when reading throws below, so an unreadable project file is logged and then
    // refused like a folder without a project.
    ProjectHelpers::ProjectVersionStatus version = ProjectHelpers::ProjectVersionStatus::NoVersion;
    try {
        // An empty result from the prefetch, like no prefetch at all, falls back to reading the
        // file now.
        std::optional<Properties> read = prefetch ? prefetch->take(path) : std::nullopt;
        root = read ? std::move(*read) : ProjectHelpers::readRootProperties(path);
        version = ProjectHelpers::projectVersion(root);
    } catch (const std::runtime_error &e) {
        QVX_LOG_WARN(Vindra::kLogCategory, "{}", e.what());
    }
    using Status = ProjectHelpers::ProjectVersionStatus;
    // Comes before the other version checks because the upgrade changes the project, which a
    // read-only opening must not do; an older project is therefore refused here without the
    // upgrade question. It also covers read-only chosen in the lock box.
    if (readOnly && version != Status::Current) {
        warn(QObject::tr("Project Version"),
             QObject::tr("This project has been saved with a different version of Quarvex "
                         "Vindra, and cannot be opened read-only."));
        return nullptr;
    }
    if (version == Status::NoVersion) {
        warn(QObject::tr("Invalid Project"),
             QObject::tr("The folder <b>%1</b> does not appear to contain a valid Quarvex Vindra "
                         "project.")
                 .arg(path.toHtmlEscaped()));
        return nullptr;
    }
    if (version == Status::Newer) {
        warn(QObject::tr("Project Version"),
             QObject::tr("This project has been saved with a <b>newer</b> version of Quarvex "
                         "Vindra, and cannot be opened. Please upgrade your version of the "
                         "software in order to open this project."));
        return nullptr;
    }
    if (version == Status::Older) {
        const auto answer = QMessageBox::question(
            nullptr, QObject::tr("Project version"),
            QObject::tr("This project has been saved with an <b>older</b> version of Quarvex "
                        "Vindra. It must be upgraded to the latest format in order to open it. "
                        "Older versions of the software will not be able to open it anymore. "
                        "Upgrade the project?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return nullptr;
        // The upgrade works on the file and its tree only: a worker does it.
        QtHelpers::runInBackground(
            [&](Progress &progress) {
                // The worker writes to locals of this function through references, so the call has
                // to wait for it before root is used below.
                root = ProjectHelpers::updateToLatestVersion(path, root, &progress);
            },
            nullptr, Qt::FramelessWindowHint | Qt::Dialog);
    }
    return QuarvexVindra::openProject(path, std::move(root), readOnly);
}

ShellLoopHost::ShellLoopHost(std::unique_ptr<ProjectChooser> chooser)
    : m_chooser(std::move(chooser))
{
}

ShellLoopHost::~ShellLoopHost() = default;

void ShellLoopHost::beginPass()
{
    GL::ContextManager::get().makeCurrent();
}

void ShellLoopHost::dispatch(Vindra::Args::Command &command, Vindra::PassState &pass)
{
    if (auto *open = std::get_if<Vindra::Args::OpenProjectCommand>(&command)) {
        // An empty path on the command line counts as none given, and both lead to the most recent
        // project.
        QString path = open->projectPath ? QString::fromStdString(*open->projectPath) : QString();
        if (path.isEmpty()) {
            const auto recent = ProjectHelpers::recentProjects();
            // The front entry is the project opened last, as prepareSession pushes each real
            // project to the front; its second member is the path.
            if (!recent.empty())
                path = recent.front().second;
        }
        if (path.isEmpty()) {
            QVX_LOG_ERROR(Vindra::kLogCategory,
                          "No project path specified or no recent projects available.");
            pass.exitCode = 1;
            return;
        }
        if (isServerAddress(path)) {
            // Without a login nothing opens here, but the dataset and page asked for stay set
            // for the project the wizard opens next.
            pass.session = openServerProjectOfCommand(path);
        } else {
            pass.session = openLocalProject(path, false, pass, m_prefetch.get());
            // The tree read ahead serves one opening only; a later pass reads the file afresh.
            m_prefetch.reset();
            // Unlike the server branch, this leaves the dataset and page unset, so they are not
            // applied to whatever project the wizard opens next.
            if (!pass.session)
                return;
        }
        if (open->datasetId)
            pass.datasetToOpen = QString::fromStdString(*open->datasetId);
        if (open->defaultTab)
            pass.defaultPage = *open->defaultTab;
    } else if (auto *annotate = std::get_if<Vindra::Args::AnnotateCommand>(&command)) {
        // The single-image mode runs its own event loop and then ends the application.
        try {
            pass.session = startQuickAnnotation(*annotate);
            runEventLoop(*pass.session);
            pass.exitCode = 0;
        } catch (const std::runtime_error &e) {
            QVX_LOG_ERROR(Vindra::kLogCategory, "{}", e.what());
            QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(e.what()),
                                  QMessageBox::Ok);
            pass.exitCode = 1;
        }
    } else if (auto *exporting = std::get_if<Vindra::Args::ExportCommand>(&command)) {
        // An export opens no session: its exit code is the whole result, and its output goes to
        // standard output.
        pass.exitCode = Vindra::runExportCommand(*exporting, std::cout);
    }
}

// The fields of the choice are tested in a fixed order and the first one set wins. Cancelled is
// returned only when none is set; a choice that led to no session gives NothingOpened instead, so
// the loop can tell the two apart.
Vindra::WizardOutcome ShellLoopHost::runWizard(Vindra::PassState &pass)
{
    ProjectWizard::Info choice = m_chooser->getProjectInfo();
    if (choice.quickSegmentation) {
        pass.session = QuarvexVindra::quickAnnotation(std::nullopt);
    } else if (choice.projectPath) {
        if (isServerAddress(*choice.projectPath))
            pass.session = openServerProject(*choice.projectPath, nullptr);
        else
            pass.session = openLocalProject(*choice.projectPath, choice.readOnly, pass);
    } else if (choice.remote) {
        pass.session = openServerProject(QString::fromStdString(choice.remote->projectUrl),
                                         choice.remote->authorization);
    } else if (choice.newProject) {
        const QString folder = choice.newProject->settings.path;
        // A project created on a server has no local folder to lock, so this branch returns before
        // the lock below.
        if (isServerAddress(folder)) {
            pass.session = QuarvexVindra::createRemoteProject(*choice.newProject);
            return pass.session ? Vindra::WizardOutcome::Opened
                                : Vindra::WizardOutcome::NothingOpened;
        }
        pass.session = QuarvexVindra::createLocalProject(*choice.newProject);
        // The lock comes after the creation, and the folder is noted only if the lock is ours; a
        // failed lock does not undo the new project.
        if (Vindra::createProjectLock(folder) == Vindra::LockResult::Created)
            pass.lockedFolder = folder;
    } else {
        return Vindra::WizardOutcome::Cancelled;
    }
    return pass.session ? Vindra::WizardOutcome::Opened : Vindra::WizardOutcome::NothingOpened;
}

void ShellLoopHost::prepareSession(Vindra::PassState &pass)
{
    // An unchecked cast: the session must be set and must be a QuarvexVindra, which is what the
    // project openers here return.
    auto &application = static_cast<QuarvexVindra &>(*pass.session);
    Project &project = *application.project();
    // A dummy project is no saved project to come back to, so it stays out of the recent list.
    if (project.type() != Project::Type::Dummy)
        ProjectHelpers::pushToRecentFront(project.settings().name, project.settings().path);
    // The page goes along with the dataset because opening a dataset switches to the annotation
    // page; a switch made only here would be overridden once the read ends.
    if (pass.datasetToOpen)
        openDataSetOfCommand(application, *pass.datasetToOpen, pass.defaultPage);
    else if (pass.defaultPage)
        application.switchToTab(*pass.defaultPage);
}

void ShellLoopHost::runEventLoop(Vindra::ProjectSession &)
{
    // Blocks until the application quits; the session is not needed for it, since its windows are
    // served by the one application-wide loop.
    QApplication::exec();
}

void ShellLoopHost::setProjectFilePrefetch(
    std::unique_ptr<ProjectHelpers::ProjectFilePrefetch> prefetch)
{
    m_prefetch = std::move(prefetch);
}

void ShellLoopHost::showError(const std::string &message)
{
    UI::showError(kTitle, QString::fromStdString(message));
}

}  // namespace Quarvex
