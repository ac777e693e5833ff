// The wizard's way to a server project: the server address, the login in between (done by the
// wizard), and the server's project list.
#include "common/ui/UiHelpers.h"
#include "network/Network.h"
#include "network/ProjectEndpoints.h"
#include "network/ServerInfo.h"
#include "network/ui/ServerCheckDialog.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "settings/ServerAddresses.h"
#include "settings/ui/ProjectWizard.h"
#include "settings/ui/SettingsDialog.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <unordered_set>

namespace Quarvex::ProjectWizard {

// Confirming with OK runs the server check while the dialog is still open, so a typing mistake can
// be corrected in place. The address leaves the function only after that check has succeeded.
std::optional<std::string> getVindraServerUrl(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ServerUrlDialog"));
    dialog.setMinimumSize(50, 50);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("Enter the server URL"), &dialog));
    auto *address = new QComboBox(&dialog);
    address->setObjectName(QStringLiteral("serverUrl"));
    address->setEditable(true);
    address->setMinimumWidth(380);
    // Keeps the combo box from adding typed text to its list on Enter; addresses are stored
    // through remember() instead.
    address->setInsertPolicy(QComboBox::NoInsert);
    address->addItems(ServerAddresses::load());
    // With remembered addresses the first one is already shown; only an empty list needs the
    // scheme as a starting point.
    if (address->count() == 0)
        address->setEditText(QStringLiteral("https://"));
    layout->addWidget(address);
    auto *note = new QLabel(
        QObject::tr("Server projects are kept on a dedicated annotation server that your team "
                    "runs. Ask your administrator for its address."),
        &dialog);
    note->setObjectName(QStringLiteral("serverNote"));
    note->setTextFormat(Qt::RichText);
    note->setStyleSheet(QStringLiteral("QLabel { font: italic }"));
    note->setWordWrap(true);
    note->setOpenExternalLinks(true);
    layout->addWidget(note);
    auto [ok, cancel] = UI::addOkCancelControls(&dialog);
    Q_UNUSED(cancel);

    // Each edit decides anew whether OK is enabled. The init-capture `ok = ok` turns the
    // structured binding into an ordinary captured variable, as lambdas before C++20 cannot
    // capture bindings directly.
    QObject::connect(address, &QComboBox::editTextChanged, &dialog, [ok = ok](const QString &text) {
        ok->setEnabled(ServerAddresses::isServerAddress(text));
    });
    // Stays empty until a server has passed the check; the handler below fills it by reference
    // while exec() runs.
    QString chosen;
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        // Trimming drops blanks picked up when pasting, and this trimmed text is what gets
        // checked, returned and remembered.
        const QString text = address->currentText().trimmed();
        if (text.isEmpty())
            return;
        const auto status = Network::runCheckServerInBackground(text.toStdString());
        if (!status)
            return;  // cancelled: the dialog stays
        if (status->isUsable()) {
            chosen = text;
            dialog.accept();
            return;
        }
        // Reached when the check finished but found the server unusable; `chosen` stays empty and
        // the user can edit the address.
        QMessageBox::warning(parent, QObject::tr("Remote Project"),
                             QString::fromStdString(status->message), QMessageBox::Ok);
    });
    // Both conditions are tested, so that an accepted dialog without a checked address also counts
    // as cancelled.
    if (dialog.exec() != QDialog::Accepted || chosen.isEmpty())
        return std::nullopt;
    // Runs only for a checked address, so cancelled or unusable ones do not enter the remembered
    // list.
    ServerAddresses::remember(chosen);
    return chosen.toStdString();
}

