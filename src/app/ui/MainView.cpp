#include "app/ui/MainView.h"

#include "app/LockRefresh.h"
#include "app/MainWindowText.h"
#include "app/ProjectSaving.h"
#include "app/ServerProjectSession.h"
#include "app/StartupSteps.h"
#include "app/TokenRefresh.h"
#include "app/UrlHandler.h"
#include "app/ui/DeferredShellPage.h"
#include "app/ui/SaveFailureBoxes.h"
#include "common/BackgroundRun.h"
#include "common/VindraSettings.h"
#include "common/WorkerWait.h"
#include "common/ui/ElidedLabel.h"
#include "common/ui/FloatingActionButton.h"
#include "common/ui/InfoBoxes.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/RemoteProject.h"
#include "project/ui/DataSetSaving.h"
#include "project/ui/ProjectUi.h"
#include "project_format/ImportChoice.h"
#include "project_format/RecentProjects.h"
#include "project_format/ui/ImportApply.h"
#include "project_format/ui/ImportDialog.h"
#include "settings/ServerSettingsChange.h"
#include "settings/SettingsApply.h"
#include "settings/SettingsDialogResult.h"
#include "settings/ui/SettingsDialog.h"
#include "views/annotation/ui/AnnotationToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDesktopWidget>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>

#include <chrono>

namespace Quarvex {

namespace {

const char *const kCategory = Vindra::kLogCategory;

QFrame *separator(QWidget *parent, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Raised);
    line->setFixedWidth(2);
    line->setProperty("workflowLine", true);
    return line;
}

QPushButton *pageButton(QWidget *parent, const char *name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    button->setCheckable(true);
    button->setProperty("workflowButton", true);
    return button;
}

QPushButton *iconButton(QWidget *parent, const char *name, const QString &tooltip, const char *icon)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(tooltip);
    button->setStyleSheet(QStringLiteral("padding:0px;"));
    button->setIconSize(QSize(40, 40));
    button->setProperty("workflowButton", true);
    button->setProperty("workflowIconButton", true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(QtHelpers::generateMultiSizeIcon(icon));
    return button;
}

QLabel *topBarLabel(QWidget *parent, const char *name, const char *property)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPointSize(18);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setProperty(property, true);
    return label;
}

/// The instructions document; images it refers to come from the project folder and are kept
/// for the document's lifetime (also the ones that failed to load).
class InstructionsTextDocument final : public QTextDocument
{
public:
    explicit InstructionsTextDocument(QString folder)
        : m_folder(std::move(folder))
    {
    }

protected:
    QVariant loadResource(int type, const QUrl &url) override
    {
        if (type != QTextDocument::ImageResource)
            return QTextDocument::loadResource(type, url);
        auto found = m_imageCache.find(url);
        if (found == m_imageCache.end()) {
            const QString path = m_folder + QLatin1Char('/') + url.path(QUrl::FullyDecoded);
            found = m_imageCache.emplace(url, QImage(path)).first;
        }
        return found->second;
    }

private:
    QString m_folder;
    std::map<QUrl, QImage> m_imageCache;
};

/// How long a dialog shown over work that holds this thread may take to be drawn.
constexpr int kDrawnWithinMs = 1000;

/// Shows `dialog` over work that holds this thread and lets the event loop run until the dialog
/// is drawn: a window the window manager maps a moment later would otherwise stay off the screen
/// until the work is done. User input waits meanwhile; a window system that does not show the
/// dialog within a second is not waited for any longer.
void showDrawn(ProgressDialog &dialog)
{
    QEventLoop waiting;
    bool painted = false;
    UI::LambdaFilter paints(nullptr, [&](QObject *, QEvent *event) {
        if (event->type() == QEvent::Paint) {
            painted = true;
            waiting.exit();
        }
        return false;
    });
    dialog.installEventFilter(&paints);
    dialog.showWhileGuiThreadWorks();
    if (!painted) {
        QTimer::singleShot(kDrawnWithinMs, &waiting, [&waiting] { waiting.exit(); });
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    }
    dialog.removeEventFilter(&paints);
}

}  // namespace

MainView::MainView(Project &project, std::function<void()> close, std::function<bool()> serialize)
    : MainView(project, std::move(close), std::move(serialize), builtinPages())
{
}

