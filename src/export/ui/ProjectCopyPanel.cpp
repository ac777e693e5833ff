/*
 * Builds the copy panel and runs one project copy at a time, into a local folder or to a server.
 * Both tabs share one destination field, read as a folder on the first tab and as a URL on the
 * second. copyProject() collects the choices from the controls, asks for a login if the copy is
 * remote, marks the panel busy and hands the work to a worker. The result callback takes down the
 * progress dialog and clears the busy state before it reports the outcome. While m_busy is set,
 * the button stays disabled and copyProject() returns early.
 */
#include "export/ui/ProjectCopyPanel.h"

#include "common/BackgroundRun.h"
#include "common/Utils.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project_format/RecentProjects.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Quarvex::Export {

ProjectCopyPanel::ProjectCopyPanel(const Project &project, const ProjectSortFilter &sortFilter,
                                   QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(sortFilter)
    , m_mode(new QTabBar)
    , m_destinationLabel(new QLabel(tr("Destination Folder")))
    , m_destination(new QLineEdit)
    , m_browse(new QToolButton)
    , m_selectedOnly(new QCheckBox(tr("Copy only selected datasets")))
    , m_ownData(new QCheckBox(tr("Create local copy of datasets")))
    , m_copy(new QPushButton(tr("Copy")))
{
    m_mode->setObjectName(QStringLiteral("copyModeTabBar"));
    // The order of the tabs carries meaning: index 0 is the local copy, and the code below tests
    // the index, not the text.
    m_mode->addTab(tr("Local Copy"));
    m_mode->addTab(tr("Remote Copy"));
    m_destinationLabel->setObjectName(QStringLiteral("copyDestinationLabel"));
    m_destination->setObjectName(QStringLiteral("copyDestinationEdit"));
    m_destination->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_browse->setObjectName(QStringLiteral("copyBrowseButton"));
    m_browse->setText(tr("..."));
    m_selectedOnly->setObjectName(QStringLiteral("copySelectedOnlyCheckBox"));
    m_ownData->setObjectName(QStringLiteral("copyOwnDataCheckBox"));
    m_copy->setObjectName(QStringLiteral("copyButton"));
    // The field starts empty and textChanged fires only on a change, so the first state is set by
    // hand.
    m_copy->setEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mode);
    auto *destination = new QHBoxLayout;
    destination->setSpacing(10);
    destination->addWidget(m_destinationLabel, 2, Qt::AlignVCenter);
    destination->addWidget(m_destination, 5, Qt::AlignVCenter);
    destination->addWidget(m_browse, 1);
    layout->addLayout(destination);
    layout->addWidget(m_selectedOnly);
    layout->addWidget(m_ownData);
    layout->addWidget(m_copy);

    // Connected after the tabs were added, so it does not run for the initial tab; the label text
    // and the enabled controls already fit index 0. A tick left in m_ownData has no effect on a
    // remote copy, which is never given it.
    connect(m_mode, &QTabBar::currentChanged, this, [this](int index) {
        m_browse->setEnabled(index == 0);
        m_ownData->setEnabled(index == 0);
        m_destinationLabel->setText(index == 0 ? tr("Destination Folder") : tr("Remote URL"));
    });
    // The same condition as in setBusy(): typing while a copy runs must not enable the button.
    connect(m_destination, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_copy->setEnabled(!text.isEmpty() && !m_busy); });
    connect(m_browse, &QToolButton::clicked, this, [this] {
        const QString folder = QtHelpers::getExistingDirectory(this, QStringLiteral("copy project"),
                                                               tr("Copy Project to"), QString());
        // A cancelled folder dialog gives an empty string, and the field then keeps its text.
        if (!folder.isEmpty())
            m_destination->setText(folder);
    });
    connect(m_copy, &QPushButton::clicked, this, [this] { copyProject(); });
}

// The flag changes before the signal goes out, so a slot that calls isBusy() sees the new value.
// If the destination was cleared during a copy, the button stays disabled afterwards.
void ProjectCopyPanel::setBusy(bool busy)
{
    m_busy = busy;
    m_copy->setEnabled(!busy && !m_destination->text().isEmpty());
    busyChanged(busy);
}

