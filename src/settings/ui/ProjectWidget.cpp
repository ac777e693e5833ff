/*
 * Builds the settings page for a new or an existing project, keeps its controls in step while the
 * user edits, and turns them into a SettingsDialogResult. The form is laid out first with
 * placeholder widgets, which the editors and tiles then replace. The chosen project kinds live in
 * m_kinds; a change to them goes out through m_kindsChanged to the tiles and the action list,
 * while the layer chooser is refilled directly. The feature level decides which kinds may be
 * combined and which rows show. Edits stay in the widgets and editors until currentState()
 * collects them, and the Project is reached through a const pointer.
 */
#include "settings/ui/ProjectWidget.h"

#include "common/ui/CheckableImage.h"
#include "common/ui/FormBuilder.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "project/Project.h"
#include "settings/ui/DatasetLicenseEditor.h"
#include "settings/ui/LayersEditor.h"
#include "settings/ui/TagsEditor.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace Quarvex {

using ProjectPage::FeatureLevel;

namespace {

// Text of the action whose row is locked on. Rows are matched by their displayed text, so this
// must equal that action's text() exactly, or the row would be handled like an ordinary tool.
constexpr char kPointer[] = "Pointer";

// Works on a copy of the label's font, so family and size stay as inherited and only the weight
// changes.
QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// Creates the widgets and layouts but fills in no project data. The nested layouts are made
// without a parent and pass to `outer` through addLayout(), directly or by way of `columns`.
void ProjectSettingsForm::setupUi(QWidget *page)
{
    page->setObjectName(QStringLiteral("ProjectSettings"));
    auto *outer = new QVBoxLayout(page);

    auto *top = new QHBoxLayout;
    label = UI::Form::named(boldLabel(QStringLiteral("Feature level"), page), "label");
    NormalAdvancedExpert = UI::Form::named(new QComboBox(page), "NormalAdvancedExpert");
    ShowDocumentation = UI::Form::named(new QPushButton(QStringLiteral("Show Documentation"), page),
                                        "ShowDocumentation");
    top->addWidget(label);
    top->addWidget(NormalAdvancedExpert);
    top->addStretch();
    top->addWidget(ShowDocumentation);
    outer->addLayout(top);

    auto *tiles = new QHBoxLayout;
    // These three empty widgets only hold the tiles' places in the row. createTiles() swaps the
    // real tiles in and then sets the pointers to null, so they must not be used after
    // construction.
    SegmentationPlaceholder = UI::Form::named(new QWidget(page), "SegmentationPlaceholder");
    LandmarksPlaceholder = UI::Form::named(new QWidget(page), "LandmarksPlaceholder");
    TagsPlaceholder = UI::Form::named(new QWidget(page), "TagsPlaceholder");
    tiles->addStretch();
    tiles->addWidget(SegmentationPlaceholder);
    tiles->addWidget(LandmarksPlaceholder);
    tiles->addWidget(TagsPlaceholder);
    tiles->addStretch();
    outer->addLayout(tiles);

    auto *columns = new QHBoxLayout;
    auto *grid = new QGridLayout;
    setupFields(page, grid);

    auto *right = new QVBoxLayout;
    // Label and box share one container, so updateLayerKindChooser() can hide both with a single
    // setVisible().
    CurrentDataTypeRow = UI::Form::named(new QWidget(page), "CurrentDataTypeRow");
    auto *chooser = new QHBoxLayout(CurrentDataTypeRow);
    chooser->setContentsMargins(0, 0, 0, 0);
    label_2 = UI::Form::named(new QLabel(QStringLiteral("Edit types of"), CurrentDataTypeRow),
                              "label_2");
    CurrentDataType = UI::Form::named(new QComboBox(CurrentDataTypeRow), "CurrentDataType");
    chooser->addWidget(label_2);
    chooser->addWidget(CurrentDataType, 1);
    // Left empty here. createTiles() adds the pages in the order showLayerPage() counts on.
    DataTypeStack = UI::Form::named(new QStackedWidget(page), "DataTypeStack");
    right->addWidget(CurrentDataTypeRow);
    right->addWidget(DataTypeStack, 1);

    columns->addLayout(grid, 1);
    columns->addSpacing(12);
    columns->addLayout(right, 1);
    outer->addLayout(columns, 1);
}

// Fills the grid from the top. `row` advances in the call that places the last widget of a row, so
// a new field must keep that pattern. Column 0 holds labels, column 1 the stretching field and
// column 2 the browse button; fields without a button span columns 1 and 2.
void ProjectSettingsForm::setupFields(QWidget *page, QGridLayout *grid)
{
    int row = 0;
    label_3 = UI::Form::named(new QLabel(QStringLiteral("Project Name"), page), "label_3");
    label_3->setToolTip(QStringLiteral("The project name is only be used for display purposes."));
    NameEdit = UI::Form::named(new QLineEdit(page), "NameEdit");
    grid->addWidget(label_3, row, 0);
    grid->addWidget(NameEdit, row++, 1, 1, 2);

    DirectoryLabel
        = UI::Form::named(new QLabel(QStringLiteral("Project Path"), page), "DirectoryLabel");
    DirectoryLabel->setToolTip(
        QStringLiteral("Select an empty folder that will contain all the project info."));
    DirectoryEdit = UI::Form::named(new QLineEdit(page), "DirectoryEdit");
    DirectoryEdit->setPlaceholderText(QStringLiteral("Select an empty folder"));
    DirectoryBrowser = UI::Form::named(new QToolButton(page), "DirectoryBrowser");
    DirectoryBrowser->setText(QStringLiteral("..."));
    grid->addWidget(DirectoryLabel, row, 0);
    grid->addWidget(DirectoryEdit, row, 1);
    grid->addWidget(DirectoryBrowser, row++, 2);

    ServerVersionLabel
        = UI::Form::named(new QLabel(QStringLiteral("Server Version"), page), "ServerVersionLabel");
    ServerVersion = UI::Form::named(new QLineEdit(page), "ServerVersion");
    ServerVersion->setEnabled(false);
    grid->addWidget(ServerVersionLabel, row, 0);
    grid->addWidget(ServerVersion, row++, 1, 1, 2);

    LabelImageType
        = UI::Form::named(new QLabel(QStringLiteral("Image Type"), page), "LabelImageType");
    LabelImageType->setToolTip(
        QStringLiteral("Select the kind of images that will be accepted for this project."));
    CompatibleDataPicker = UI::Form::named(new QListWidget(page), "CompatibleDataPicker");
    CompatibleDataPicker->setSelectionMode(QAbstractItemView::NoSelection);
    CompatibleDataPicker->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CompatibleDataPicker->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // fillImageTypes() computes the list's height from its first row alone, which is right only
    // while the rows are equally tall.
    CompatibleDataPicker->setUniformItemSizes(true);
    grid->addWidget(LabelImageType, row, 0, Qt::AlignTop);
    grid->addWidget(CompatibleDataPicker, row++, 1, 1, 2);

    LabelDataTags = UI::Form::named(boldLabel(QStringLiteral("Data Tags"), page), "LabelDataTags");
    LabelDataTags->setToolTip(QStringLiteral("Define the tags that can be applied to datasets."));
    TagsWidgetPlaceholder = UI::Form::named(new QWidget(page), "TagsWidgetPlaceholder");
    grid->addWidget(LabelDataTags, row, 0, Qt::AlignTop);
    grid->addWidget(TagsWidgetPlaceholder, row++, 1, 1, 2);
    setupLicencesAndActions(page, grid, row);
}

// Continues the grid where setupFields() stopped. `row` comes by value, so the caller does not see
// it advance.
void ProjectSettingsForm::setupLicencesAndActions(QWidget *page, QGridLayout *grid, int row)
{
    DataLicensesLabel = UI::Form::named(new QLabel(QStringLiteral("<b>Data Licenses</b>"), page),
                                        "DataLicensesLabel");
    DataLicensesLabel->setToolTip(
        QStringLiteral("Define the licenses that can be applied to datasets"));
    DataLicensesDefiner
        = UI::Form::named(new QPushButton(QStringLiteral("..."), page), "DataLicensesDefiner");
    grid->addWidget(DataLicensesLabel, row, 0);
    grid->addWidget(DataLicensesDefiner, row++, 1, 1, 2);

    EnabledActionsLabel = UI::Form::named(
        new QLabel(QStringLiteral("<b>Enabled Actions</b>"), page), "EnabledActionsLabel");
    EnabledActionsLabel->setToolTip(QStringLiteral("Configure which actions are enabled"));
    EnabledActionsGroup = UI::Form::named(new QGroupBox(page), "EnabledActionsGroup");
    EnabledActionsGroup->setFlat(true);
    auto *actions = new QVBoxLayout(EnabledActionsGroup);
    actions->setContentsMargins(0, 0, 0, 0);
    listConfigureEnabledActions
        = UI::Form::named(new QListWidget(EnabledActionsGroup), "listConfigureEnabledActions");
    EnableAllActions = UI::Form::named(
        new QPushButton(QStringLiteral("Enable All"), EnabledActionsGroup), "EnableAllActions");
    DisableAllActions = UI::Form::named(
        new QPushButton(QStringLiteral("Disable All"), EnabledActionsGroup), "DisableAllActions");
    auto *actionButtons = new QHBoxLayout;
    actionButtons->addWidget(EnableAllActions);
    actionButtons->addWidget(DisableAllActions);
    actions->addWidget(listConfigureEnabledActions);
    actions->addLayout(actionButtons);
    grid->addWidget(EnabledActionsLabel, row, 0, Qt::AlignTop);
    grid->addWidget(EnabledActionsGroup, row++, 1, 1, 2);
    // `row` now names the empty row below the last field, and the stretch there takes spare height
    // so the fields stay at the top. With name, path, server, image type and tags in rows 0 to 4,
    // licenses take 5, actions 6, and the stretch goes to 7.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
}

// The order of the calls in the body matters: each step uses widgets or connections made by an
// earlier one. For an existing project its own type decides m_remote and the `remote` argument is
// ignored.
ProjectWidget::ProjectWidget(const Project *project, bool remote,
                             const std::unordered_set<std::string> &usedProjectNames,
                             const std::string &serverVersion, bool readOnly, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_remote(project ? project->type() == Project::Type::Remote : remote)
    , m_usedProjectNames(usedProjectNames)
    , m_readOnly(readOnly)
    , m_selectedProjectTypes(project ? project->settings().projectType
                                     : Flags<ProjectType>::fromInt(0))
{
    m_ui.setupUi(this);
    m_ui.ShowDocumentation->setIcon(QtHelpers::generateMultiSizeIcon("Help.png"));
    createEditors(project, readOnly);
    createTiles();
    // Must come before the values are shown, because showProject() and showNewProject() go through
    // chooseKind(), which needs the tile bindings and m_layerKindBinding.
    connectControls();
    fillImageTypes();
    if (project)
        showProject(*project);
    else
        showNewProject();
    // Called directly because the level box may not have changed: a new project, or one that
    // starts at Normal, leaves it on its first entry and so triggers no signal.
    applyFeatureLevel();
    // The level may just have reduced the kinds to one, so the action list is checked against what
    // the tiles show and not against the project's stored kinds.
    m_selectedProjectTypes = tileKinds();
    updateActionAvailability();
    // Connected only after the fields are filled, so that filling them does not run a check per
    // field. The single call below gives the first verdict.
    followControls();
    checkAcceptable();
    showRemoteAndReadOnly(project, serverVersion, readOnly);
}

// Creates the editors from the project's data or with starting content. A project without layers
// of a kind gets the starting editor too, because the constructor taking layers needs `selected`
// to name an existing row. Must run before createTiles(), which puts both layer editors into the
// stack.
void ProjectWidget::createEditors(const Project *project, bool readOnly)
{
    if (project && !project->pixelwiseLayers().empty())
        m_pixelwiseEditor = new LayersEditor(project->pixelwiseLayers(),
                                             project->activePixelwiseIndex().value_or(0), readOnly,
                                             m_remote, this);
    else
        m_pixelwiseEditor = new LayersEditor(LayersEditor::Mode::Pixelwise, m_remote, this);
    m_pixelwiseEditor->setObjectName(QStringLiteral("PixelwiseLayersEditor"));
    if (project && !project->geometricAnnotationLayers().empty())
        m_geometricEditor = new LayersEditor(project->geometricAnnotationLayers(),
                                             project->activeGeometricAnnotationsIndex().value_or(0),
                                             readOnly, m_remote, this);
    else
        m_geometricEditor
            = new LayersEditor(LayersEditor::Mode::GeometricAnnotations, m_remote, this);
    m_geometricEditor->setObjectName(QStringLiteral("GeometricLayersEditor"));
    m_tagsEditor = project ? new TagsEditor(project->tagSystem().tagTypes(), readOnly, this)
                           : new TagsEditor(this);
    m_tagsEditor->setObjectName(QStringLiteral("TagsEditor"));
    // A child of this page that sits in no layout; without hide() it would appear on top of the
    // page. editLicenses() lends it to a dialog when needed.
    m_licenseEditor = new DatasetLicenseEditor(this);
    m_licenseEditor->setObjectName(QStringLiteral("LicenseEditor"));
    m_licenseEditor->hide();
    if (project)
        m_licenseEditor->setCurrentState(project->datasetLicenseSystem().definedLicenses());
    updateLicenseSummary();

    // The project stores its switched-off actions as one string separated by semicolons. Empty
    // parts are dropped, so "A;;B" gives just A and B, and an empty string gives an empty list.
    const QStringList disabled
        = project ? project->settings().disabledActions.split(QLatin1Char(';'), Qt::SkipEmptyParts)
                  : QStringList();
    fillActions(disabled);
    // What replaceWidget() hands back is owned here and deleted at once. The form's pointer is
    // then cleared so that nothing reaches for the placeholder later.
    delete UI::replaceWidget(m_ui.TagsWidgetPlaceholder, m_tagsEditor).release();
    m_ui.TagsWidgetPlaceholder = nullptr;
}

void ProjectWidget::createTiles()
{
    m_segmentationTile
        = new CheckableImage(QStringLiteral(":/kx/seg.svg"), QStringLiteral("Segmentation"), this);
    m_segmentationTile->setDescription(
        QStringLiteral("Assign a class to every pixel of an image."));
    m_geometricTile = new CheckableImage(QStringLiteral(":/kx/landmarks.svg"),
                                         QStringLiteral("Geometric Annotations"), this);
    m_geometricTile->setDescription(
        QStringLiteral("Place a set of annotations on anatomical landmarks."));
    m_classificationTile = new CheckableImage(QStringLiteral(":/kx/tags.svg"),
                                              QStringLiteral("Classification"), this);
    m_classificationTile->setDescription(QStringLiteral("Assign labels to entire images."));
    m_segmentationTile->setObjectName(QStringLiteral("SegmentationTile"));
    m_geometricTile->setObjectName(QStringLiteral("GeometricTile"));
    m_classificationTile->setObjectName(QStringLiteral("ClassificationTile"));
    // Equal minimum and maximum heights pin the tiles to the tallest size hint: hints of 90, 100
    // and 80 make all three 100 high.
    int height = 0;
    for (CheckableImage *tile : {m_segmentationTile, m_geometricTile, m_classificationTile})
        height = std::max(height, tile->sizeHint().height());
    for (CheckableImage *tile : {m_segmentationTile, m_geometricTile, m_classificationTile}) {
        tile->setMinimumHeight(height);
        tile->setMaximumHeight(height);
    }
    // Page 0 is blank, page 1 edits label maps and page 2 geometric annotations. showLayerPage()
    // uses these numbers, so the order here and the numbers there must change together.
    m_ui.DataTypeStack->addWidget(new QWidget(m_ui.DataTypeStack));
    m_ui.DataTypeStack->addWidget(m_pixelwiseEditor);
    m_ui.DataTypeStack->addWidget(m_geometricEditor);
    delete UI::replaceWidget(m_ui.SegmentationPlaceholder, m_segmentationTile).release();
    delete UI::replaceWidget(m_ui.LandmarksPlaceholder, m_geometricTile).release();
    delete UI::replaceWidget(m_ui.TagsPlaceholder, m_classificationTile).release();
    m_ui.SegmentationPlaceholder = m_ui.LandmarksPlaceholder = m_ui.TagsPlaceholder = nullptr;
}

// Wires the controls that must already react while the initial values are being shown. Connections
// that should wait until afterwards belong in followControls().
void ProjectWidget::connectControls()
{
    // The entries go in before the connection below: adding the first one moves the index to 0,
    // and applyFeatureLevel() would then run before m_layerKindBinding exists. showProject()
    // selects an entry by the level's integer value, so the order counts as well.
    for (FeatureLevel level : {FeatureLevel::Normal, FeatureLevel::Advanced, FeatureLevel::Expert})
        m_ui.NormalAdvancedExpert->addItem(ProjectPage::featureLevelText(level));
    connect(m_ui.NormalAdvancedExpert, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { applyFeatureLevel(); });
    // The tiles show the chosen kinds; a tile the user turns asks for a kind, which the level
    // may refuse or answer by turning the others.
    for (const auto &[tile, kind] : tiles())
        UI::bind(
            tile,
            UI::Field<bool>{m_kindsChanged, [this, kind = kind] { return m_kinds.testFlag(kind); },
                            [this, kind = kind](bool on) { chooseKind(kind, on); }},
            &CheckableImage::stateChanged,
            [](CheckableImage *image, bool on) { image->setChecked(on); },
            [](CheckableImage *image) { return image->isChecked(); });
    // The layer kind box shows the kind whose layers the page edits, kept across refills.
    m_layerKindBinding = UI::bind(
        m_ui.CurrentDataType,
        UI::Field<QString>{m_layerKindChanged, [this] { return m_layerKind; },
                           [this](const QString &text) {
                               // Stored before the page switches, so that m_layerKind already
                               // holds the new choice when the editor appears.
                               m_layerKind = text;
                               showLayerPage();
                           }},
        qOverload<int>(&QComboBox::currentIndexChanged),
        [](QComboBox *box, const QString &text) {
            // findText() gives -1 for a kind that is not on offer. The box then keeps its entry,
            // where setting -1 would leave it without a selection.
            const int index = box->findText(text);
            if (index >= 0)
                box->setCurrentIndex(index);
        },
        [](QComboBox *box) { return box->currentText(); });
    connect(m_ui.DataLicensesDefiner, &QPushButton::clicked, this, [this] { editLicenses(); });
    // Skips disabled rows: Pointer has to stay checked, and a tool ruled out by the project kinds
    // has to stay unchecked until it becomes available again.
    const auto setAll = [this](bool checked) {
        for (int i = 0; i < m_ui.listConfigureEnabledActions->count(); ++i) {
            QListWidgetItem *item = m_ui.listConfigureEnabledActions->item(i);
            if (item->flags().testFlag(Qt::ItemIsEnabled))
                item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    };
    connect(m_ui.EnableAllActions, &QPushButton::clicked, this, [setAll] { setAll(true); });
    connect(m_ui.DisableAllActions, &QPushButton::clicked, this, [setAll] { setAll(false); });
}

void ProjectWidget::fillImageTypes()
{
    for (const auto &type : ProjectPage::imageTypes()) {
        auto *item = new QListWidgetItem(QString::fromLatin1(type.text), m_ui.CompatibleDataPicker);
        // The flag travels with the row as an integer. showImageTypes() and currentState() read it
        // back from here, so neither depends on the row's text or position.
        item->setData(Qt::UserRole, int(type.flag));
    }
    QListWidget *picker = m_ui.CompatibleDataPicker;
    const int rows = picker->count();
    // Limits the list to the height of its rows: the first row's hint plus one pixel for each, and
    // two more pixels when there are at most two rows. With a hint of 20, four rows give 84 and
    // two rows give 44.
    picker->setMaximumHeight((picker->sizeHintForRow(0) + 1) * rows + (rows <= 2 ? 2 : 0));
    picker->setMaximumWidth(QWIDGETSIZE_MAX);
}

// Checks the rows whose flag is in `checked`. setFlags() replaces a row's whole set of flags, so
// the rows end up neither selectable nor editable.
void ProjectWidget::showImageTypes(Flags<ProjectDataType> checked)
{
    QListWidget *picker = m_ui.CompatibleDataPicker;
    for (int i = 0; i < picker->count(); ++i) {
        QListWidgetItem *item = picker->item(i);
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        // On a read-only page the row stays enabled and readable, but its check box cannot be
        // clicked.
        if (!m_readOnly)
            flags |= Qt::ItemIsUserCheckable;
        item->setFlags(flags);
        item->setCheckState(checked.testFlag(ProjectDataType(item->data(Qt::UserRole).toInt()))
                                ? Qt::Checked
                                : Qt::Unchecked);
    }
}

void ProjectWidget::showNewProject()
{
    m_ui.NameEdit->setText(QStringLiteral("New Project"));
    setTileKinds(ProjectType::PixelwiseSegmentation);
    showImageTypes(Flags<ProjectDataType>::fromInt(15));
    m_ui.DirectoryEdit->setText(ProjectPage::defaultProjectFolder());
    // Runs while the rows are still enabled. If a tool switched off here turns out not to fit the
    // chosen kinds, updateActionAvailability() stores that unchecked state and brings it back
    // later. Names must match a row exactly, including case; an unknown name is logged and
    // skipped.
    for (const QString &name : ProjectPage::defaultDisabledActions()) {
        const auto found = m_ui.listConfigureEnabledActions->findItems(
            name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found.isEmpty())
            QVX_LOG_WARN("", "QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS contains unknown action: '{}'",
                         name.toStdString());
        else if (found.first()->text() != QLatin1String(kPointer))
            found.first()->setCheckState(Qt::Unchecked);
    }
}

// Shows the stored settings of an existing project; its layers, tags, licenses and disabled
// actions were already handed over in createEditors().
void ProjectWidget::showProject(const Project &project)
{
    // The level has to be set before the kinds, because chooseKind() passes the current level to
    // toggleKind(), and that decides which kinds may stand together. Normal needs no call since
    // the box starts there.
    const FeatureLevel initial = ProjectPage::initialFeatureLevel(project);
    if (initial != FeatureLevel::Normal)
        m_ui.NormalAdvancedExpert->setCurrentIndex(int(initial));
    setTileKinds(project.settings().projectType);
    showImageTypes(project.settings().dataType);
    m_ui.NameEdit->setText(project.settings().name);
    m_ui.DirectoryEdit->setText(project.settings().path);
    m_ui.NameEdit->setEnabled(!m_remote);
    m_ui.DirectoryEdit->setEnabled(!m_remote);
    if (m_remote)
        m_ui.DirectoryBrowser->setEnabled(false);
}

// Adds the connections that would be wasted or premature during the first fill. Changes of name,
// folder or image type lead to a new verdict; changes of kind or level lead to a new look at the
// action list.
void ProjectWidget::followControls()
{
    const auto followTiles = [this] {
        m_selectedProjectTypes = tileKinds();
        updateActionAvailability();
    };
    m_kindsChanged.connect(followTiles);
    // Qt calls slots in the order they were connected, so applyFeatureLevel(), connected earlier,
    // has settled m_kinds by the time followTiles reads it.
    connect(m_ui.NormalAdvancedExpert, qOverload<int>(&QComboBox::currentIndexChanged), this,
            followTiles);
    connect(m_ui.DirectoryBrowser, &QToolButton::clicked, this, [this] {
        const QString folder = QtHelpers::getExistingDirectory(
            this, QStringLiteral("projectLocation"),
            QStringLiteral("Select an empty directory for the project"));
        // The folder comes back empty when the user cancels, and the path already entered is then
        // kept. Setting a new path triggers the check through textChanged.
        if (!folder.isEmpty())
            m_ui.DirectoryEdit->setText(folder);
    });
    connect(m_ui.DirectoryEdit, &QLineEdit::textChanged, this, [this] { checkAcceptable(); });
    connect(m_ui.NameEdit, &QLineEdit::textChanged, this, [this] { checkAcceptable(); });
    connect(m_ui.CompatibleDataPicker, &QListWidget::itemChanged, this,
            [this] { checkAcceptable(); });
    connect(m_ui.ShowDocumentation, &QPushButton::clicked, this, [this] {
        UI::openLink(
            QUrl::fromLocalFile(UI::getDocumentationDir() + QStringLiteral("/project-wizard.html")),
            this);
    });
}

// Restricts the page for remote projects and for read-only use; both can apply. The layer, tag and
// image type widgets received their read-only state when they were created or filled.
void ProjectWidget::showRemoteAndReadOnly(const Project *project, const std::string &serverVersion,
                                          bool readOnly)
{
    m_ui.ServerVersionLabel->setVisible(m_remote);
    m_ui.ServerVersion->setVisible(m_remote);
    m_ui.ServerVersion->setText(QString::fromStdString(serverVersion));
    if (m_remote) {
        // A new remote project has no folder to choose. An existing one keeps its path visible,
        // though showProject() has disabled the field.
        if (!project) {
            m_ui.DirectoryEdit->hide();
            m_ui.DirectoryLabel->hide();
            m_ui.DirectoryBrowser->hide();
        }
        m_ui.DirectoryBrowser->setEnabled(false);
        // The casts give both entries the same type, which the braced list needs before the loop
        // can run over it.
        for (QWidget *widget : {static_cast<QWidget *>(m_ui.CompatibleDataPicker),
                                static_cast<QWidget *>(m_ui.DataLicensesDefiner)}) {
            widget->setEnabled(false);
            widget->setToolTip(QStringLiteral("Not supported yet."));
        }
    }
    if (readOnly) {
        // Read-only rather than disabled, so the text can still be selected and copied.
        m_ui.NameEdit->setReadOnly(true);
        m_ui.DirectoryEdit->setReadOnly(true);
        m_ui.DirectoryBrowser->setEnabled(false);
        m_ui.NormalAdvancedExpert->setEnabled(false);
        for (CheckableImage *tile : {m_segmentationTile, m_geometricTile, m_classificationTile})
            tile->setReadOnly(true);
    }
}

ProjectWidget::~ProjectWidget() = default;

// The one place that ties each tile to its kind. The order also fixes the sequence in which
// setTileKinds() turns the kinds.
std::array<std::pair<CheckableImage *, ProjectType>, 3> ProjectWidget::tiles() const
{
    return {{{m_segmentationTile, ProjectType::PixelwiseSegmentation},
             {m_geometricTile, ProjectType::GeometricAnnotations},
             {m_classificationTile, ProjectType::ImagewiseClassification}}};
}

// Reads m_kinds and not the tiles, which merely display it.
Flags<ProjectType> ProjectWidget::tileKinds() const
{
    return m_kinds;
}

// Turns only the kinds that differ and reads m_kinds afresh each time, since one chooseKind() call
// may change other kinds too. toggleKind() has the last word, so the result can differ from
// `kinds` when the level does not allow the combination.
void ProjectWidget::setTileKinds(Flags<ProjectType> kinds)
{
    // Kind by kind, as if the tiles were turned in their order.
    for (const auto &[tile, kind] : tiles())
        if (m_kinds.testFlag(kind) != kinds.testFlag(kind))
            chooseKind(kind, kinds.testFlag(kind));
}

// Recovered from the shown text, so the entries must remain texts that featureLevelFromText()
// understands.
FeatureLevel ProjectWidget::level() const
{
    return ProjectPage::featureLevelFromText(m_ui.NormalAdvancedExpert->currentText());
}

bool ProjectWidget::isLocal() const
{
    return m_project ? m_project->type() != Project::Type::Remote : !m_remote;
}

// Brings kinds, visible rows and layer panels in line with the chosen level. The kinds are settled
// first because the visibility depends on the Classification tile.
void ProjectWidget::applyFeatureLevel()
{
    const FeatureLevel current = level();
    if (current == FeatureLevel::Normal) {
        // Normal works with a single kind. With none chosen it falls back to segmentation;
        // otherwise singleKind() reduces the set, and the signal makes the tiles follow.
        if (m_kinds.toInt() == 0) {
            chooseKind(ProjectType::PixelwiseSegmentation, true);
        } else {
            m_kinds = ProjectPage::singleKind(m_kinds);
            m_kindsChanged();
        }
        // Needed for the branch that assigns m_kinds directly; chooseKind() has already refilled
        // the chooser itself.
        updateLayerKindChooser();
    }
    const ProjectPage::Visibility shown
        = ProjectPage::visibility(current, m_classificationTile->isChecked(), m_remote);
    m_ui.LabelDataTags->setVisible(shown.tags);
    m_tagsEditor->setVisible(shown.tags);
    m_ui.LabelImageType->setVisible(shown.imageTypes);
    m_ui.CompatibleDataPicker->setVisible(shown.imageTypes);
    m_ui.DataLicensesLabel->setVisible(shown.licenses);
    m_ui.DataLicensesDefiner->setVisible(shown.licenses);
    m_ui.EnabledActionsLabel->setVisible(shown.enabledActions);
    m_ui.EnabledActionsGroup->setVisible(shown.enabledActions);
    // Besides showing the layers panel, this decides whether the editors export all their layers
    // or just the current one, so it affects the saved result.
    m_pixelwiseEditor->setAllowMultipleLayer(shown.multipleLayers);
    m_geometricEditor->setAllowMultipleLayer(shown.multipleLayers);
}

// Path for turning a single kind, used by the tiles and by code. The requested flag is set first,
// then toggleKind() may correct the whole set for the current level.
void ProjectWidget::chooseKind(ProjectType kind, bool on)
{
    m_kinds.setFlag(kind, on);
    m_kinds = ProjectPage::toggleKind(level(), m_kinds, kind, on);
    // Sent even if the level refused the request, because the tile the user clicked may now differ
    // from m_kinds and has to be shown again.
    m_kindsChanged();
    updateLayerKindChooser();
    // Read after the signal, when the tile has followed m_kinds. At Normal the tags appear only
    // with Classification chosen; at the other levels they show whatever the kinds are.
    const bool tags = m_classificationTile->isChecked() || level() != FeatureLevel::Normal;
    m_ui.LabelDataTags->setVisible(tags);
    m_tagsEditor->setVisible(tags);
}

void ProjectWidget::updateLayerKindChooser()
{
    QComboBox *chooser = m_ui.CurrentDataType;
    // clear() and addItems() both move the box's index. Going through the binding keeps these
    // passing states from being taken for a choice by the user and overwriting m_layerKind.
    m_layerKindBinding->reshape([this, chooser] {
        chooser->clear();
        chooser->addItems(ProjectPage::layerKindChoices(m_kinds));
    });
    // A kind no longer offered gives way to the first one offered.
    m_layerKind = chooser->currentText();
    // With one kind or none there is nothing to choose between, so the row is hidden.
    m_ui.CurrentDataTypeRow->setVisible(chooser->count() == 2);
    // m_layerKind was assigned directly, which bypasses the binding's setter, so the page has to
    // be switched here.
    showLayerPage();
}

// The texts must match those from layerKindChoices(). Any other text, including the empty one of a
// box without entries, leads to the blank page 0.
void ProjectWidget::showLayerPage()
{
    const QString text = m_ui.CurrentDataType->currentText();
    int page = 0;
    if (text == QLatin1String("Segmentation"))
        page = 1;
    else if (text == QLatin1String("Geometric Annotations"))
        page = 2;
    m_ui.DataTypeStack->setCurrentIndex(page);
}

// Adds one row per action. The enabled flag carries meaning later: a disabled row is either
// Pointer or a tool that does not fit the project, and its check mark is then not the user's
// choice.
void ProjectWidget::fillActions(const QStringList &disabled)
{
    QListWidget *list = m_ui.listConfigureEnabledActions;
    const auto actions = AnnotationActionHelpers::instantiateActions(false);
    for (const auto &action : actions) {
        auto *item = new QListWidgetItem(action->text(), list);
        if (action->text() == QLatin1String(kPointer)) {
            item->setFlags(Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
            continue;
        }
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // Nothing is stored under Qt::UserRole for such a row, which is how currentState() can
        // tell that the user had no say and falls back on the project's own list.
        if (m_project
            && !action->isProjectCompatible(m_project->settings().projectType,
                                            m_project->type() != Project::Type::Remote)) {
            item->setFlags(Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            continue;
        }
        item->setCheckState(disabled.contains(action->text()) ? Qt::Unchecked : Qt::Checked);
    }
}

// Disables the tools that do not fit the chosen kinds and brings back those that fit again. For
// example, a checked tool is stored as 2 (Qt::Checked), unchecked and disabled; when its kind
// returns, the 2 is read back and the tool is checked again.
void ProjectWidget::updateActionAvailability()
{
    const auto actions = AnnotationActionHelpers::instantiateActions(false);
    QListWidget *list = m_ui.listConfigureEnabledActions;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        // Pointer's row is always disabled, so without this test it would look like a tool coming
        // back and be unlocked, or be unchecked as unfit.
        if (item->text() == QLatin1String(kPointer))
            continue;
        const auto found = std::find_if(actions.begin(), actions.end(), [&](const auto &action) {
            return action->text() == item->text();
        });
        const bool compatible = found != actions.end()
                                && (*found)->isProjectCompatible(m_selectedProjectTypes, isLocal());
        const bool enabled = item->flags().testFlag(Qt::ItemIsEnabled);
        if (!compatible) {
            // Stored only on the change from enabled to disabled. On a second pass the row is
            // already unchecked by force, and saving that would lose the user's choice.
            if (enabled)
                item->setData(Qt::UserRole, int(item->checkState()));
            item->setCheckState(Qt::Unchecked);
            item->setFlags(Qt::ItemIsUserCheckable);
        } else if (!enabled) {
            // Reached only by rows that had been disabled. A fitting row that is already enabled
            // is left alone, so the user's current check mark stands.
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            const QVariant remembered = item->data(Qt::UserRole);
            item->setCheckState(remembered.isValid() ? Qt::CheckState(remembered.toInt())
                                                     : Qt::Checked);
        }
    }
}

void ProjectWidget::updateLicenseSummary()
{
    m_ui.DataLicensesDefiner->setText(
        ProjectPage::licenseSummary(m_licenseEditor->currentState().size()));
}

// Lends the page's license editor to a modal dialog, so accepted edits are already in the editor
// that currentState() reads.
void ProjectWidget::editLicenses()
{
    // The dialog edits the live editor, so this copy is what puts the old licenses back when the
    // dialog is not accepted.
    const auto before = m_licenseEditor->currentState();
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Dataset licenses"));
    dialog.resize(420, 320);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("<b>Dataset licenses:</b>"), &dialog));
    // Adding the editor to the layout makes the dialog its parent.
    layout->addWidget(m_licenseEditor);
    m_licenseEditor->show();
    auto [ok, cancel] = UI::addOkCancelControls(&dialog);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    if (dialog.exec() == QDialog::Accepted)
        updateLicenseSummary();
    else
        m_licenseEditor->setCurrentState(before);
    m_licenseEditor->hide();
    layout->removeWidget(m_licenseEditor);
    // Must happen before the function returns: the dialog lives on the stack and would delete the
    // editor with its other children, leaving m_licenseEditor dangling.
    m_licenseEditor->setParent(this);
}

// Gathers the inputs, lets checkAcceptance() judge them, then marks the fields and reports the
// verdict. A read-only page returns at once, with no marks and no signal.
void ProjectWidget::checkAcceptable() const
{
    if (m_readOnly)
        return;
    ProjectPage::AcceptanceInput input;
    input.name = m_ui.NameEdit->text();
    input.folder = m_ui.DirectoryEdit->text();
    input.remote = m_remote;
    input.level = level();
    input.anyImageTypeChecked = false;
    for (int i = 0; i < m_ui.CompatibleDataPicker->count(); ++i)
        input.anyImageTypeChecked
            |= m_ui.CompatibleDataPicker->item(i)->checkState() == Qt::Checked;
    input.usedProjectNames = m_usedProjectNames;
    // Only a local project passes on its present folder; for new and remote projects the field
    // keeps its default.
    if (m_project && m_project->type() != Project::Type::Remote)
        input.projectFolder = m_project->settings().path;
    const ProjectPage::Acceptance verdict = ProjectPage::checkAcceptance(input);

    const QString error = QStringLiteral("border-color: ") + UI::resolveStyleSheetVariable("red");
    // An empty style sheet removes the red border of an earlier error. A tool tip is replaced only
    // if the verdict brings one, so otherwise the existing text stays.
    const auto mark = [&](QWidget *widget, const ProjectPage::FieldMark &field) {
        widget->setStyleSheet(field.error ? error : QString());
        if (field.toolTip)
            widget->setToolTip(*field.toolTip);
    };
    mark(m_ui.NameEdit, verdict.name);
    // The verdict may say nothing about the folder, and the field's look is then left as it is.
    if (verdict.folder)
        mark(m_ui.DirectoryEdit, *verdict.folder);
    mark(m_ui.CompatibleDataPicker, verdict.imageTypes);
    if (!acceptableChanged.blocked())
        acceptableChanged.emitSignal(verdict.acceptable);
}

// Collects the page's values and lets buildResult() assemble the result. It changes no widget, so
// it can be called repeatedly.
SettingsDialogResult ProjectWidget::currentState() const
{
    ProjectPage::PageValues page;
    page.level = level();
    page.name = m_ui.NameEdit->text();
    page.folder = m_ui.DirectoryEdit->text();
    page.remote = m_remote;
    if (m_project)
        page.projectAddress = m_project->settings().path;
    page.kinds = tileKinds();
    page.checkedImageTypes = Flags<ProjectDataType>::fromInt(0);
    for (int i = 0; i < m_ui.CompatibleDataPicker->count(); ++i) {
        const QListWidgetItem *item = m_ui.CompatibleDataPicker->item(i);
        if (item->checkState() == Qt::Checked)
            page.checkedImageTypes.setFlag(ProjectDataType(item->data(Qt::UserRole).toInt()));
    }
    // Holds the text of each row, so that names the project has switched off but that have no row
    // here can be recognized further down and kept.
    QStringList listed;
    for (int i = 0; i < m_ui.listConfigureEnabledActions->count(); ++i) {
        const QListWidgetItem *item = m_ui.listConfigureEnabledActions->item(i);
        listed << item->text();
        // A tool the project's kinds rule out is not switched off by the user: it keeps the
        // choice made while it was available, else the project's.
        if (!item->flags().testFlag(Qt::ItemIsEnabled)) {
            // For a disabled row the visible check mark is forced, so the stored one counts: a
            // tool that was checked before its kind was turned off holds 2 and is not reported as
            // off. With nothing stored, the project's list decides, and for a new project the tool
            // counts as on.
            const QVariant remembered = item->data(Qt::UserRole);
            const bool off = remembered.isValid()
                                 ? Qt::CheckState(remembered.toInt()) != Qt::Checked
                                 : m_project
                                       && m_project->settings()
                                              .disabledActions.split(QLatin1Char(';'))
                                              .contains(item->text());
            // Pointer's row is disabled as well and reaches this point, so it is excluded by name
            // even if the project's list contains it.
            if (off && item->text() != QLatin1String(kPointer))
                page.uncheckedActions << item->text();
            continue;
        }
        if (item->checkState() != Qt::Checked)
            page.uncheckedActions << item->text();
    }
    // Tools this build does not offer stay switched off as the project has them.
    if (m_project)
        for (const QString &name :
             m_project->settings().disabledActions.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!listed.contains(name) && !page.uncheckedActions.contains(name))
                page.uncheckedActions << name;
    // The editors are passed as functions, so buildResult() decides which of them to query. They
    // capture `this` and must not outlive the page.
    ProjectPage::EditorSources editors;
    editors.tagTypes = [this] { return m_tagsEditor->tagTypes(); };
    editors.licenses = [this] { return m_licenseEditor->currentState(); };
    // pixelwiseTypes() throws std::runtime_error on duplicate label values, and nothing in this
    // function catches it.
    editors.pixelwiseLayers = [this] { return m_pixelwiseEditor->pixelwiseTypes(); };
    editors.pixelwiseMappings = [this] { return m_pixelwiseEditor->labelMappings(); };
    editors.annotationLayers = [this] { return m_geometricEditor->geometricAnnotationTypes(); };
    editors.annotationMappings = [this] { return m_geometricEditor->labelMappings(); };
    return ProjectPage::buildResult(page, editors);
}

}  // namespace Quarvex