MainView::MainView(Project &project, std::function<void()> close, std::function<bool()> serialize,
                   std::vector<ShellPageEntry> pages)
    : QWidget(nullptr)
    , m_project(project)
    , m_sortFilter(project)
    , m_closeCallback(std::move(close))
    , m_serializeCallback(std::move(serialize))
    , m_thumbnailLoader(VindraSettings().thumbnailCacheSize.value(),
                        project.type() == Project::Type::Remote)
    , m_pageTable(std::move(pages))
{
    setObjectName(QStringLiteral("Main"));
    warnIfDisplayTooLow();
    // The form and the pages are widgets, built on this thread: a large project takes a while
    // for its pages. The window counts the steps meanwhile and closes with the construction.
    ProgressDialog loading(this, Qt::FramelessWindowHint | Qt::Dialog);
    loading.setObjectName(QStringLiteral("LoadingProjectDialog"));
    // Nothing of a half-built window can be given up.
    loading.hideCancelButton();
    const std::unique_ptr<Progress::Task> steps
        = loading.addTask(3, tr("Loading project...").toStdString());
    // This window is not on screen yet: the dialog is placed on the screen, not over it.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        loading.adjustSize();
        loading.move(screen->availableGeometry().center() - loading.rect().center());
    }
    showDrawn(loading);

    setUpSaving();
    buildForm();
    steps->incrementStep();
    m_ui.instructionsPanel->setMaximumWidth(300);
    m_ui.instructionsScrollArea->setMaximumWidth(300);
    // Readable beside a wide page: the pages take the rest of the width.
    m_ui.instructionsScrollArea->setMinimumWidth(200);
    m_ui.splitter->setSizes({300, 100000});
    loadInstructions();

    buildPages();
    steps->incrementStep();
    // Experiments score pixelwise segmentations in the project folder: any other project never
    // offers them, whatever the settings say later.
    m_experimentsAvailable
        = m_pages[ExperimentsPage] && m_project.type() == Project::Type::Local
          && m_project.settings().projectType.testFlag(ProjectType::PixelwiseSegmentation);
    showExperimentsAsSet();
    VindraSettings::settingsChanged.connect(this, [this] {
        m_thumbnailLoader.setCacheMinSize(VindraSettings().thumbnailCacheSize.value());
        showExperimentsAsSet();
    });
    steps->incrementStep();

    // The gallery's datasets open like the strip's: read on a worker behind a progress dialog,
    // so that the window keeps responding while a large volume is decoded.
    m_databaseView->openDataSet = [this](DataDescriptor &descriptor) {
        openDataSet(descriptor, DataSetOpener::Feedback::ProgressDialog);
    };

    m_ui.frameStack->setCurrentIndex(DatabasePage);
    m_databaseView->setFocus();

    connectTopBar();
    connectProject();
    m_ui.imageName->clear();
    m_ui.imageName->hide();
}

void MainView::warnIfDisplayTooLow()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->virtualGeometry();
        if (Vindra::displayResolutionTooLow(desktop.width(), desktop.height(),
                                            int(screen->devicePixelRatio())))
            QVX_LOG_WARN(kCategory,
                         "Your display resolution is too low (HD or higher is recommended).");
    }
}

void MainView::setUpSaving()
{
    m_failureQuestions = std::make_unique<Vindra::SaveFailureBoxes>(this);
    // The layers are written on a worker behind a progress window; the failure question is
    // asked here.
    m_saving = std::make_unique<Vindra::ProjectSaving>(
        m_project, [this] { return m_serializeCallback(); },
        [this](DataSet &dataSet) { return UI::saveDataSetBehindProgress(dataSet, this); },
        [this](DataDescriptor &record) { UI::switchDataSetWithProgress(m_project, record, this); });
    m_project.setFailureCallback(
        [this](std::string message) { return showFailureDialog(message); });

    const bool remote = m_project.type() == Project::Type::Remote;
    if (remote)
        m_serverSession = std::make_unique<Vindra::ServerProjectSession>(
            m_project, [this] { m_closeCallback(); },
            [this](const std::string &reason) { showOutOfStepWarning(reason); },
            Vindra::TokenRefresh::Clock{},
            [this](const QString &name) { showLoadedDatasetDeleted(name); });
    if (m_serverSession) {
        // The session's listener and token renewal in the window's object tree under their
        // names; the session ends them before the tree would.
        m_serverSession->eventListener().setObjectName(QStringLiteral("RemoteEventListener"));
        m_serverSession->eventListener().setParent(this);
        m_serverSession->tokenRefresh().setObjectName(QStringLiteral("TokenRefresh"));
        m_serverSession->tokenRefresh().setParent(this);
    }
    setAuthProvider(m_project.authProviderShared());
    m_lockRefresh
        = std::make_unique<Vindra::LockRefresh>([this] { return m_project.currentDataSet(); });
    // In the window's object tree under its name; the member ends it before the tree would.
    m_lockRefresh->setObjectName(QStringLiteral("LockRefresh"));
    m_lockRefresh->setParent(this);
}