void ProjectCopyPanel::copyProject()
{
    const QString destination = m_destination->text();
    // This method is public, so the button's conditions are checked again here.
    if (destination.isEmpty() || m_busy)
        return;
    // No value means the whole project. A ticked box with nothing selected gives an empty set,
    // which is a different request.
    std::optional<std::set<QString>> datasets;
    if (m_selectedOnly->isChecked()) {
        datasets.emplace();
        for (const DataDescriptor *dataset : m_sortFilter.selection())
            datasets->insert(dataset->identifier());
    }
    // The login may ask the user: it runs here, before the progress and the worker. Without a
    // login the copy says so once it has found the server.
    std::shared_ptr<Network::AuthorizationProvider> provider;
    if (m_mode->currentIndex() != 0)
        provider = VindraAuthorizationProvider::acquireProjectAuthorization(
            Filesystem::Url(destination.trimmed().toStdString()), this);
    setBusy(true);
    auto *dialog = new ProgressDialog(UI::getProgressParent(this), Qt::FramelessWindowHint);
    dialog->setObjectName(QStringLiteral("CopyProgress"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QStringLiteral("Copy Project"));
    // The busy bar's task ends before its dialog.
    auto busy = std::make_shared<std::unique_ptr<Progress::Task>>(
        dialog->addBusyIndicator(tr("Copying project...").toStdString()));
    dialog->show();
    // Copies of this closure share the one task through the shared_ptr; capturing the unique_ptr
    // itself would make the closure impossible to copy.
    const auto finish = [this, dialog, busy] {
        busy->reset();
        delete dialog;
        setBusy(false);
    };

    if (m_mode->currentIndex() == 0) {
        // The request holds the choices as values, so the worker does not touch the widgets that
        // supplied them.
        const LocalCopyRequest request{m_project.settings().path, destination, datasets,
                                       m_ownData->isChecked()};
        // Copied, so a later setProjectFileWriter() does not affect a running copy.
        const ProjectFileWriter writer = m_writeProjectFile;
        runOnWorker<LocalCopyResult>(
            this, [request, writer, dialog] { return copyProjectLocally(request, dialog, writer); },
            [finish, destination](LocalCopyResult result) {
                // Runs before any message, so the application-modal progress dialog is gone when
                // an error box opens.
                finish();
                // Name and error are tested separately: a result with both is added to the recent
                // projects and still shows its error.
                if (result.name)
                    ProjectHelpers::pushToRecentFront(*result.name, destination);
                if (result.error)
                    UI::showError(QStringLiteral("Project copy"), *result.error);
            });
        return;
    }
    // The worker's closure captures the project by reference and not the panel, so the project
    // must outlive the copy.
    const Project &project = m_project;
    runOnWorker<Utils::Expected<QString, Error>>(
        this,
        [&project, destination, datasets, provider, dialog] {
            return copyProjectToServer(project, destination, datasets, provider, dialog);
        },
        [this, finish](Utils::Expected<QString, Error> result) {
            finish();
            showRemoteResult(result);
        });
}

// Tells three outcomes apart: an error, an empty text for plain success, and any other text, which
// is shown as a warning with access to the log.
void ProjectCopyPanel::showRemoteResult(const Utils::Expected<QString, Error> &result)
{
    const QString title = QStringLiteral("Copy Project");
    if (!result) {
        QMessageBox::critical(this, title, QString::fromStdString(result.error().message));
        return;
    }
    if (result->isEmpty()) {
        QMessageBox::information(this, title, QStringLiteral("Copy successful!"));
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, *result, QMessageBox::Ok, this);
    QPushButton *openLog = box.addButton(QStringLiteral("Open Log File"), QMessageBox::ActionRole);
    box.exec();
    // The button belongs to the box, so the comparison is made while the box still exists. Closing
    // it any other way opens nothing.
    if (box.clickedButton() == openLog)
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(Utils::logFileLocation())));
}

}  // namespace Quarvex::Export