namespace {

using ProjectList = std::vector<std::pair<QString, QString>>;

/// The server's projects as (name, id), read on a worker; none without an authorization.
ProjectList fetchProjectList(const std::string &serverUrl,
                             const std::shared_ptr<VindraAuthorizationProvider> &authorization,
                             QWidget *parent)
{
    // The worker fills this through a reference and it is returned right afterwards, so the code
    // relies on runInBackground() coming back only once the work has ended.
    ProjectList projects;
    if (authorization) {
        // The list comes from a worker: the window stays responsive while the server answers.
        QtHelpers::runInBackground(
            [&] {
                // Created inside the lambda so that it lives on the worker for exactly the
                // duration of this request.
                const Network::TransferHandleScope transfers;
                projects = Network::getProjectList(Filesystem::Url(serverUrl), *authorization);
            },
            QObject::tr("Loading the server's projects..."), QObject::tr("Remote Project"), parent);
    }
    return projects;
}

// The project's address is built from its id, not from the name shown in the list. The
// authorization is taken by value and moved into the result, which then shares ownership of it.
RemoteInfo remoteProject(const std::string &serverUrl, const QString &id,
                         std::shared_ptr<VindraAuthorizationProvider> authorization)
{
    RemoteInfo remote;
    remote.serverUrl = serverUrl;
    remote.projectUrl
        = Network::getProjectUrl(Filesystem::Url(serverUrl), id.toStdString()).string();
    remote.authorization = std::move(authorization);
    return remote;
}

/// The settings of a new project on the server, whose name none of `projects` has yet.
std::optional<SettingsDialogResult>
newServerProject(const std::string &serverUrl,
                 const std::shared_ptr<VindraAuthorizationProvider> &authorization,
                 const ProjectList &projects, QWidget *parent)
{
    // Handed to the settings dialog as the names already taken on this server.
    std::unordered_set<std::string> names;
    for (const auto &entry : projects)
        names.insert(entry.first.toStdString());
    // Stays empty if the request below does not deliver a version, and is passed on to the dialog
    // in that state.
    std::string version;
    QtHelpers::runInBackground(
        [&] {
            const Network::TransferHandleScope transfers;
            version = Network::getServerVersion(Filesystem::Url(serverUrl));
        },
        QObject::tr("Asking the server..."), QObject::tr("Remote Project"), parent);
    auto result = remoteProjectSettingsDialog(serverUrl, authorization, names, version, parent);
    if (!result)
        return std::nullopt;
    // Set after the dialog, replacing whatever path it returned: for a server project the path is
    // the server's address rather than a local folder.
    result->settings.path = QString::fromStdString(serverUrl);
    // The login travels with the settings, so whoever receives them can use it without asking
    // again.
    result->authorizationProvider = authorization;
    return result;
}

QListWidget *projectListWidget(const ProjectList &projects, QWidget *parent)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("projectList"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumSize(380, 220);
    for (const auto &[name, id] : projects) {
        // Passing the list as parent also appends the item and makes the list its owner.
        auto *item = new QListWidgetItem(name, list);
        // The id is kept beside the visible name, because opening a project needs the id and the
        // name alone does not supply it.
        item->setData(Qt::UserRole, id);
    }
    return list;
}

}  // namespace

std::optional<Info>
getProjectFromServerProjectList(const std::string &serverUrl,
                                std::shared_ptr<VindraAuthorizationProvider> authorization,
                                QWidget *parent)
{
    // Loaded before the dialog is built, so the list is complete when it appears. If the result is
    // empty, a new project can still be created.
    const ProjectList projects = fetchProjectList(serverUrl, authorization, parent);
    // Filled by the handlers just before they accept; after a cancel it is discarded.
    Info pending;
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ServerProjectList"));
    dialog.setWindowTitle(QObject::tr("Remote Project"));
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(QObject::tr("Select a project from the server to open:"), &dialog));
    QListWidget *list = projectListWidget(projects, &dialog);
    layout->addWidget(list);
    auto *create = new QPushButton(QObject::tr("Create New Project"), &dialog);
    create->setObjectName(QStringLiteral("createProject"));
    layout->addWidget(create);
    auto [ok, cancel] = UI::addOkCancelControls(&dialog);
    Q_UNUSED(cancel);
    // Nothing is selected yet. From here on the selection signal switches the button.
    ok->setEnabled(false);
    QObject::connect(list, &QListWidget::itemSelectionChanged, &dialog,
                     [list, ok = ok] { ok->setEnabled(!list->selectedItems().isEmpty()); });
    // A single project is selected in advance. This has to follow the connection above, since its
    // signal is what enables OK.
    if (projects.size() == 1)
        list->item(0)->setSelected(true);
    // Shared by OK and double-click. Capturing by reference works because the dialog closes before
    // these locals go out of scope.
    const auto choose = [&] {
        const QList<QListWidgetItem *> selected = list->selectedItems();
        if (selected.size() != 1)
            return;
        pending.remote = remoteProject(serverUrl, selected.front()->data(Qt::UserRole).toString(),
                                       authorization);
        // Keeps the rule that at most one kind of answer is set; the create handler clears
        // `remote` for the same reason.
        pending.newProject.reset();
        dialog.accept();
    };
    QObject::connect(ok, &QPushButton::clicked, &dialog, choose);
    QObject::connect(create, &QPushButton::clicked, &dialog, [&] {
        auto result = newServerProject(serverUrl, authorization, projects, parent);
        // Cancelling the settings returns to the project list, which is still open.
        if (!result)
            return;
        pending.newProject = std::move(result);
        pending.remote.reset();
        dialog.accept();
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, choose);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return pending;
}

}  // namespace Quarvex::ProjectWizard