void MainView::buildPages()
{
    const auto began = std::chrono::steady_clock::now();
    const auto elapsedMs = [&began] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count();
    };
    GL::ContextManager::get().makeCurrent();
    // The gallery is made here and moved into the page stack, on purpose: the move restyles it,
    // which drops sizes its lists keep from before they were filled. Made in the stack, the
    // window was shown narrower than its pages and grew afterwards (off-centre). Pages without
    // such lists are made in the stack: each move restyles every widget of the page once more.
    const ShellPageContext context{m_project, m_sortFilter, m_thumbnailLoader, this};
    const ShellPageContext inStack{m_project, m_sortFilter, m_thumbnailLoader, m_ui.frameStack};
    for (std::size_t index = 0; index < m_pageTable.size(); ++index) {
        const ShellPageEntry &entry = m_pageTable[index];
        const ShellPageContext &made = entry.description.madeInPageStack ? inStack : context;
        std::unique_ptr<ShellPage> page;
        if (entry.create && entry.description.builtWhenFirstShown)
            page = std::make_unique<DeferredShellPage>(
                [create = entry.create, context] {
                    GL::ContextManager::get().makeCurrent();
                    return create(context);
                },
                [this](QWidget *standIn, QWidget *built) {
                    const int at = m_ui.frameStack->indexOf(standIn);
                    m_ui.frameStack->insertWidget(at, built);
                    m_ui.frameStack->removeWidget(standIn);
                },
                entry.unbuiltBlock ? [write = entry.unbuiltBlock,
                                      context](Properties *block) { write(context, block); }
                                   : DeferredShellPage::WriteBlock(),
                this);
        else if (entry.create)
            page = entry.create(made);
        // A page that is not part of the application yet keeps its place, empty.
        m_ui.frameStack->insertWidget(int(index), page ? page->widget() : new QWidget(this));
        if (page && !entry.description.builtWhenFirstShown)
            QVX_LOG_DEBUG(kCategory, "Page \"{}\" built after {:.1f} ms", entry.description.id,
                          elapsedMs());
        m_pageButtons[index].button->setVisible(page != nullptr);
        m_pageButtons[index].separator->setVisible(page != nullptr);
        m_pages.push_back(std::move(page));
    }
    for (const auto &page : m_pages) {
        if (!page)
            continue;
        if (auto *database = dynamic_cast<DatabaseView *>(page->widget()))
            m_databaseView = database;
        if (auto *annotation = dynamic_cast<AnnotationView *>(page->widget()))
            m_annotationView = annotation;
    }
    // The views' page is shown later, over this window: the window's OpenGL composition is set
    // up in an idle turn after its first paint instead of in the first frame of a dataset.
    if (m_annotationView && m_annotationView->displayWidget())
        m_annotationView->displayWidget()->prepareWindowComposition();
}

void MainView::connectTopBar()
{
    const bool remote = m_project.type() == Project::Type::Remote;
    for (std::size_t page = 0; page < m_pageButtons.size(); ++page)
        connect(m_pageButtons[page].button, &QPushButton::clicked, this,
                [this, page] { showPage(int(page)); });
    connect(m_ui.frameStack, &QStackedWidget::currentChanged, this, &MainView::pageChanged);

    m_ui.share->setIcon(QtHelpers::generateMultiSizeIcon("Share.png"));
    m_ui.share->setVisible(remote);
    connect(m_ui.share, &QPushButton::clicked, this, &MainView::shareProject);

    if (!m_project.isReadOnly()) {
        m_ui.addData = new FloatingActionButton(QtHelpers::generateMultiSizeIcon("IconAdd.png"),
                                                m_databaseView->gallery());
        m_ui.addData->setObjectName(QStringLiteral("AddDataButton"));
        m_ui.addData->setCornerOffset(100, 90);
        if (!m_project.permissions().canAddData) {
            m_ui.addData->setEnabled(false);
            m_ui.addData->setToolTip(
                tr("You don't have permission to add datasets to this project."));
        }
        connect(m_ui.addData, &QPushButton::clicked, this, &MainView::importData);
    }
    m_ui.readOnlyLabel->setVisible(m_project.isReadOnly());

    connect(m_ui.closeProject, &QPushButton::clicked, this, [this] { m_closeCallback(); });
    m_ui.saveProject->setIcon(
        QtHelpers::generateMultiSizeIcon(remote ? "RemoteProjectSave.png" : "SaveFloppy.png"));
    m_ui.saveProject->setToolTip(
        remote ? tr("Save current annotations (Shortcut: CTRL + S)")
               : tr("Save project and current annotations (Shortcut: CTRL + S)"));
    auto *saveShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    saveShortcut->setAutoRepeat(false);
    connect(saveShortcut, &QShortcut::activated, this, &MainView::saveFromButton);
    connect(m_ui.saveProject, &QPushButton::clicked, this, &MainView::saveFromButton);
    m_ui.saveProject->setVisible(!remote);
    connect(m_ui.settings, &QPushButton::clicked, this, &MainView::showSettings);
    connect(m_ui.about, &QPushButton::clicked, this, [this] { UI::showAboutDialog(this); });

    // The logo is square: shown at the height of a top-bar button rather than as a wide
    // wordmark. The window icon was made from the same file: the pixmap cache has it decoded
    // (a 700-pixel PNG, a good part of the window's start otherwise).
    QPixmap logo(QStringLiteral(":/AppLogo.png"));
    if (!logo.isNull())
        logo.setDevicePixelRatio(std::max(logo.height(), logo.width()) / 44.0);
    m_ui.appLogo->setPixmap(logo);
    m_ui.projectName->setText(Vindra::topBarProjectName(m_project.settings().name));
    m_ui.projectName->setToolTip(m_project.settings().path);
}

