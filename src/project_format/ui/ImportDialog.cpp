/*
 * Runs the modal window in which the user picks what to import, and turns the pick into an
 * ImportChoice; nothing is imported here. The constructor takes the DICOM browser and the file
 * chooser from a library opened on demand, builds the project and data list pages by hand and
 * stacks all four. Pages are addressed by index and most widgets by object name, so both must
 * agree between building, wiring and collecting. Button handlers only decide whether the dialog
 * may close; after exec() returns, collect() reads the page in front, while the widgets still
 * exist.
 */
#include "project_format/ui/ImportDialog.h"

#include "common/PlatformLibrary.h"
#include "common/ui/UiHelpers.h"
#include "io/ImportSelection.h"
#include "project/Project.h"
#include "project_format/RecentProjects.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/DicomGui/DicomBrowser.h>
#include <Quarvex/DicomGui/DicomBrowserModel.h>
#include <Quarvex/DicomGui/DicomGuiFront.h>
#include <Quarvex/DicomGui/ImportFilesWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace Quarvex::Import {

namespace {

const char *const kAllLayers = "Import segmentations to all layers";
// collectDicom recognises this choice by comparing the combo's text with the translation of this
// constant, so the item and the comparison must keep using the same one.
const char *const kCurrentLayer = "Import segmentations to current layer";

QString tr(const char *text)
{
    return QCoreApplication::translate("ImportDialog", text);
}

/// The library of the DICOM browser and the file chooser, opened when the first import dialog is
/// built rather than with the application. When it cannot be opened, the error names why (and is
/// logged once).
const Utils::Expected<const DicomGuiFront::Api *, Error> &importWidgets()
{
    return openPlatformLibraryOnce<DicomGuiFront::Api>(
        DicomGuiFront::kModuleFile, DicomGuiFront::kEntryPoint, "Import",
        "The import pages cannot be shown: their library cannot be loaded");
}

// Turns the stored error into an exception for the constructor, which has no other way to report
// it. importDialog tests importWidgets() beforehand and shows the message itself.
const DicomGuiFront::Api &requireImportWidgets()
{
    const auto &widgets = importWidgets();
    if (!widgets)
        throw std::runtime_error(widgets.error().message);
    return **widgets;
}

// Searches all descendants, not just direct children, and returns null when none has both the name
// and the type. Callers use the result untested, so a name passed here must match one given
// through named() on a widget of that type.
template <class W> W *child(const QDialog &dialog, const char *name)
{
    return dialog.findChild<W *>(QString::fromLatin1(name));
}

// Hands the widget back with its type kept, so that it can be created, named and put into a layout
// in one expression.
template <class W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel *explanation(const char *name, const char *text, QWidget *parent)
{
    auto *label = named(new QLabel(tr(text), parent), name);
    label->setWordWrap(true);
    return label;
}

/// Extensions never offered for import, and those a server cannot load either.
const std::set<QString> &blacklistedExtensions()
{
    // Kept in lower case, the form in which blacklistedRemoteExtensions adds the extensions of
    // loaders to a copy of this set.
    static const std::set<QString> extensions{"csv", "qws", "py", "json"};
    return extensions;
}

const std::set<QString> &blacklistedRemoteExtensions(const Project &project)
{
    static const std::set<QString> extensions = [&project] {
        std::set<QString> result = blacklistedExtensions();
        FactoryRegistry &registry = FactoryRegistry::get();
        for (const auto &descriptor : registry.compatibleIoDescriptors(DataList())) {
            if (project.isSupportRemoteIoAlgorithm(descriptor.first))
                continue;
            // A loader that cannot be instantiated adds nothing, so the extensions it would read
            // are not excluded on its account.
            if (auto loader = registry.instantiateIoAlgorithm(descriptor.first, DataList()))
                for (const std::string &extension : loader->supportedFileExtensions())
                    result.insert(QString::fromStdString(extension).toLower());
        }
        return result;
    }();
    return extensions;
}

// Gives a combo its two choices, each with a bool as item data that collecting later reads as the
// "copy" flag: index 0 holds false, index 1 true. The constructor selects defaults by these
// indexes, so the order of the two items matters.
void fillCopyChoice(QComboBox &combo, bool remote)
{
    combo.addItem(remote ? tr("Upload original file") : tr("Link to original location"), false);
    combo.addItem(remote ? tr("Upload as QuarvexFile") : tr("Copy datasets to project"), true);
}

QFrame *separator(const char *name, QWidget *parent)
{
    auto *line = named(new QFrame(parent), name);
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(2);
    line->setProperty("workflowLine", true);
    return line;
}

/// Wrapped explanations need more lines the narrower a page gets, which the dialog's minimum size
/// does not follow by itself: shrunk, the rows were squeezed and their texts drawn over each other.
/// The pages built here therefore keep the height their content needs at the narrowest width
/// the stack of pages can get.
void keepWrappedTextWhole(QStackedWidget &tabs, std::initializer_list<const char *> pages)
{
    // Wrapped text is tallest at the smallest width, so a height that suffices there suffices at
    // every larger width too.
    const int narrowest = tabs.minimumSizeHint().width();
    for (const char *name : pages) {
        auto *page = tabs.findChild<QWidget *>(QString::fromLatin1(name));
        // Without a height-for-width layout the ordinary minimum size is already right, so such a
        // page is left as it is.
        if (page && page->layout() && page->layout()->hasHeightForWidth())
            page->setMinimumHeight(page->layout()->minimumHeightForWidth(narrowest));
    }
}

}  // namespace

