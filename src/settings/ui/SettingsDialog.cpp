/*
 * Runs the modal settings window for an open project, a new local project or a new project on a
 * server. The constructor stacks a project page and an application page behind two tab buttons,
 * and the project page's acceptableChanged signal switches Accept on or off. Accept reads the
 * project page's state, makes the checks that fit the case, stores the state in m_result and only
 * then applies the application settings. Both free functions at the end run the dialog and hand
 * out m_result, which stays empty unless Accept went through.
 */
#include "settings/ui/SettingsDialog.h"

#include "common/ui/UiHelpers.h"
#include "network/Network.h"
#include "network/ProjectEndpoints.h"
#include "project/Project.h"
#include "settings/NotableChanges.h"
#include "settings/ui/ApplicationWidget.h"
#include "settings/ui/ProjectWidget.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariant>

namespace Quarvex {
namespace {

// confirm() uses this as the main text when there is nothing to list, and below the list
// otherwise.
const QString kReloadSentence
    = QStringLiteral("<b>The project will be closed and must be reloaded from the server.</b>");

// Compares the layers themselves, in order. Comparing the unique_ptrs would compare addresses,
// which differ between two owners even for equal layers. No entry may be null, since each is
// dereferenced.
template <class Layer>
bool sameLayers(const std::vector<std::unique_ptr<Layer>> &a,
                const std::vector<std::unique_ptr<Layer>> &b)
{
    // Must come first: the loop uses the index of `a` on `b` as well.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (*a[i] != *b[i])
            return false;
    return true;
}

/// Whether the page's state differs from the open project in anything the user can edit.
bool differsFromProject(const SettingsDialogResult &state, const Project &project)
{
    const Project::Settings &settings = project.settings();
    // A field missing from this chain can be changed and then lost without a question, because
    // reject() relies on the answer. A new editable field therefore needs a comparison here.
    return state.settings.name != settings.name || state.settings.path != settings.path
           || state.settings.projectType.toInt() != settings.projectType.toInt()
           || state.settings.dataType.toInt() != settings.dataType.toInt()
           || state.settings.disabledActions != settings.disabledActions
           || state.tagTypes != project.tagSystem().tagTypes()
           || state.datasetLicenses != project.datasetLicenseSystem().definedLicenses()
           || !sameLayers(state.pixelwiseLayers, project.pixelwiseLayers())
           || !sameLayers(state.geometricAnnotationLayers, project.geometricAnnotationLayers());
}

// The frame has no parent yet; the layout it is added to gives it one.
QFrame *line(QFrame::Shape shape)
{
    auto *frame = new QFrame;
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

/// The settings window: the project page and the application page behind two tab buttons.
class Dialog : public QDialog
{
public:
    // A null `project` means a new project; together with `remote` it selects the name check on
    // the server in onAccept().
    Dialog(const Project *project, bool remote,
           const std::unordered_set<std::string> &usedProjectNames,
           const std::string &serverVersion, bool readOnly,
           std::shared_ptr<Network::AuthorizationProvider> authorizationProvider, QWidget *parent,
           std::string serverAddress = {});

    void reject() override;

    // Moves the state out, so call it once, after exec() has returned.
    std::optional<SettingsDialogResult> takeResult() { return std::move(m_result); }

private:
    /// The two tab buttons above the pages.
    QLayout *buildTabs();
    /// The page stack, each page in a scroll area; answers the wider page's width.
    int buildPages();
    void connectControls();
    // Leaves the dialog open when the name is taken or the user declines the changes; otherwise
    // stores the result and closes.
    void onAccept();
    /// Whether the server lists a project of that name now (the names the dialog was given may
    /// be out of date). The list is read on a worker; a failed request lets the name pass.
    bool nameTakenOnServer(const QString &name);
    // Lists the changes and asks whether to go on; `server` adds the sentence about reloading.
    // True means proceed.
    bool confirm(const std::vector<QString> &changes, bool server);

    // Not owned, and null for a new project. It is read again on Accept and on closing, so it must
    // outlive the dialog.
    const Project *m_project;
    bool m_remote;
    /// The server of a new server project, whose project names Accept checks.
    std::string m_serverAddress;
    ProjectWidget *m_projectPage;
    ApplicationWidget *m_applicationPage;
    std::shared_ptr<Network::AuthorizationProvider> m_authorizationProvider;
    // Set in onAccept() alone; an empty value tells the caller that the dialog was dismissed.
    std::optional<SettingsDialogResult> m_result;
    QPushButton *m_projectButton = nullptr;
    QPushButton *m_applicationButton = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_accept = nullptr;
};

Dialog::Dialog(const Project *project, bool remote,
               const std::unordered_set<std::string> &usedProjectNames,
               const std::string &serverVersion, bool readOnly,
               std::shared_ptr<Network::AuthorizationProvider> authorizationProvider,
               QWidget *parent, std::string serverAddress)
    : QDialog(parent)
    , m_project(project)
    , m_remote(remote)
    , m_serverAddress(std::move(serverAddress))
    , m_projectPage(
          new ProjectWidget(project, remote, usedProjectNames, serverVersion, readOnly, this))
    , m_applicationPage(new ApplicationWidget(this))
    , m_authorizationProvider(std::move(authorizationProvider))
{
    setObjectName(QStringLiteral("SettingsDialog"));
    resize(1050, 762);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buildTabs());
    layout->addWidget(line(QFrame::HLine));
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("ProjectOrApplication"));
    layout->addWidget(m_stack, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    m_accept = new QPushButton(QStringLiteral("Accept"), this);
    m_accept->setObjectName(QStringLiteral("Accept"));
    bottom->addWidget(m_accept);
    layout->addLayout(bottom);
    // Needs m_stack, which becomes the parent of the scroll areas and receives the pages.
    const int width = buildPages();
    setWindowTitle(tr("Settings"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The height is the 762 set by resize() above, so the window can't be made lower than it
    // starts; the width is that of the wider page.
    setMinimumSize(width, height());
    // Connected before the check below, so that a change the check reports already reaches the
    // Accept button.
    connectControls();
    m_projectPage->checkAcceptable();
    // Without an open project the application page stays in the stack, but no button leads to it.
    if (!project)
        m_applicationButton->hide();
    m_stack->setCurrentIndex(0);
    // Otherwise "Show Documentation" would be the default: typing a name and pressing Return
    // opened the help.
    UI::pressNoButtonOnReturn(*this);
}

QLayout *Dialog::buildTabs()
{
    auto *tabs = new QHBoxLayout;
    m_projectButton = new QPushButton(QStringLiteral("Project"), this);
    m_projectButton->setObjectName(QStringLiteral("ProjectButton"));
    m_applicationButton = new QPushButton(QStringLiteral("Application"), this);
    m_applicationButton->setObjectName(QStringLiteral("ApplicationButton"));
    auto *group = new QButtonGroup(this);
    group->setObjectName(QStringLiteral("buttonGroup"));
    // Exclusive, so checking one tab unchecks the other. The project tab starts checked, which
    // matches stack index 0 chosen in the constructor.
    group->setExclusive(true);
    for (QPushButton *button : {m_projectButton, m_applicationButton}) {
        button->setCheckable(true);
        button->setProperty("workflowButton", QVariant(true));
        group->addButton(button);
    }
    m_projectButton->setChecked(true);
    tabs->addWidget(m_projectButton);
    tabs->addWidget(line(QFrame::VLine));
    tabs->addWidget(m_applicationButton);
    tabs->addStretch();
    // The layout and its buttons find their place when the constructor adds it to the main layout.
    return tabs;
}

int Dialog::buildPages()
{
    m_projectPage->adjustSize();
    m_applicationPage->adjustSize();
    const int width
        = std::max(m_projectPage->sizeHint().width(), m_applicationPage->sizeHint().width());
    // The order fixes the stack indexes: 0 for the project page and 1 for the application page.
    // connectControls() uses these numbers, so change both together.
    for (QWidget *page :
         {static_cast<QWidget *>(m_projectPage), static_cast<QWidget *>(m_applicationPage)}) {
        auto *scroll = new QScrollArea(m_stack);
        scroll->setWidgetResizable(true);
        // The scroll area takes over the page, which until now was a child of the dialog.
        scroll->setWidget(page);
        m_stack->addWidget(scroll);
    }
    return width;
}

void Dialog::connectControls()
{
    connect(m_projectButton, &QPushButton::clicked, this, [this] { m_stack->setCurrentIndex(0); });
    connect(m_applicationButton, &QPushButton::clicked, this,
            [this] { m_stack->setCurrentIndex(1); });
    connect(m_accept, &QPushButton::clicked, this, [this] { onAccept(); });
    m_projectPage->acceptableChanged.connect(
        [accept = QPointer<QPushButton>(m_accept)](bool acceptable) {
            if (accept)
                accept->setEnabled(acceptable);
        });
}

// Escape and the window's close button end up here too, as QDialog routes both through reject().
void Dialog::reject()
{
    // A new project has nothing to compare with and closes without a question. The null test must
    // stay in front, because the comparison dereferences m_project.
    if (!m_project || !differsFromProject(m_projectPage->currentState(), *m_project)) {
        QDialog::reject();
        return;
    }
    QMessageBox box(QMessageBox::Question, QString(),
                    QStringLiteral("There are unsaved project changes, do you want to close "
                                   "the settings anyway?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Return picks No and keeps the settings open, while Escape counts as Yes and closes them.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::No)
        QDialog::reject();
}

void Dialog::onAccept()
{
    SettingsDialogResult state = m_projectPage->currentState();
    // Only a new server project is checked. On a match the dialog stays open with its entries, so
    // the user can choose another name.
    if (!m_project && m_remote && nameTakenOnServer(state.settings.name)) {
        QMessageBox::warning(this, QStringLiteral("Invalid project name"),
                             QStringLiteral("A project with the name <b>%1</b> already "
                                            "exists on the server")
                                 .arg(state.settings.name.toHtmlEscaped()),
                             QMessageBox::Ok);
        return;
    }
    if (m_project) {
        const std::vector<QString> changes = listNotableChanges(*m_project, state);
        const bool server = m_project->type() == Project::Type::Remote;
        // A server project is confirmed even with no notable changes, because accepting closes it.
        // A local project without such changes goes straight through.
        if (!changes.empty() || server) {
            if (!confirm(changes, server))
                return;
        }
    }
    // Nothing has been stored or applied up to here, so every early return above leaves the
    // settings as they were.
    m_result = std::move(state);
    m_applicationPage->applyApplicationSettings();
    QDialog::accept();
}

bool Dialog::nameTakenOnServer(const QString &name)
{
    // With no address or no provider there is nothing to ask, and the name passes.
    if (m_serverAddress.empty() || !m_authorizationProvider)
        return false;
    std::vector<std::pair<QString, QString>> projects;
    // The worker fills the local `projects` by reference, and the loop below reads it, so this
    // call has to last until the work is done.
    QtHelpers::runInBackground(
        [&] {
            const Network::TransferHandleScope transfers;
            projects = Network::getProjectList(Filesystem::Url(m_serverAddress),
                                               *m_authorizationProvider);
        },
        tr("Asking the server..."), tr("Remote Project"), this);
    for (const auto &project : projects)
        if (project.first == name)
            return true;
    return false;
}

bool Dialog::confirm(const std::vector<QString> &changes, bool server)
{
    QMessageBox box(this);
    box.setTextFormat(Qt::RichText);
    box.setText(changes.empty() ? kReloadSentence
                                : QStringLiteral("<b>The following changes will be applied:</b>"));
    QString details;
    if (!changes.empty()) {
        details += QStringLiteral("<ul>");
        for (const QString &change : changes) {
            // A semicolon splits one change into a nested list: "a;b" gives an item holding the
            // two items a and b, while "a" gives a single plain item.
            if (!change.contains(QLatin1Char(';'))) {
                details += QStringLiteral("<li>") + change + QStringLiteral("</li>");
                continue;
            }
            details += QStringLiteral("<li><ul>");
            for (const QString &piece : change.split(QLatin1Char(';')))
                details += QStringLiteral("<li>") + piece + QStringLiteral("</li>");
            details += QStringLiteral("</ul></li>");
        }
        details += QStringLiteral("</ul>");
        if (server)
            details += kReloadSentence + QStringLiteral("<br>");
    }
    details += QStringLiteral("Do you want to proceed?");
    box.setInformativeText(details);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Both Return and Escape mean No here, so the changes go through only on a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // An empty row across all columns widens the box, which sizes itself to its content: a
    // settings window 1000 pixels wide asks for 700. If the layout is not a grid, the box keeps
    // its own width.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(
            new QSpacerItem(int(0.7 * width()), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
            grid->rowCount(), 0, 1, grid->columnCount());
    const int answer = box.exec();
    return answer != QMessageBox::No && answer != QMessageBox::Cancel;
}

}  // namespace

std::optional<SettingsDialogResult>
settingsDialog(const Project *project, bool readOnly,
               std::shared_ptr<Network::AuthorizationProvider> authorizationProvider,
               QWidget *parent)
{
    // A null project gives false, so a new project opened this way is local and onAccept() skips
    // both the server check and the confirmation.
    const bool remote = project && project->type() == Project::Type::Remote;
    const std::string serverVersion = project ? project->serverInfo().version : std::string();
    Dialog dialog(project, remote, {}, serverVersion, readOnly, std::move(authorizationProvider),
                  parent);
    dialog.exec();
    return dialog.takeResult();
}

std::optional<SettingsDialogResult>
remoteProjectSettingsDialog(const std::string &serverAddress,
                            std::shared_ptr<Network::AuthorizationProvider> authorizationProvider,
                            const std::unordered_set<std::string> &usedProjectNames,
                            const std::string &serverVersion, QWidget *parent)
{
    // A null project with `remote` set is the combination for which onAccept() looks the name up
    // at `serverAddress`.
    Dialog dialog(nullptr, true, usedProjectNames, serverVersion, false,
                  std::move(authorizationProvider), parent, serverAddress);
    dialog.exec();
    return dialog.takeResult();
}

}  // namespace Quarvex