bool MainView::closeDown(const std::function<bool(const std::string &errors)> &closeAnyway)
{
    if (m_closedDown)
        return true;
    stopFollowingTheProject();
    if (!m_saving->saveForClose(closeAnyway)) {
        // The close is refused: the project stays open as it was.
        if (m_serverSession)
            m_serverSession->resumeListening();
        if (m_project.currentDataSet())
            m_lockRefresh->start();
        return false;
    }
    m_closedDown = true;
    return true;
}

void MainView::stopFollowingTheProject()
{
    // A dataset still being read is not opened any more: the save below runs an event loop.
    if (DataSetOpener *opener = m_annotationView->dataSetOpener())
        opener->cancel();
    // No server event may reach the project while it is saved and its dataset unloaded (a save
    // failure dialog runs an event loop), and no lock renewal follows the lock's release.
    if (m_serverSession)
        m_serverSession->stopListening();
    m_lockRefresh->stop();
}

MainView::~MainView()
{
    stopFollowingTheProject();
    // The close of the project or the application saved and unloaded in closeDown() while the
    // event loop still ran. A window destroyed without that close (rebuilt, or dropped by its
    // owner) saves here, on this thread, as its last act.
    if (!m_closedDown || m_project.currentDataSet()) {
        if (DataSet *dataSet = m_project.currentDataSet()) {
            dataSet->save(nullptr);
            m_project.unloadCurrentDataSet(nullptr);
        }
        if (auto saved = saveProject(); !saved)
            QVX_LOG_ERROR(kCategory, "{}", saved.error());
    }
    m_project.setFailureCallback({});
    // The pages hold the sort filter and the thumbnail loader: they go first, the last built
    // first.
    for (auto page = m_pages.rbegin(); page != m_pages.rend(); ++page)
        if (*page)
            delete (*page)->widget();
    m_pages.clear();
}

void MainView::buildForm()
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    m_ui.topBar = new QWidget(this);
    m_ui.topBar->setObjectName(QStringLiteral("TopBar"));
    auto *hbox = new QHBoxLayout(m_ui.topBar);
    hbox->setObjectName(QStringLiteral("hbox"));
    hbox->setSpacing(12);
    m_ui.appLogo = new QLabel(m_ui.topBar);
    m_ui.appLogo->setObjectName(QStringLiteral("AppLogo"));
    m_ui.appLogo->setMargin(6);
    m_ui.projectName = topBarLabel(m_ui.topBar, "ProjectName", "projectNameLabel");
    m_ui.readOnlyLabel = topBarLabel(m_ui.topBar, "ReadOnlyLabel", "readOnlyLabel");
    m_ui.readOnlyLabel->setText(tr("[Read-Only]"));
    m_ui.imageName = new ElidedLabel(m_ui.topBar);
    m_ui.imageName->setObjectName(QStringLiteral("ImageName"));
    QFont font = m_ui.imageName->font();
    font.setPointSize(18);
    m_ui.imageName->setFont(font);
    m_ui.imageName->setTextInteractionFlags(Qt::NoTextInteraction);
    m_ui.imageName->setProperty("imageNameLabel", true);
    for (QWidget *widget :
         {static_cast<QWidget *>(m_ui.appLogo), static_cast<QWidget *>(m_ui.projectName),
          static_cast<QWidget *>(m_ui.readOnlyLabel), static_cast<QWidget *>(m_ui.imageName)})
        hbox->addWidget(widget);
    hbox->addStretch(1);

    addPageButtons(*hbox);
    addIconButtons(*hbox);
    grid->addWidget(m_ui.topBar, 0, 0);

    buildPanels(*grid);
}

void MainView::addPageButtons(QHBoxLayout &hbox)
{
    m_ui.buttonGroup = new QButtonGroup(this);
    m_ui.buttonGroup->setExclusive(true);
    for (const ShellPageEntry &entry : m_pageTable) {
        const Vindra::ShellPageDescription &page = entry.description;
        QPushButton *button = pageButton(m_ui.topBar, page.buttonName, page.title);
        if (!page.icon.isEmpty())
            button->setIcon(QtHelpers::generateMultiSizeIcon(page.icon.toStdString()));
        QFrame *line = separator(m_ui.topBar, page.separatorName);
        hbox.addWidget(button);
        hbox.addWidget(line);
        m_ui.buttonGroup->addButton(button);
        m_pageButtons.push_back({button, line});
    }
    m_pageButtons.front().button->setChecked(true);
    const auto pageButtonNamed = [this](const char *name) {
        return m_ui.topBar->findChild<QPushButton *>(QLatin1String(name));
    };
    m_ui.switchToLibrary = pageButtonNamed("SwitchToLibrary");
    m_ui.switchToDetail = pageButtonNamed("SwitchToDetail");
    m_ui.switchToExperiments = pageButtonNamed("SwitchToExperiments");
    m_ui.switchToExport = pageButtonNamed("SwitchToExport");
}