// The order of the steps matters. The DICOM page comes first because showing a page calls
// updateLayerChoice, which uses m_browser and m_dicomLayers. buildPages then creates the stack
// that the browser and the file chooser are inserted into, and the wiring comes last because it
// looks up widgets by name.
ImportDialog::ImportDialog(const Project &project, const QString &directory, Tab firstTab,
                           QWidget *parent)
    : m_widgets(&requireImportWidgets())
    , m_project(&project)
    , m_dialog(std::make_unique<QDialog>(parent))
{
    const bool remote = project.type() == Project::Type::Remote;
    QDialog &dialog = *m_dialog;
    buildDicomPage(remote);
    dialog.setObjectName(QStringLiteral("ImportDialog"));
    dialog.resize(1232, 928);
    dialog.setWindowTitle(tr("Data Import"));
    dialog.setModal(true);
    if (parent) {
        // With a parent, the fixed size above gives way to nine tenths of the parent's window:
        // 1600 by 1000 gives 1440 by 900.
        const QSize size = parent->window()->size();
        dialog.resize(int(std::lround(size.width() * 0.9)), int(std::lround(size.height() * 0.9)));
    }
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    buildPages();
    auto *tabs = child<QStackedWidget>(dialog, "tabs");
    // buildPages has added pages 0 and 1, so the browser becomes page 2 and the file chooser below
    // page 3. These positions must equal the Tab values that collect() switches on.
    tabs->insertWidget(2, m_browser);
    buildFilesPage(directory);
    // For a remote project the combo stays hidden on its first item, whose data is false, so
    // collectDataList then reports no copy.
    child<QComboBox>(dialog, "listCopyOrLink")->setVisible(!remote);
    blacklistedRemoteExtensions(project);
    applyExtensionBlacklist();
    tabs->insertWidget(3, m_files);

    // The position in this array is the page index; the handler in buildPages keeps the same order
    // for the way back from page to button.
    const char *buttons[]
        = {"SwitchToProjectImport", "SwitchToTextFile", "SwitchToDicom", "SwitchToFiles"};
    for (int page = 0; page < 4; ++page)
        QObject::connect(child<QPushButton>(dialog, buttons[page]), &QPushButton::clicked, tabs,
                         [tabs, page] { tabs->setCurrentIndex(page); });
    // Every other value, FilesTab included, opens the DICOM page.
    const char *first = firstTab == ProjectTab    ? "SwitchToProjectImport"
                        : firstTab == DataListTab ? "SwitchToTextFile"
                                                  : "SwitchToDicom";
    // click() checks the button and switches the page in one go. The project page is already in
    // front as the first one added, so for it the index does not change and the click merely marks
    // the button.
    child<QPushButton>(dialog, first)->click();

    // Filled before the signal is connected, so adding the items does not trigger the handler. A
    // local project then moves from index 0 to 1, which applies the blacklist again. A remote one
    // stays at 0 without a signal, and the set applied above, when the empty combo also read as
    // false, still holds.
    fillCopyChoice(*m_filesCopy, remote);
    QObject::connect(m_filesCopy, qOverload<int>(&QComboBox::currentIndexChanged), &dialog,
                     [this] { applyExtensionBlacklist(); });
    m_filesCopy->setCurrentIndex(remote ? 0 : 1);
    wireListPage(remote);
    wireProjectPage();

    // Runs once all four pages are in the stack, because its minimum width depends on them, and
    // after wireListPage has hidden the segmentation help where it does not apply, so that no
    // height is reserved for it.
    keepWrappedTextWhole(*tabs, {"ImportProject", "ImportDataList"});

    // Otherwise the "DICOM" tab would be the default: typing a folder on another page and
    // pressing Return left that page.
    UI::pressNoButtonOnReturn(dialog);
}

