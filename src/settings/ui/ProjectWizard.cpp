/*
 * Runs the start-up window and returns a single Info filled in by whichever button or recent row
 * the user chose. The constructor creates the widgets, loads the icons, fills the recent table and
 * then connects the signals, in that order, because each step uses pointers or icons set by the
 * ones before it. A handler that obtains an answer writes it to m_info and accepts the dialog,
 * which ends the modal loop in run(). A handler whose sub-dialog is cancelled returns before
 * touching m_info, so the window stays open for another choice. The recent table keeps each
 * project's location in the tooltip of its first cell, and opening and forgetting both read it
 * from there.
 */
#include "settings/ui/ProjectWizard.h"

#include "common/AppVersion.h"
#include "common/ui/UiHelpers.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "project_format/ProjectFile.h"
#include "project_format/RecentProjects.h"
#include "settings/ProjectPageLogic.h"
#include "settings/ui/SettingsDialog.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace Quarvex::ProjectWizard {
namespace {

// The parent owns the button. Expanding in both directions lets buttons that share a layout divide
// the free space among themselves.
QToolButton *bigButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    QFont font = button->font();
    font.setPointSize(12);
    button->setFont(font);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

/// The wizard window and the answer it gathers.
class Wizard
{
public:
    Wizard();

    // Good for one call only, since the answer is moved out of the member. The result code of
    // exec() can be ignored: handlers write m_info just before accepting, so closing the window
    // returns a default Info.
    Info run()
    {
        m_dialog.exec();
        return std::move(m_info);
    }

private:
    void buildForm();
    QLayout *buildButtons();
    QGroupBox *buildRecentGroup();
    void setUpIcons();
    void setUpRecentTable();
    void openRow(int row, bool readOnly);
    void forgetRow(int row);
    void showRecentMenu(const QPoint &at);
    void connectRecentTable();
    void connectButtons();
    void openProjectFolder();
    void openRemoteProject();