void MainView::addIconButtons(QHBoxLayout &hbox)
{
    auto *icons = new QHBoxLayout;
    icons->setObjectName(QStringLiteral("horizontalLayout"));
    icons->setContentsMargins(12, 0, 0, 0);
    m_ui.about = iconButton(m_ui.topBar, "About", tr("About"), "Help.png");
    m_ui.settings = iconButton(m_ui.topBar, "Settings", tr("Settings"), "Settings.png");
    m_ui.share = iconButton(m_ui.topBar, "Share", tr(" Share Project"), "Share.png");
    m_ui.share->setFocusPolicy(Qt::StrongFocus);
    m_ui.saveProject
        = iconButton(m_ui.topBar, "SaveProject", tr("Save current data"), "SaveFloppy.png");
    m_ui.closeProject
        = iconButton(m_ui.topBar, "CloseProject", tr("Close and Save Project"), "CloseData.png");
    m_ui.closeProject->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    for (QPushButton *button :
         {m_ui.about, m_ui.settings, m_ui.share, m_ui.saveProject, m_ui.closeProject})
        icons->addWidget(button);
    hbox.addLayout(icons);
}

void MainView::buildPanels(QGridLayout &grid)
{
    m_ui.splitter = new QSplitter(Qt::Horizontal, this);
    m_ui.splitter->setObjectName(QStringLiteral("splitter"));
    m_ui.splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_ui.instructionsScrollArea = new QScrollArea(m_ui.splitter);
    m_ui.instructionsScrollArea->setObjectName(QStringLiteral("InstructionsScrollArea"));
    m_ui.instructionsScrollArea->setWidgetResizable(true);
    auto *contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    auto *contentsLayout = new QVBoxLayout(contents);
    m_ui.instructionsPanel = new QTextEdit(contents);
    m_ui.instructionsPanel->setObjectName(QStringLiteral("InstructionsPanel"));
    m_ui.instructionsPanel->setReadOnly(true);
    m_ui.instructionsPanel->setUndoRedoEnabled(false);
    contentsLayout->addWidget(m_ui.instructionsPanel);
    m_ui.instructionsScrollArea->setWidget(contents);
    m_ui.frameStack = new QStackedWidget(m_ui.splitter);
    m_ui.frameStack->setObjectName(QStringLiteral("FrameStack"));
    m_ui.splitter->addWidget(m_ui.instructionsScrollArea);
    m_ui.splitter->addWidget(m_ui.frameStack);
    m_ui.splitter->setStretchFactor(1, 1);
    grid.addWidget(m_ui.splitter, 1, 0);
}

void MainView::connectProject()
{
    m_project.signalDescriptorsAdded.connect(
        this, [this] { m_saving->writeProjectFileAfter("datasets added"); });
    m_project.signalThumbnailChanged.connect(this, [this](const DataDescriptor *descriptor) {
        m_thumbnailLoader.removeThumbnail(descriptor->thumbnailPath(), descriptor->identifier());
    });
    m_project.signalLabelMapChanged.connect(
        this, [this](const DataDescriptor *descriptor, const QString &layerId) {
            for (const auto &record : descriptor->pixelwiseRecords())
                if (record->layer() && record->layer()->id() == layerId)
                    m_thumbnailLoader.removeThumbnail(record->thumbnailPath(),
                                                      descriptor->identifier());
        });
    m_project.signalDescriptorsDeleted.connect(
        this, [this] { m_saving->writeProjectFileAfter("datasets deleted"); });
    m_project.signalDataOwned.connect(
        this, [this] { m_saving->writeProjectFileAfter("data made owned"); });
    m_project.signalDataSetLoaded.connect(this, [this](DataSet &d) { dataSetLoaded(d); });
    m_project.signalDataSetUnloading.connect(this, [this](DataSet &) { dataSetUnloading(); });
    m_project.signalRenamed.connect(this, [this] {
        ProjectHelpers::projectRenamed(m_project.settings().path, m_project.settings().name);
        m_ui.projectName->setText(Vindra::topBarProjectName(m_project.settings().name));
    });
    m_project.signalMoved.connect(this, [this](const QString &from, const QString &to) {
        ProjectHelpers::projectMoved(from, to);
        m_ui.projectName->setToolTip(to);
    });
    m_project.signalServerMessage.connect(
        this, [this](const std::string &reason) { showOutOfStepWarning(reason); });
}