void ImportDialog::buildDicomPage(bool remote)
{
    QDialog &dialog = *m_dialog;
    // The DICOM page with its own button row.
    m_browser = m_widgets->createBrowser(nullptr, &dialog, nullptr);
    m_browser->setObjectName(QStringLiteral("DicomBrowser"));
    // A QDialog is a window of its own by default; with the plain widget flag it can sit as a page
    // in the stack.
    m_browser->setWindowFlags(Qt::Widget);
    m_browser->browserModel().datasetCache()->setAuthorizationProvider(
        m_project->authProviderShared());
    auto *buttonBox = m_browser->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    auto *dicomRow = new QWidget(m_browser);
    auto *dicomRowLayout = new QHBoxLayout(dicomRow);
    dicomRowLayout->setContentsMargins(0, 0, 0, 0);
    dicomRowLayout->addStretch(1);
    m_dicomLayers = named(new QComboBox(dicomRow), "dicomLayerChoice");
    m_dicomLayers->addItem(tr(kAllLayers));
    m_dicomLayers->addItem(tr(kCurrentLayer));
    m_dicomLayers->setToolTip(
        tr("DicomSeg objects will be imported as labelmaps of the corresponding dataset (if part "
           "of the project). This option specifies whether only the currently active layer is "
           "modified or all."));
    // Stays hidden until updateLayerChoice finds a selected segmentation series and more than one
    // layer to choose from.
    m_dicomLayers->hide();
    dicomRowLayout->addWidget(m_dicomLayers);
    m_dicomCopy = named(new QComboBox(dicomRow), "dicomCopyChoice");
    fillCopyChoice(*m_dicomCopy, remote);
    m_dicomCopy->setCurrentIndex(0);
    m_dicomCopy->setVisible(!remote);
    dicomRowLayout->addWidget(m_dicomCopy);
    auto *dicomImport = named(new QPushButton(tr("Import"), dicomRow), "dicomImport");
    dicomImport->setStyleSheet(
        "padding-top: 10px; padding-bottom: 10px; padding-left: 20px; padding-right: 20px");
    {
        // Measures the button with a long count in its label, keeps that width as the minimum and
        // restores the text. The style sheet has to be set before, since its padding is part of
        // the size hint.
        const QString text = dicomImport->text();
        dicomImport->setText(QStringLiteral("Import (99999)"));
        dicomImport->setMinimumWidth(dicomImport->sizeHint().width());
        dicomImport->setText(text);
    }
    dicomRowLayout->addWidget(dicomImport);
    if (buttonBox && m_browser->layout()) {
        // replaceWidget returns the layout item that held the old button box, and the caller owns
        // it, hence the delete. The box itself remains a child of the browser and would still be
        // drawn without a place in the layout, so it is hidden.
        delete m_browser->layout()->replaceWidget(buttonBox, dicomRow);
        buttonBox->hide();
    }
    QObject::connect(dicomImport, &QPushButton::clicked, m_browser, [this] {
        // Nothing ticked would import nothing without a word.
        if (m_widgets->selectedSeries(m_browser->browserModel()).empty()) {
            UI::showInfo(tr("DICOM Import"), tr("Tick at least one series to import."),
                         m_dialog.get());
            return;
        }
        m_browser->accept();
    });
    // Ends the whole dialog with the browser's own result code: accept() in the handler above
    // makes exec() return Accepted, and rejecting the embedded browser cancels the import dialog
    // too.
    QObject::connect(m_browser, &QDialog::finished, &dialog, &QDialog::done);
    // The layer choice depends on the series selected in the model, so it is worked out again
    // after each data change. A reset is connected separately because it replaces the contents
    // without emitting dataChanged.
    QObject::connect(&m_browser->browserModel(), &QAbstractItemModel::dataChanged, &dialog,
                     [this] { updateLayerChoice(); });
    QObject::connect(&m_browser->browserModel(), &QAbstractItemModel::modelReset, &dialog,
                     [this] { updateLayerChoice(); });
}

void ImportDialog::buildFilesPage(const QString &directory)
{
    QDialog &dialog = *m_dialog;
    m_files = named(m_widgets->createFilesWidget(1, nullptr), "ImportFiles");
    m_widgets->setCurrentDirectory(*m_files, directory);
    // Stays empty until the constructor fills it, after the extension blacklist has been applied
    // for the first time.
    m_filesCopy = named(new QComboBox(m_files), "filesCopyChoice");
    auto *info = named(new QToolButton(m_files), "copyHelp");
    info->setToolTip(tr("What does this do?"));
    info->setIcon(QtHelpers::generateMultiSizeIcon("InfoIcon.png"));
    // Without an icon the button would be blank, so a question mark takes its place.
    if (info->icon().isNull())
        info->setText(QStringLiteral("?"));
    // Puts the combo and its help button side by side behind the first item of the chooser's own
    // row. showCopyHelp looks up the same row by this name as the parent of its message box.
    if (auto *row = m_files->findChild<QWidget *>(QStringLiteral("widget")))
        if (auto *rowLayout = qobject_cast<QHBoxLayout *>(row->layout())) {
            rowLayout->insertWidget(1, m_filesCopy);
            rowLayout->insertWidget(2, info);
        }
    QObject::connect(info, &QToolButton::clicked, &dialog, [this] { showCopyHelp(); });
    // The chooser's import button closes the dialog only with something selected; otherwise a
    // message appears and the dialog stays open. The entries themselves are read later, in
    // collectFiles.
    m_widgets->onImportClicked(*m_files, &dialog, [this] {
        m_files->stopBackgroundWork();
        if (m_widgets->selectedEntries(*m_files).empty()) {
            UI::showInfo(tr("Import Files"), tr("Choose at least one file or folder to import."),
                         m_dialog.get());
            return;
        }
        m_dialog->accept();
    });
    // How folders and label files are taken, above the file widget's button row.
    if (auto *filesLayout = qobject_cast<QVBoxLayout *>(m_files->layout())) {
        QString help = tr("Folders are imported file by file; the DICOM files of a folder give "
                          "one dataset per series.");
        // The naming rule for label files is explained only where the project type includes
        // pixelwise segmentation.
        if (m_project->settings().projectType.testFlag(ProjectType::PixelwiseSegmentation))
            help += QLatin1Char(' ')
                    + tr("A file named like an image with \"_label\", \"_labels\", \"_seg\" or "
                         "\"_segmentation\" added (ct_label.nii.gz beside ct.nii.gz) is imported "
                         "as that image's label map.");
        auto *label = named(new QLabel(help, m_files), "filesImportHelp");
        label->setWordWrap(true);
        filesLayout->insertWidget(filesLayout->count() - 1, label);
    }
}