    // Owns, through Qt parentage, the widgets that the raw pointers below refer to; those pointers
    // are valid only as long as this member lives.
    QDialog m_dialog;
    Info m_info;
    QLabel *m_logo = nullptr;
    QToolButton *m_quick = nullptr;
    QToolButton *m_new = nullptr;
    QToolButton *m_open = nullptr;
    QToolButton *m_remoteButton = nullptr;
    QToolButton *m_documentation = nullptr;
    QTableWidget *m_recent = nullptr;
    // The row icons are loaded once in setUpIcons() and shared by all rows of the recent table.
    QIcon m_localIcon;
    QIcon m_remoteIcon;
    QIcon m_closeIcon;
};

Wizard::Wizard()
{
    m_dialog.setModal(true);
    m_dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_dialog.setWindowTitle(QStringLiteral("Quarvex Vindra - not for diagnostic use"));
    m_dialog.setObjectName(QStringLiteral("OpenProjectWizard"));
    buildForm();
    m_dialog.resize(730, 460);
    // Pins the size set just above, so the user cannot resize the window.
    m_dialog.setFixedSize(m_dialog.size());
    // Must come before setUpRecentTable(), which puts these icons into the rows it creates.
    setUpIcons();
    setUpRecentTable();
    connectRecentTable();
    connectButtons();
}

void Wizard::setUpIcons()
{
    QPixmap logo(QStringLiteral(":/AppLogo.png"));
    // Without the image resource the label simply stays empty.
    if (!logo.isNull()) {
        // The longer side spans at most 375 pixels and the logo leaves room for the buttons.
        logo.setDevicePixelRatio(std::max({logo.height() / 110.0, logo.width() / 375.0, 1e-3}));
        // The ratio shrinks the logo on screen but keeps its full pixels for high-density
        // displays. An image of 1500 by 220 pixels gives max(2.0, 4.0, 0.001) = 4.0 and appears as
        // 375 by 55; one of 600 by 440 gives 4.0 from its height and appears as 150 by 110.
        m_logo->setPixmap(logo);
    }
    const QSize iconSize(64, 64);
    // The documentation button is left out because buildButtons() made it text-only.
    const std::pair<QToolButton *, const char *> icons[] = {{m_quick, "AlgorithmBrush.png"},
                                                            {m_new, "NewProject.png"},
                                                            {m_open, "LocalProject.png"},
                                                            {m_remoteButton, "RemoteProject.png"}};
    for (const auto &[button, icon] : icons) {
        button->setIcon(QtHelpers::generateMultiSizeIcon(icon));
        button->setIconSize(iconSize);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // Reserves room for the icon, one line of text below it and 12 pixels of padding: a line
        // height of 20 gives a minimum of 96.
        button->setMinimumHeight(iconSize.height() + button->fontMetrics().height() + 12);
    }
    m_localIcon = QtHelpers::generateMultiSizeIcon("LocalProject.png");
    m_remoteIcon = QtHelpers::generateMultiSizeIcon("RemoteProject.png");
    m_closeIcon = QtHelpers::generateMultiSizeIcon("IconClose.png");
}

void Wizard::buildForm()
{
    auto *layout = new QHBoxLayout(&m_dialog);
    layout->setSpacing(26);
    layout->setContentsMargins(26, 18, 26, 18);
    auto *left = new QVBoxLayout;
    left->addStretch();
    m_logo = new QLabel(&m_dialog);
    m_logo->setObjectName(QStringLiteral("AppLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    QFont logoFont = m_logo->font();
    logoFont.setPointSize(36);
    m_logo->setFont(logoFont);
    auto *version = new QLabel(
        QStringLiteral("Quarvex Vindra Version %1").arg(QLatin1String(Vindra::kApplicationVersion)),
        &m_dialog);
    version->setObjectName(QStringLiteral("VersionLabel"));
    version->setAlignment(Qt::AlignCenter);
    QFont versionFont = version->font();
    versionFont.setPointSize(12);
    version->setFont(versionFont);
    left->addWidget(m_logo);
    left->addWidget(version);
    left->addStretch();
    // Creates m_quick and m_documentation, which the tab order below needs.
    left->addLayout(buildButtons());
    // The stretch factors 7 and 4 split the width. Of 730 pixels, 652 remain after margins and
    // spacing, so the left column gets about 415 if the contents allow it, enough for a logo 375
    // wide.
    layout->addLayout(left, 7);
    layout->addWidget(buildRecentGroup(), 4);
    // Tab moves from the quick button to the documentation and then to the recent list. Both calls
    // need widgets that already exist, so they stay at the end.
    QWidget::setTabOrder(m_quick, m_documentation);
    QWidget::setTabOrder(m_documentation, m_recent);
}

// The returned layout has no parent until buildForm() adds it to the left column; the buttons
// already belong to the dialog.
QLayout *Wizard::buildButtons()
{
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(9);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_quick = bigButton(QStringLiteral("Quick Segmentation"), "QuickAnnotation", &m_dialog);
    m_new = bigButton(QStringLiteral("New Project"), "NewProject", &m_dialog);
    m_open = bigButton(QStringLiteral("Open Project"), "OpenProject", &m_dialog);
    m_remoteButton = bigButton(QStringLiteral("Remote Project"), "RemoteProject", &m_dialog);
    m_documentation
        = bigButton(QStringLiteral("Show Documentation"), "ShowDocumentation", &m_dialog);
    m_documentation->setToolButtonStyle(Qt::ToolButtonTextOnly);
    buttons->addWidget(m_quick);
    auto *row = new QHBoxLayout;
    row->addWidget(m_new);
    row->addWidget(m_open);
    row->addWidget(m_remoteButton);
    buttons->addLayout(row);
    buttons->addWidget(m_documentation);
    return buttons;
}

// Creates the table without rows, because these need icons that are not loaded yet;
// setUpRecentTable() fills it later.
QGroupBox *Wizard::buildRecentGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Recent Projects"), &m_dialog);
    group->setObjectName(QStringLiteral("RecentGroupBox"));
    group->setAlignment(Qt::AlignHCenter);
    auto *groupLayout = new QVBoxLayout(group);
    m_recent = new QTableWidget(group);
    m_recent->setObjectName(QStringLiteral("RecentProjects"));
    m_recent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recent->setDropIndicatorShown(false);
    m_recent->setAlternatingRowColors(false);
    // Cutting in the middle keeps both the beginning and the end of a long name readable.
    m_recent->setTextElideMode(Qt::ElideMiddle);
    groupLayout->addWidget(m_recent);
    return group;
}

void Wizard::setUpRecentTable()
{
    m_recent->horizontalHeader()->hide();
    m_recent->verticalHeader()->hide();
    // The columns must exist before a resize mode can be set for each of them.
    m_recent->setColumnCount(2);
    m_recent->setSelectionMode(QAbstractItemView::SingleSelection);
    m_recent->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_recent->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_recent->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    // Lifts the lower limit on section widths, so that the fixed close column can be as narrow as
    // the 28 pixels set next. The name column stretches over the rest.
    m_recent->horizontalHeader()->setMinimumSectionSize(0);
    m_recent->horizontalHeader()->setDefaultSectionSize(28);
    m_recent->setShowGrid(false);
    m_recent->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UI::adjustStyleOfTableWithinGroupBox(m_recent, false);

    const auto entries = ProjectHelpers::recentProjects();
    m_recent->setRowCount(int(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto &[name, path] = entries[i];
        auto *item = new QTableWidgetItem(name);
        // The tooltip doubles as the row's data: openRow() and forgetRow() take the location from
        // it. Changing its text would break both, whereas a row index into `entries` would go
        // stale once a row is removed.
        item->setToolTip(path);
        item->setIcon(ProjectPage::isServerAddress(path) ? m_remoteIcon : m_localIcon);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_recent->setItem(int(i), 0, item);
        auto *close = new QTableWidgetItem(m_closeIcon, QString());
        close->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_recent->setItem(int(i), 1, close);
    }
    // Without this policy the table would not emit customContextMenuRequested, and the menu would
    // never appear.
    m_recent->setContextMenuPolicy(Qt::CustomContextMenu);
}

// A row without an item, such as -1 when the table has no current row, is ignored and the window
// stays open.
void Wizard::openRow(int row, bool readOnly)
{
    const QTableWidgetItem *item = m_recent->item(row, 0);
    if (!item)
        return;
    m_info.projectPath = item->toolTip();
    m_info.readOnly = readOnly;
    m_dialog.accept();
}

void Wizard::forgetRow(int row)
{
    const QTableWidgetItem *item = m_recent->item(row, 0);
    if (!item)
        return;
    // The stored entry goes first, because removeRow() deletes the item whose tooltip is read
    // here.
    ProjectHelpers::removeFromRecent(item->toolTip());
    m_recent->removeRow(row);
}

void Wizard::showRecentMenu(const QPoint &at)
{
    QMenu menu(m_recent);
    QAction *open = menu.addAction(QStringLiteral("Open"));
    QAction *readOnly = menu.addAction(QStringLiteral("Open Read-Only"));
    QAction *forget = menu.addAction(QStringLiteral("Forget"));
    // Scroll areas report the menu position in viewport coordinates, hence the mapping through the
    // viewport. Dismissing the menu yields null, which matches none of the actions below.
    QAction *chosen = menu.exec(m_recent->viewport()->mapToGlobal(at));
    const int row = m_recent->currentRow();
    if (chosen == open)
        openRow(row, false);
    else if (chosen == readOnly)
        openRow(row, true);
    else if (chosen == forget)
        forgetRow(row);
}

void Wizard::connectRecentTable()
{
    QObject::connect(m_recent, &QWidget::customContextMenuRequested, &m_dialog,
                     [this](const QPoint &at) { showRecentMenu(at); });
    // Only the name column opens a project; activating the close cell must not open the one the
    // user wants to forget.
    QObject::connect(m_recent, &QTableWidget::itemActivated, &m_dialog,
                     [this](QTableWidgetItem *item) {
                         if (item->column() == 0)
                             openRow(item->row(), false);
                     });
    // The signal passes plain indexes, so nothing here refers to the cell item after forgetRow()
    // has deleted it.
    QObject::connect(m_recent, &QTableWidget::cellClicked, &m_dialog, [this](int row, int column) {
        if (column == 1)
            forgetRow(row);
    });
}

void Wizard::connectButtons()
{
    QObject::connect(m_quick, &QToolButton::clicked, &m_dialog, [this] {
        m_info.quickSegmentation = true;
        m_dialog.accept();
    });
    QObject::connect(m_new, &QToolButton::clicked, &m_dialog, [this] {
        // The settings dialog runs on top of the wizard, so cancelling it leads back to the
        // choice.
        auto result = settingsDialog(nullptr, false, nullptr, &m_dialog);
        if (!result)
            return;
        m_info.newProject = std::move(result);
        m_dialog.accept();
    });
    QObject::connect(m_open, &QToolButton::clicked, &m_dialog, [this] { openProjectFolder(); });
    QObject::connect(m_remoteButton, &QToolButton::clicked, &m_dialog,
                     [this] { openRemoteProject(); });
    // Does not accept the dialog: reading the documentation is no answer, and the wizard stays
    // open.
    QObject::connect(m_documentation, &QToolButton::clicked, &m_dialog, [this] {
        UI::openLink(QUrl::fromLocalFile(UI::getDocumentationDir() + QStringLiteral("/index.html")),
                     &m_dialog);
    });
}

void Wizard::openProjectFolder()
{
    const QString folder = QtHelpers::getExistingDirectory(&m_dialog, QStringLiteral("loadProject"),
                                                           QObject::tr("Load Project"));
    if (folder.isEmpty())
        return;
    // Checked before the answer is stored, so a wrong folder leads to the message and back to the
    // wizard instead of ending it.
    if (!ProjectHelpers::hasValidProject(folder)) {
        UI::showError(QObject::tr("Load Project"),
                      QObject::tr("%1 holds no project: a project folder has the file "
                                  "\"project.xml\". Choose the folder of a project.")
                          .arg(folder),
                      &m_dialog);
        return;
    }
    m_info.projectPath = folder;
    m_dialog.accept();
}

// Chains three dialogs: server address, login, project list. Each result feeds the next step, and
// an empty one at any step returns to the wizard with m_info unchanged.
void Wizard::openRemoteProject()
{
    const auto server = getVindraServerUrl(&m_dialog);
    if (!server)
        return;
    auto provider = VindraAuthorizationProvider::acquireProjectAuthorization(
        Filesystem::Url(*server), &m_dialog);
    if (!provider)
        return;
    auto chosen = getProjectFromServerProjectList(*server, provider, &m_dialog);
    if (!chosen)
        return;
    // Replaces the whole answer, because the list dialog may return either an existing project or
    // the settings of a new one.
    m_info = std::move(*chosen);
    m_dialog.accept();
}

}  // namespace

// The wizard and its widgets are gone when this returns; the caller receives an Info that was
// moved out beforehand.
Info getProjectInfo()
{
    Wizard wizard;
    return wizard.run();
}

}  // namespace Quarvex::ProjectWizard