void MainView::setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    if (!m_serverSession)
        return;
    m_thumbnailLoader.setAuthProvider(provider);
    m_serverSession->setAuthProvider(std::move(provider));
}

void MainView::showOutOfStepWarning(const std::string &reason)
{
    // Window-modal but not exec()'d: events keep being applied while the box is up.
    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("Unhandled event"),
        QString::fromStdString(reason)
            + tr("\nPlease close the current project, and open it again to ensure that the data "
                 "shown is synchronized."),
        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("UnhandledEventBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainView::showLoadedDatasetDeleted(const QString &name)
{
    // Window-modal but not exec()'d, like the out-of-step warning.
    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("Dataset deleted"),
        tr("The dataset \"%1\" was deleted on the server while it was being opened or "
           "saved, and has been closed.")
            .arg(name),
        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("LoadedDatasetDeletedBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainView::shareProject()
{
    const Filesystem::Url link
        = UrlHandler::generateShareLink(m_project.settings().path.toStdString(), std::nullopt);
    QGuiApplication::clipboard()->setText(QString::fromStdString(link.string()));

    auto *note = new QMessageBox;
    note->setObjectName(QStringLiteral("ShareNote"));
    note->setWindowFlags(note->windowFlags() | Qt::FramelessWindowHint);
    note->setModal(false);
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setStandardButtons(QMessageBox::NoButton);
    note->setText(tr("Link copied to clipboard!"));
    note->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    if (auto *grid = qobject_cast<QGridLayout *>(note->layout())) {
        // The icon's place: the note is text only.
        if (QLayoutItem *item = grid->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    // Centred just above the bottom of the dataset gallery, wherever the window is.
    QWidget *gallery = m_databaseView->gallery();
    note->adjustSize();
    const QPoint bottomCentre
        = gallery->mapToGlobal(QPoint(gallery->width() / 2, gallery->height()));
    note->move(bottomCentre - QPoint(note->width() / 2, note->height() + 24));
    note->show();
    QTimer::singleShot(1500, note, &QMessageBox::accept);
}

void MainView::dataSetLoaded(DataSet &dataSet)
{
    const DataDescriptor &descriptor = dataSet.descriptor();
    window()->setWindowTitle(QStringLiteral("Quarvex Vindra - %1").arg(descriptor.name()));
    m_ui.switchToDetail->click();
    m_ui.imageName->setText(descriptor.name());
    m_ui.imageName->setToolTip(Vindra::imageNameTooltip(descriptor.name(),
                                                        descriptor.imageMetadata().grouping,
                                                        m_project.datasetGroupingHierarchy()));
    m_lockRefresh->start();
    refreshSaveButton(&dataSet);
}

void MainView::refreshSaveButton(const DataSet *loaded)
{
    if (m_project.type() != Project::Type::Remote)
        return;
    // Without the lock the server takes no upload, and the tools cannot change the dataset: the
    // button says why instead. A save that fails on a lock lost meanwhile still asks, and its
    // Retry takes the lock anew.
    const bool locked = loaded && !loaded->hasLock();
    m_ui.saveProject->setEnabled(!locked);
    m_ui.saveProject->setToolTip(locked ? tr("Locked by another user")
                                        : tr("Save current annotations (Shortcut: CTRL + S)"));
}

void MainView::openDataSet(DataDescriptor &descriptor, DataSetOpener::Feedback feedback,
                           std::function<void()> whenOpened)
{
    DataSetOpener *opener = m_annotationView->dataSetOpener();
    const DataSet *current = m_project.currentDataSet();
    if (current && &current->descriptor() == &descriptor) {
        // Already open: shown as it is. Reading its files again would decode it once more, and
        // could bring back label maps from before edits not yet saved.
        if (opener)
            opener->cancel();
        switchToEditor();
        if (whenOpened)
            whenOpened();
        return;
    }
    QWidget *parent = m_ui.frameStack->currentWidget();
    if (opener) {
        opener->open(descriptor, parent, feedback, std::move(whenOpened));
        return;
    }
    UI::switchDataSetWithProgress(m_project, descriptor, parent);
    if (whenOpened)
        whenOpened();
}

void MainView::dataSetUnloading()
{
    window()->setWindowTitle(QStringLiteral("Quarvex Vindra"));
    m_ui.imageName->clear();
    m_ui.imageName->hide();
    m_lockRefresh->stop();
    refreshSaveButton(nullptr);
}

void MainView::showPage(int page)
{
    DataSet *dataSet = m_project.currentDataSet();
    const bool editing = m_pageTable[std::size_t(page)].description.editsLoadedDataset;
    if (dataSet) {
        // Leaving the annotation page stops its running tool; coming back starts it again.
        AnnotationToolPanel *tools = m_annotationView->toolPanel();
        if (editing) {
            if (tools)
                tools->activateCurrentTool();
        } else {
            if (tools)
                tools->deactivateCurrentTool();
            static_cast<void>(UI::saveDataSetBehindProgress(*dataSet, this));
        }
    }
    if (auto *deferred = dynamic_cast<DeferredShellPage *>(m_pages[std::size_t(page)].get())) {
        const auto began = std::chrono::steady_clock::now();
        if (!deferred->isBuilt() && deferred->build())
            QVX_LOG_DEBUG(
                kCategory, "Page \"{}\" built when first shown in {:.1f} ms",
                m_pageTable[std::size_t(page)].description.id,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                    .count());
    }
    m_ui.frameStack->setCurrentIndex(page);
    m_ui.imageName->setVisible(editing && dataSet != nullptr);
}

void MainView::pageChanged(int page)
{
    // The stack says -1 once its last page has gone (the window's pages are deleted as it
    // closes): there is no page to follow then.
    if (page < 0 || std::size_t(page) >= m_pageTable.size())
        return;
    if (QWidget *widget = m_ui.frameStack->widget(page))
        widget->setFocus();
    // A server project's save button saves the dataset being edited, and only that.
    if (m_project.type() == Project::Type::Remote)
        m_ui.saveProject->setVisible(m_pageTable[std::size_t(page)].description.editsLoadedDataset);
}

void MainView::switchToGallery()
{
    m_ui.switchToLibrary->click();
}

void MainView::switchToEditor()
{
    m_ui.switchToDetail->click();
}

void MainView::switchToExperiments()
{
    if (m_experimentsAvailable)
        m_ui.switchToExperiments->click();
}

void MainView::showExperimentsAsSet()
{
    const bool offered = m_experimentsAvailable && VindraSettings().enableExperiments.value();
    if (!offered && m_ui.switchToExperiments->isChecked())
        switchToGallery();
    m_pageButtons[ExperimentsPage].button->setVisible(offered);
    m_pageButtons[ExperimentsPage].separator->setVisible(offered);
}

void MainView::switchToExport()
{
    if (m_pages[ExportPage])
        m_ui.switchToExport->click();
}

void MainView::toggleImageNameVisibility(bool visible)
{
    m_ui.imageName->setVisible(visible);
}

std::vector<std::size_t> MainView::pagesInConfigurationOrder() const
{
    std::vector<std::size_t> order(m_pageTable.size());
    for (std::size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return m_pageTable[a].description.configurationOrder
               < m_pageTable[b].description.configurationOrder;
    });
    return order;
}

void MainView::configure(const Properties *p)
{
    if (!p)
        return;
    if (std::string tab; p->param("lastImportTab", tab))
        m_lastImportTab = QString::fromStdString(tab);
    for (std::size_t index : pagesInConfigurationOrder()) {
        const std::string &name = m_pageTable[index].description.id;
        const Properties *block = p->subProperties(name);
        if (!block)
            continue;
        if (m_pages[index])
            m_pages[index]->configure(block);
        else
            *m_keptBlocks.getOrAddSubProperties(name) = *block;
    }
}

void MainView::configuration(Properties *p) const
{
    for (std::size_t index : pagesInConfigurationOrder()) {
        const std::string &name = m_pageTable[index].description.id;
        if (m_pages[index])
            m_pages[index]->configuration(p->addSubProperties(name));
        else if (const Properties *kept = m_keptBlocks.subProperties(name))
            *p->addSubProperties(name) = *kept;
    }
    p->setParam("lastImportTab", m_lastImportTab.toStdString());
}

Utils::Expected<void, std::string> MainView::saveProject()
{
    return m_saving->save();
}

void MainView::saveFromButton()
{
    // Ctrl+S reaches here while the button is disabled, too.
    if (!m_ui.saveProject->isEnabled())
        return;
    const auto saved = saveProject();
    // A retried save may have taken the dataset's lock anew.
    refreshSaveButton(m_project.currentDataSet());
    if (!saved) {
        QMessageBox box(QMessageBox::Warning, tr("Save Project"),
                        tr("Errors when saving the project."), QMessageBox::NoButton, nullptr,
                        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setDetailedText(QString::fromStdString(saved.error()));
        box.exec();
        return;
    }
    const QRect rect = m_ui.saveProject->rect();
    QToolTip::showText(m_ui.saveProject->mapToGlobal(rect.center()), tr("Saved!"), m_ui.saveProject,
                       rect, 2000);
}

std::tuple<Project::FailureAction, std::string>
MainView::showFailureDialog(const std::string &message)
{
    return Vindra::answerSaveFailure(*m_failureQuestions, message);
}

void MainView::loadInstructions()
{
    m_ui.instructionsPanel->setDocument(nullptr);
    m_instructionsDocument.reset();
    m_ui.instructionsScrollArea->setVisible(false);
    if (m_project.type() == Project::Type::Local) {
        showInstructions(
            Project::loadInstructions(Project::Type::Local, m_project.settings().path, nullptr));
        return;
    }
    if (m_project.type() != Project::Type::Remote)
        return;
    // The server's instructions come from a worker; the window is up meanwhile.
    const QString path = m_project.settings().path;
    const std::shared_ptr<Network::AuthorizationProvider> provider = m_project.authProviderShared();
    runOnWorker<QString>(
        this,
        [path, provider] {
            const Network::TransferHandleScope transfers;
            return Project::loadInstructions(Project::Type::Remote, path, provider.get());
        },
        [this](QString html) { showInstructions(html); });
}

void MainView::showInstructions(const QString &html)
{
    if (html.isEmpty())
        return;
    m_instructionsDocument = std::make_unique<InstructionsTextDocument>(m_project.settings().path);
    m_instructionsDocument->setHtml(html);
    m_ui.instructionsPanel->setDocument(m_instructionsDocument.get());
    m_ui.instructionsScrollArea->setVisible(true);
}

void MainView::importData()
{
    QString folder = QString::fromStdString(GlobalSettings::loadValue("ImportDirectory"));
    if (folder.isEmpty())
        folder = QDir::homePath();
    const Import::ImportDialogResult result
        = Import::importDialog(m_project, folder, m_lastImportTab, this);
    Import::applyToProject(m_project, result.choice, this);
    m_lastImportTab = QString::fromStdString(result.state.tab);
    GlobalSettings::storeValue("ImportDirectory", result.state.directory);
}

void MainView::showSettings()
{
    const bool readOnly = m_project.isReadOnly() || !m_project.permissions().canEditConfig;
    if (readOnly) {
        settingsDialog(&m_project, true, m_project.authProviderShared(), window());
        return;
    }
    if (DataSet *dataSet = m_project.currentDataSet())
        static_cast<void>(UI::saveDataSetBehindProgress(*dataSet, this));
    const bool remote = m_project.type() == Project::Type::Remote;
    // What the dialog starts from: a server project's change is what the user edits from here.
    std::optional<ServerSettingsChange::Configuration> before;
    if (remote)
        before = ServerSettingsChange::Configuration::of(m_project);
    // The server's events wait until the change is done: the dialog shows the project as it was
    // opened and reads its summary of what the change removes from it, and a server project
    // whose change is taken closes without applying them.
    const QuestionMidOperation asking;
    auto result = settingsDialog(&m_project, false, m_project.authProviderShared(), window());
    if (!result)
        return;
    if (remote) {
        sendServerSettingsChange(*before, *result);
        return;
    }
    std::vector<SettingsProblem> problems;
    {
        // The new settings, tags, licences and layers change the open project, which belongs to
        // this thread: they are applied here behind the dialog, in the order the settings
        // dialog names.
        ProgressDialog progress(window(), Qt::FramelessWindowHint | Qt::Dialog);
        progress.showWhileGuiThreadWorks();
        problems = settingsProblems(applyResultToLocalProject(m_project, *result, &progress));
        QVX_LOG_INFO(kCategory, "Saving...");
        m_saving->writeProjectFileAfter("the settings change");
    }
    for (const SettingsProblem &problem : problems)
        UI::showError(problem.title, problem.text, window());
}

void MainView::sendServerSettingsChange(const ServerSettingsChange::Configuration &before,
                                        const SettingsDialogResult &result)
{
    // The server is not followed while it changes the project; the project is closed once the
    // change is taken, and stays open (following the server again) when it is not.
    m_serverSession->stopListening();
    const QString address = m_project.settings().path;
    const std::shared_ptr<Network::AuthorizationProvider> provider = m_project.authProviderShared();
    // The user's edits go onto the settings the server holds now: whatever another user changed
    // meanwhile is kept, and edits of the same entries are refused.
    Utils::Expected<ServerSettingsChange::Sent, Error> sent
        = makeError(Error::Code::Failed, "Not sent");
    QtHelpers::runInBackground(
        [&] {
            const Network::TransferHandleScope transfers;
            // A refused session asks for a login on this window's thread, which waits.
            const WaitedOnByApplicationThread waited;
            try {
                sent = ServerSettingsChange::send(before, result, address, *provider);
            } catch (const std::exception &e) {
                sent = makeError(Error::Code::Failed, e.what());
            }
        },
        tr("Sending the changes to the server..."), tr("Project Settings"), window());
    if (!sent) {
        const QString reason = QString::fromStdString(sent.error().message);
        UI::showError(tr("Could not save project"),
                      sent.error().code == Error::Code::Refused
                          ? reason
                          : tr("The server could not edit the project. Details: %1\n").arg(reason),
                      window());
        m_serverSession->resumeListening();
        return;
    }
    // The project opens again from the server to show the change; what the server announced
    // while the dialog was up is part of what it shows then.
    m_serverSession->dropHeldEvents();
    m_closeCallback();
}

}  // namespace Quarvex