void ImportDialog::wireListPage(bool remote)
{
    QDialog &dialog = *m_dialog;
    auto *listCopy = child<QComboBox>(dialog, "listCopyOrLink");
    fillCopyChoice(*listCopy, remote);
    // The copy choice and the import button start disabled; updateDataFromList enables both once a
    // scanned list has given at least one row.
    listCopy->setEnabled(false);
    child<QPushButton>(dialog, "ListImport")->setEnabled(false);
    child<QLabel>(dialog, "listImportHelpSegmentation")
        ->setVisible(
            m_project->settings().projectType.testFlag(ProjectType::PixelwiseSegmentation));
    child<QGroupBox>(dialog, "groupBoxLabels")->hide();

    // Typing and the file dialog's setText() below both end up in this signal, so one handler
    // serves both. While a path is being typed, a name that cannot be opened just leaves the lists
    // empty.
    QObject::connect(child<QLineEdit>(dialog, "dataListLineEdit"), &QLineEdit::textChanged, &dialog,
                     [this] { updateDataFromList(); });
    QObject::connect(
        child<QToolButton>(dialog, "SelectDataList"), &QToolButton::clicked, &dialog, [this] {
            const QString file = QtHelpers::getOpenFilename(
                m_dialog.get(), QStringLiteral("importDataList"), tr("Import Data List"),
                QStringLiteral("Text Files (*.txt);;CSV (*.csv)"), nullptr, QString());
            // Cancelling the file dialog returns an empty name, and the earlier path is kept.
            if (!file.isEmpty())
                child<QLineEdit>(*m_dialog, "dataListLineEdit")->setText(file);
        });
    QObject::connect(child<QPushButton>(dialog, "ListImport"), &QPushButton::clicked, &dialog,
                     &QDialog::accept);
}

void ImportDialog::wireProjectPage()
{
    QDialog &dialog = *m_dialog;
    QObject::connect(child<QPushButton>(dialog, "StartProjectImport"), &QPushButton::clicked,
                     &dialog, [this] {
                         // An empty path has nothing to import, so the click is ignored and the
                         // dialog stays open.
                         if (!child<QLineEdit>(*m_dialog, "OtherProjectPath")->text().isEmpty())
                             m_dialog->accept();
                     });
    QObject::connect(child<QToolButton>(dialog, "OtherProjectSelect"), &QToolButton::clicked,
                     &dialog, [this] {
                         auto *path = child<QLineEdit>(*m_dialog, "OtherProjectPath");
                         const QString folder = QtHelpers::getExistingDirectory(
                             m_dialog.get(), QStringLiteral("ImportProjectPath"),
                             QStringLiteral("Quarvex Vindra Project"), path->text());
                         if (!folder.isEmpty())
                             path->setText(folder);
                     });

    auto *recentButton = child<QToolButton>(dialog, "OtherProjectRecent");
    auto *recent = new QMenu(recentButton);
    for (const auto &[name, location] : ProjectHelpers::recentProjects()) {
        // The project being imported into is not offered as its own source. The paths are compared
        // as plain strings.
        if (location == m_project->settings().path)
            continue;
        QAction *action = recent->addAction(name);
        action->setToolTip(location);
        // The lambda takes its own copy of the location: the list being iterated is a temporary
        // that is gone after the loop, long before an action can be triggered.
        QObject::connect(action, &QAction::triggered, &dialog, [this, location = location] {
            child<QLineEdit>(*m_dialog, "OtherProjectPath")->setText(location);
        });
    }
    // With no other project to offer, a click would only pop up an empty menu.
    recentButton->setEnabled(!recent->isEmpty());
    // The point (0, height) is the button's lower left corner, so the menu opens directly beneath
    // it.
    QObject::connect(recentButton, &QToolButton::clicked, recent, [recent, recentButton] {
        recent->popup(recentButton->mapToGlobal(QPoint(0, recentButton->height())));
    });

    auto *addNew = child<QCheckBox>(dialog, "AddNew");
    // Both boxes concern newly added datasets and mean nothing without AddNew. No initial call is
    // needed, because buildImportOptions checks AddNew and leaves the two enabled.
    QObject::connect(addNew, &QCheckBox::toggled, &dialog, [this](bool on) {
        child<QCheckBox>(*m_dialog, "ForceCopy")->setEnabled(on);
        child<QCheckBox>(*m_dialog, "CopyLabelData")->setEnabled(on);
    });
}

// Defined here, where QDialog is a complete type, as deleting it through the unique_ptr requires.
// The dialog takes its child widgets with it, the pages in the stack among them.
ImportDialog::~ImportDialog() = default;

void ImportDialog::buildPages()
{
    QDialog &dialog = *m_dialog;
    auto *layout = new QVBoxLayout(&dialog);

    auto *top = new QHBoxLayout;
    auto *group = named(new QButtonGroup(&dialog), "buttonGroup");
    // Exactly one tab button appears pressed: checking one releases the others, also when
    // setChecked() does it from code.
    group->setExclusive(true);
    const auto tabButton = [&](const char *name, const char *text) {
        auto *button = named(new QPushButton(tr(text), &dialog), name);
        button->setCheckable(true);
        button->setProperty("workflowButton", true);
        group->addButton(button);
        return button;
    };
    // The buttons' order on screen is not the page order: DICOM stands first here but is page 2,
    // while the project page is 0, the data list 1 and the files 3. Moving a button is harmless;
    // moving a page means changing the arrays of button names as well.
    top->addWidget(tabButton("SwitchToDicom", "DICOM"));
    top->addWidget(separator("Line3", &dialog));
    top->addWidget(tabButton("SwitchToFiles", "Other Files"));
    top->addWidget(separator("Line1", &dialog));
    top->addWidget(tabButton("SwitchToProjectImport", "Project"));
    top->addWidget(separator("Line2", &dialog));
    top->addWidget(tabButton("SwitchToTextFile", "Data List"));
    top->addStretch(1);
    layout->addLayout(top);

    auto *tabs = named(new QStackedWidget(&dialog), "tabs");
    layout->addWidget(tabs, 1);
    // Each call appends its page, so this order makes the project page index 0 and the data list
    // index 1.
    buildProjectPage(tabs);
    buildListPage(tabs);
    // Checking a tab button when its page is shown some other way keeps the row in step.
    QObject::connect(tabs, &QStackedWidget::currentChanged, &dialog, [this](int page) {
        const char *buttons[]
            = {"SwitchToProjectImport", "SwitchToTextFile", "SwitchToDicom", "SwitchToFiles"};
        // An emptied stack reports index -1, which must not reach the array. setChecked() does not
        // emit clicked(), so the page switch is not started a second time.
        if (page >= 0 && page < 4)
            child<QPushButton>(*m_dialog, buttons[page])->setChecked(true);
        updateLayerChoice();
    });
}

// Only creates and names the widgets. wireProjectPage connects them by these names later, and
// collectProject reads the path and the options the same way.
void ImportDialog::buildProjectPage(QStackedWidget *tabs)
{
    // Page 0: another project.
    auto *projectPage = named(new QWidget(tabs), "ImportProject");
    projectPage->setMinimumWidth(200);
    auto *projectLayout = new QVBoxLayout(projectPage);
    auto *source = named(new QGroupBox(tr("Project to Import"), projectPage), "groupBox_3");
    auto *sourceRow = new QHBoxLayout(source);
    sourceRow->addWidget(named(new QLineEdit(source), "OtherProjectPath"), 1);
    auto *select = named(new QToolButton(source), "OtherProjectSelect");
    select->setText(QStringLiteral("..."));
    sourceRow->addWidget(select);
    auto *recent = named(new QToolButton(source), "OtherProjectRecent");
    recent->setText(tr("Recent Projects \u25BC"));
    sourceRow->addWidget(recent);
    projectLayout->addWidget(source);
    projectLayout->addWidget(buildImportOptions(projectPage));
    projectLayout->addStretch(1);
    auto *projectButtons = new QHBoxLayout;
    projectButtons->addStretch(1);
    projectButtons->addWidget(
        named(new QPushButton(tr("Import Project"), projectPage), "StartProjectImport"));
    projectLayout->addLayout(projectButtons);
    tabs->addWidget(projectPage);
}

QGroupBox *ImportDialog::buildImportOptions(QWidget *projectPage)
{
    auto *options = named(new QGroupBox(tr("Import Options"), projectPage), "groupBox_2");
    auto *grid = new QGridLayout(options);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 4);
    struct Option
    {
        const char *name;
        const char *text;
        bool checked;
        bool indented;
        const char *labelName;
        const char *explanationText;
    };
    // Each row gives a check box in the left column and its explanation in the right one. The
    // first string is the object name under which collectProject finds the box, so a new option
    // needs an entry there too. Indented rows are those that depend on AddNew.
    const Option rows[] = {
        {"AddNew", "Add New Datasets", true, false, "label_4",
         "Import new datasets from this project into the current one."},
        {"ForceCopy", "Force Copy", false, true, "label_5",
         "When adding new datasets to the current project, copy the data into the project "
         "instead of keeping it as a link."},
        {"CopyLabelData", "Copy Label Data", true, true, "label_6",
         "Copy over the label data of new datasets."},
        {"UpdateExisting", "Update Label Data", true, false, "label_7",
         "Update the label data of already existing datasets."},
        {"PreserveTags", "Copy Tags", true, false, "label_8",
         "If the tag types of both projects match, the dataset tags form the project will be "
         "imported."},
    };
    int row = 0;
    for (const Option &option : rows) {
        auto *box = named(new QCheckBox(tr(option.text), options), option.name);
        box->setChecked(option.checked);
        if (option.indented) {
            auto *cell = new QHBoxLayout;
            cell->addSpacerItem(new QSpacerItem(40, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
            cell->addWidget(box, 1);
            grid->addLayout(cell, row, 0);
        } else {
            grid->addWidget(box, row, 0);
        }
        grid->addWidget(explanation(option.labelName, option.explanationText, options), row, 1);
        ++row;
    }
    return options;
}

void ImportDialog::buildListPage(QStackedWidget *tabs)
{
    // Page 1: a data list.
    auto *listPage = named(new QWidget(tabs), "ImportDataList");
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->addWidget(explanation(
        "listImportHelp",
        "Use this tab to import a whole set of data in a single operation. The expected format "
        "for the data list is a text file with the full path to a dataset on each line. ",
        listPage));
    // Has a name of its own because wireListPage hides it for projects without pixelwise
    // segmentation.
    listLayout->addWidget(explanation(
        "listImportHelpSegmentation",
        "If a label is already available for a dataset, you can indicate its path on the same "
        "line, separated with a semi-colon (;). For segmentation projects, a valid label is an "
        "image encoded as unsigned bytes with the same dimension as the image.",
        listPage));
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(named(new QLabel(tr("Data List"), listPage), "label_2"));
    auto *listEdit = named(new QLineEdit(listPage), "dataListLineEdit");
    listEdit->setPlaceholderText(tr("Select a file"));
    fileRow->addWidget(listEdit, 1);
    auto *selectList = named(new QToolButton(listPage), "SelectDataList");
    selectList->setText(QStringLiteral("..."));
    fileRow->addWidget(selectList);
    listLayout->addLayout(fileRow);
    auto *lists = new QHBoxLayout;
    for (const auto &[groupName, title, listName] :
         {std::tuple{"groupBoxData", "Data for Import", "DatasList"},
          std::tuple{"groupBoxLabels", "Labels for Import", "LabelsList"}}) {
        auto *box = named(new QGroupBox(tr(title), listPage), groupName);
        auto *boxLayout = new QVBoxLayout(box);
        auto *list = named(new QListWidget(box), listName);
        // The lists only display the scan. collectDataList takes its paths from m_scan and not
        // from these rows, so selecting a row would have no effect.
        list->setSelectionMode(QAbstractItemView::NoSelection);
        boxLayout->addWidget(list);
        lists->addWidget(box, 1);
    }
    listLayout->addLayout(lists, 1);
    auto *listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    listButtons->addWidget(named(new QComboBox(listPage), "listCopyOrLink"));
    listButtons->addWidget(named(new QPushButton(tr("Import"), listPage), "ListImport"));
    listLayout->addLayout(listButtons);
    tabs->addWidget(listPage);
}

void ImportDialog::updateDataFromList()
{
    QDialog &dialog = *m_dialog;
    const QString file = child<QLineEdit>(dialog, "dataListLineEdit")->text();
    if (file.isEmpty())
        return;
    auto *data = child<QListWidget>(dialog, "DatasList");
    auto *labels = child<QListWidget>(dialog, "LabelsList");
    data->clear();
    labels->clear();
    // The old scan is dropped before the new one starts, so a list that cannot be opened leaves no
    // paths of the previous file to be imported.
    m_scan = DataListScan();

    // Reading the list and checking its files touches nothing of the window: a worker does it.
    DataListScan scan;
    // The worker writes into a local variable that is read right afterwards, so this relies on
    // runInBackground returning only when the work is done.
    QtHelpers::runInBackground([&](Progress &progress) { scan = scanDataList(file, &progress); },
                               &dialog, Qt::FramelessWindowHint);
    if (!scan.opened)
        return;
    const auto addRow
        = [](QListWidget *list, const QString &path, bool accepted, const QString &message) {
              auto *item = new QListWidgetItem(path, list);
              if (!message.isEmpty())
                  item->setToolTip(tr(message.toUtf8().constData()));
              // Red marks a path that was given but refused. An empty path, as for a line without
              // a label, stays in the normal colour.
              if (!accepted && !path.isEmpty())
                  item->setForeground(QBrush(Qt::red, Qt::SolidPattern));
          };
    // Both lists get a row for each line, even when the label is missing, so that equal row
    // numbers belong together: after "a;b" and "c" the second label row is empty beside "c".
    for (const DataListRow &row : scan.rows) {
        addRow(data, row.dataPath, row.dataAccepted, row.dataMessage);
        addRow(labels, row.labelPath, row.labelAccepted, row.labelMessage);
    }
    // Tested after the rows are filled in, so the list remains visible behind the message. m_scan
    // does not receive the scan in this case.
    if (scan.tooManyPaths) {
        UI::showError(QStringLiteral("Data List Import"),
                      tr("Each line should only contain one or two paths."), nullptr);
        m_scan = DataListScan();
        return;
    }
    m_scan = std::move(scan);
    // Reads m_scan because scan has just been moved from. The label list appears only for a file
    // that names label maps.
    child<QGroupBox>(dialog, "groupBoxLabels")->setVisible(m_scan.foundLabelMap);
    const bool any = data->count() > 0;
    child<QComboBox>(dialog, "listCopyOrLink")->setEnabled(any);
    child<QPushButton>(dialog, "ListImport")->setEnabled(any);
}

void ImportDialog::updateLayerChoice()
{
    bool segmentation = false;
    // One selected series of modality SEG is enough, in upper or lower case.
    for (const Dicom::Series *series : m_widgets->selectedSeries(m_browser->browserModel()))
        segmentation = segmentation || QString::fromStdString(series->modality).toLower() == "seg";
    // With a single layer, "all" and "current" would mean the same, so there is nothing to ask.
    m_dicomLayers->setVisible(segmentation && m_project->pixelwiseLayers().size() > 1);
    // isVisible() is also false while the page itself is not shown. Leaving the DICOM page
    // therefore puts the choice back to all layers, and a hidden combo cannot keep a stale
    // "current layer".
    if (!m_dicomLayers->isVisible())
        m_dicomLayers->setCurrentIndex(0);
}

void ImportDialog::applyExtensionBlacklist()
{
    // True only for a remote project with the converting upload selected, the item whose data is
    // true. An empty combo, as on the first call from the constructor, gives an invalid value that
    // reads as false.
    const bool uploadNative = m_project->type() == Project::Type::Remote && m_filesCopy
                              && m_filesCopy->currentData(Qt::UserRole).toBool();
    // Both sets are function-local statics that live until the program ends, so keeping a pointer
    // to one is sound. collectFiles uses it to filter with the same set the chooser was given.
    m_excluded = uploadNative ? &blacklistedExtensions() : &blacklistedRemoteExtensions(*m_project);
    m_widgets->setExtensionBlacklist(*m_files, *m_excluded);
}

void ImportDialog::showCopyHelp()
{
    QWidget *parent = m_files->findChild<QWidget *>(QStringLiteral("widget"));
    // The recommended option is inserted through %1 with the very string used for the combo item,
    // so both read alike in every translation. It is also the default that the constructor selects
    // for that project type.
    const QString text
        = m_project->type() == Project::Type::Remote
              ? tr("The selected files can either be uploaded directly or converted and uploaded "
                   "as QuarvexFile.\n\nUploading the original file will preserve all meta-data "
                   "that are present in the file. An QuarvexFile might only contain a subset of "
                   "the original meta-data. On the other hand, an QuarvexFile might have a "
                   "smaller size than an uncompressed original file.\n\nWhen uploading a file "
                   "directly, other applications (for example a Python script) can open the file "
                   "directly with the server API. QuarvexFiles require the Quarvex SDK for "
                   "opening.\n\nIf you are unsure which one to pick, choose '%1'.")
                    .arg(tr("Upload original file"))
              : tr("The selected files can either be referenced from the project or copied into "
                   "the project.\n\nA referenced file will not be copied to the project, but "
                   "opened from its current location whenever it is loaded in the application. "
                   "If the file is moved or deleted, the project won't be able to open the file "
                   "anymore. If the file is changed (for example resized), the labelmap stored "
                   "in the project might not fit the image anymore. Since no data is copied to "
                   "the project, the project folder stays very lightweight. However, moving the "
                   "project or the files might break the project.\n\nThe other option is to copy "
                   "the file into the project folder. This will require additional space, but "
                   "makes the project independent of the original files, e.g. the project can "
                   "be transfer to another computer without issues. The original files are not "
                   "copied directly, but converted to QuarvexFile. This might not preserve all "
                   "meta-data in some cases.\n\nIf your are unsure which one to pick, choose "
                   "'%1'.")
                    .arg(tr("Copy datasets to project"));
    QMessageBox::information(parent, tr("Copy or Link"), text, QMessageBox::Ok);
}

ImportDialogResult ImportDialog::collect(int resultCode) const
{
    QDialog &dialog = *m_dialog;
    ImportDialogResult result;
    const int page = child<QStackedWidget>(dialog, "tabs")->currentIndex();
    // Folder and tab are recorded before the result code is looked at, so a cancelled dialog
    // reports them as well.
    result.state.directory = m_widgets->currentDirectory(*m_files).toStdString();
    result.state.tab = tabToString(page);
    result.choice = ImportCancelled{};
    if (resultCode != QDialog::Accepted)
        return result;

    // Only the page in front counts; input left on other pages is ignored. An index outside the
    // four tabs keeps the choice at ImportCancelled.
    switch (page) {
    case ProjectTab:
        result.choice = collectProject();
        break;
    case DataListTab:
        result.choice = collectDataList();
        break;
    case DicomTab:
        result.choice = collectDicom();
        break;
    case FilesTab:
        result.choice = collectFiles();
        break;
    default:
        break;
    }
    return result;
}

ImportProject ImportDialog::collectProject() const
{
    QDialog &dialog = *m_dialog;
    ImportProject choice;
    choice.path = child<QLineEdit>(dialog, "OtherProjectPath")->text().toStdString();
    const std::pair<const char *, ImportProjectOption> boxes[]
        = {{"AddNew", ImportProjectOption::AddNew},
           {"ForceCopy", ImportProjectOption::ForceCopy},
           {"UpdateExisting", ImportProjectOption::UpdateExisting},
           {"CopyLabelData", ImportProjectOption::CopyLabelData},
           {"PreserveTags", ImportProjectOption::PreserveTags}};
    // Looks at the ticks alone, not at whether a box is enabled: with AddNew off, a ticked
    // CopyLabelData is still passed on, and the receiver has to expect that combination.
    for (const auto &[name, option] : boxes)
        if (child<QCheckBox>(dialog, name)->isChecked())
            choice.options |= option;
    return choice;
}

ImportFiles ImportDialog::collectDataList() const
{
    ImportFiles files;
    for (const QString &path : m_scan.dataPaths) {
        Entry entry;
        entry.path = path;
        // For a path without a label, value() returns a default-constructed string, so
        // labelMapPath stays empty.
        entry.labelMapPath = m_scan.labelPaths.value(path);
        files.entries.push_back(std::move(entry));
    }
    files.copy = child<QComboBox>(*m_dialog, "listCopyOrLink")->currentData(Qt::UserRole).toBool();
    return files;
}

// Makes one entry per selected series. The scheme of the first instance's location decides how the
// whole series is addressed and whether the loader gets a file or a folder.
ImportFiles ImportDialog::collectDicom() const
{
    ImportFiles files;
    const DicomBrowserModel &model = m_browser->browserModel();
    for (const Dicom::Series *series : m_widgets->selectedSeries(model)) {
        // front() below needs at least one instance, so a series without any is passed over.
        if (series->instances.empty())
            continue;
        const Filesystem::Url instance(series->instances.front().location);
        Entry entry;
        entry.ioAlgorithmId = DicomIoAlgorithm::kFileId;
        std::string location;
        // A "pacs" location is passed on as it stands; other series ask the widget library for a
        // location string covering just this one series.
        if (instance.scheme() == "pacs") {
            location = instance.string();
        } else {
            location = m_widgets->retrieveLocationString(model, {series}, true);
            const Filesystem::Url url(location);
            // Comparing four characters covers "https" as well as "http", and a shorter scheme
            // simply compares unequal. The folder loader is chosen only when the instance is not
            // on a web server and the location is an existing local directory; everything else
            // keeps the file loader set above.
            if (instance.scheme().compare(0, 4, "http") != 0 && url.isLocalFile()
                && QFileInfo(QString::fromStdString(url.toLocalFile())).isDir())
                entry.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
        }
        entry.path = QString::fromStdString(location);
        files.entries.push_back(std::move(entry));
    }
    // The combo is hidden for a remote project, so its value is not consulted there and the data
    // is always copied.
    files.copy = m_project->type() == Project::Type::Remote
                 || m_dicomCopy->currentData(Qt::UserRole).toBool();
    files.layers = m_dicomLayers->currentText() == tr(kCurrentLayer) ? LayersToModify::Active
                                                                     : LayersToModify::All;
    return files;
}

ImportFiles ImportDialog::collectFiles() const
{
    m_files->stopBackgroundWork();
    ImportFiles files;
    const std::set<QString> chosen = m_widgets->selectedEntries(*m_files);
    // The set hands over each path once and in string order, so the order of clicks has no
    // influence. The constructor has already set m_excluded; the plain blacklist stands in only if
    // it is null.
    files.entries = entriesForSelection(std::vector<QString>(chosen.begin(), chosen.end()),
                                        m_excluded ? *m_excluded : blacklistedExtensions());
    files.copy = m_filesCopy->currentData(Qt::UserRole).toBool();
    return files;
}

ImportDialogResult importDialog(const Project &project, const QString &directory,
                                const QString &tabName, QWidget *parent)
{
    const std::string name = tabName.toStdString();
    // An unknown or empty name, and also that of the files page, starts on the DICOM page.
    const Tab first = name == tabToString(ProjectTab)    ? ProjectTab
                      : name == tabToString(DataListTab) ? DataListTab
                                                         : DicomTab;
    // Tested before the dialog is constructed, because the constructor would throw. The result
    // counts as cancelled but carries the caller's directory and the starting tab.
    if (const auto &widgets = importWidgets(); !widgets) {
        UI::showError(tr("Data Import"), QString::fromStdString(widgets.error().message), parent);
        ImportDialogResult result;
        result.state.directory = directory.toStdString();
        result.state.tab = tabToString(first);
        result.choice = ImportCancelled{};
        return result;
    }
    ImportDialog dialog(project, directory, first, parent);
    const int code = dialog.dialog().exec();
    // Done after a cancellation too, when no import handler has stopped the chooser's work. The
    // dialog is hidden by now but still alive, so collect() can read its widgets before it is
    // destroyed on return.
    dialog.filesWidget().stopBackgroundWork();
    return dialog.collect(code);
}

}  // namespace Quarvex::Import
