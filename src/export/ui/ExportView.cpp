/*
 * Builds the export page and keeps its widgets in step with an ExportPageLogic, which holds the
 * chosen options. Most controls are bound to an option: a user's change goes into the logic, whose
 * change signal runs showState, and that emits m_stateShown for the bindings to show the current
 * values. List entries, visibility and enabled states are not plain option values, so the show
 * functions derive them from the same logic. The run button hands the options to an ExportJob, and
 * the page counts as busy while that job or the copy panel works. The widgets must exist before
 * showState first runs, so the constructor calls it last.
 */
#include "export/ui/ExportView.h"

#include "common/BackgroundRun.h"
#include "common/PythonSetUp.h"
#include "common/Utils.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "export/ui/LabelEncodingWidgets.h"
#include "export/ui/ProjectCopyPanel.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "views/database/ui/FilterWidgets.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

namespace Quarvex::Export {

namespace {

using Splitting = ExportOptions::SplittingOptions;

QLabel *heading(const QString &text, int points)
{
    auto *label = new QLabel(text);
    // The application's style sheet sets label fonts; a sheet of its own wins over it.
    label->setStyleSheet(QStringLiteral("font-size: %1pt;").arg(points));
    return label;
}

// A null entry in `widgets` becomes a stretch, so callers place flexible space by position. A
// negative spacing keeps the layout's default. The returned layout has no parent yet: the caller
// must add it to another layout or set it on a widget, which then takes charge of the widgets in
// it.
QHBoxLayout *row(std::initializer_list<QWidget *> widgets, int spacing = -1)
{
    auto *layout = new QHBoxLayout;
    if (spacing >= 0)
        layout->setSpacing(spacing);
    for (QWidget *widget : widgets) {
        if (widget)
            layout->addWidget(widget);
        else
            layout->addStretch();
    }
    return layout;
}

QSpinBox *spinBox(const QString &name, int minimum, int maximum, int value,
                  const QString &suffix = {})
{
    auto *box = new QSpinBox;
    box->setObjectName(name);
    // The range must come before the value, because a spin box clamps what it is given: with the
    // default range of 0 to 99, the 128 used for the target size would end up as 99.
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

QDoubleSpinBox *spacingBox(const QString &name)
{
    auto *box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setRange(0.0, 99.99);
    // The box rounds to these decimals, so a spacing of 0.976 is shown as 0.98.
    box->setDecimals(2);
    box->setSingleStep(0.1);
    box->setValue(1.0);
    box->setSuffix(QStringLiteral(" mm"));
    return box;
}

QLabel *axisLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

/// A check box named `name` appended to `layout`.
QCheckBox *addCheck(QVBoxLayout *layout, const QString &text, const char *name)
{
    auto *check = new QCheckBox(text);
    check->setObjectName(QString::fromLatin1(name));
    layout->addWidget(check);
    return check;
}

/// `widget` on a line of its own, indented under the entry above it.
void addIndented(QVBoxLayout *layout, QWidget *widget)
{
    auto *line = new QHBoxLayout;
    line->addSpacing(40);
    line->addWidget(widget);
    layout->addLayout(line);
}

/// A caption in column 0 of `row` and `field` beside it.
void addGridRow(QGridLayout *grid, int row, const QString &caption, QWidget *field)
{
    grid->addWidget(new QLabel(caption), row, 0);
    grid->addWidget(field, row, 1);
}

/// A widget without margins laid out by a new grid, for a page of a mode switch.
QGridLayout *gridPage(QWidget *&page, const char *name)
{
    // `page` is an output: the caller's member receives the new widget, and the returned grid is
    // already installed on it. The page itself gets a parent only when the caller adds it to a
    // layout.
    page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    return grid;
}

}  // namespace

/// Message boxes over the page.
class ExportView::Prompts final : public ExportPagePrompts
{
public:
    explicit Prompts(QWidget *page)
        : m_page(page)
    {
    }
    bool askYesNo(const QString &title, const QString &text) override
    {
        // Closing the box with Escape counts as No, since only an explicit Yes gives true.
        return QMessageBox::question(m_page, title, text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }
    void showInfo(const QString &title, const QString &text) override
    {
        UI::showInfo(title, text, m_page);
    }
    void showError(const QString &title, const QString &text) override
    {
        UI::showError(title, text, m_page);
    }

private:
    // Parent of the boxes, not owned. The page owns this object through m_prompts, so the pointer
    // stays valid as long as the object lives.
    QWidget *m_page;
};

ExportView::ExportView(Project &project, ProjectSortFilter &sortFilter, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(sortFilter)
    , m_logic(std::make_unique<ExportPageLogic>(project, sortFilter))
    , m_job(std::make_unique<ExportJob>(project, sortFilter))
    , m_prompts(std::make_unique<Prompts>(this))
{
    setObjectName(QStringLiteral("Export"));
    auto *layout = new QHBoxLayout(this);
    // A stretch of 0 against 2 for the right side gives extra width to the options, while the
    // summary keeps the minimum width that showSummary works out.
    layout->addWidget(buildSummaryColumn(), 0);

    auto *right = new QVBoxLayout;
    right->addWidget(heading(tr("Export options"), 18));
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ScrollArea"));
    scroll->setWidgetResizable(true);
    // Rows wider than the viewport cannot be reached by scrolling sideways, so new option rows
    // must stay narrow or wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buildOptions());
    right->addWidget(scroll);
    m_run = new QPushButton(tr("Export"));
    m_run->setObjectName(QStringLiteral("pushButtonRunExport"));
    m_run->setStyleSheet(QStringLiteral("font-size: 12pt;"));
    connect(m_run, &QPushButton::clicked, this, [this] { runExport(); });
    right->addWidget(m_run);
    layout->addLayout(right, 2);

    // Connected after the build functions have run, because showState uses widgets they create,
    // such as m_encoding, m_selection and m_splitMode, without checking for null.
    m_logic->signalChanged.connect(this, [this] { showState(); });
    m_logic->signalLayersChanged.connect(this, [this] { m_encoding->resetWidgets(); });
    // Whether the license line shows depends on the project and not on the options, so it follows
    // the project's own signal instead of showState. The first state is set in buildLicenseLine.
    project.datasetLicenseSystem().signalLicensesChanged.connect(this, [this] {
        m_licenseLine->setVisible(m_project.datasetLicenseSystem().hasLicenses());
    });
    // Fills the page once by hand; from here on the logic's change signal does it.
    showState();
}

// Defined in this file, where Prompts is a complete type: deleting an object through a unique_ptr
// needs its full definition.
ExportView::~ExportView() = default;

// Makes a field out of one accessor that returns a reference into the options. The same generic
// lambda is used for reading, on choices(), and for writing, on the options that edit() passes in,
// which is why accessors take and return `auto &`. Value is the type behind that reference, and
// the reading lambda returns a copy, so a field never holds a reference into the logic. `access`
// is captured by value because the field is used long after this call.
template <class Access> auto ExportView::choice(Access access)
{
    using Value = std::decay_t<decltype(access(std::declval<ExportOptions &>()))>;
    return UI::Field<Value>{m_stateShown, [this, access] { return access(m_logic->choices()); },
                            [this, access](const Value &value) {
                                m_logic->edit([&](ExportOptions &o) { access(o) = value; });
                            }};
}

// Control is a template parameter because check boxes, radio buttons and checkable group boxes all
// come through here.
template <class Control, class Access> void ExportView::bindCheck(Control *control, Access access)
{
    UI::bind(control, choice(access));
}

// For a switch that has no bool member of its own: `get` derives its state from the options and
// `set` writes it back. With an empty `set` the control only displays, which suits the second
// radio button of a pair when the first one does the writing.
template <class Control, class Get, class Set>
void ExportView::bindCheck(Control *control, Get get, Set set)
{
    UI::bind(control, UI::Field<bool>{m_stateShown, [this, get] { return get(m_logic->choices()); },
                                      [this, set](bool on) {
                                          m_logic->edit([&](ExportOptions &o) { set(o, on); });
                                      }});
}

template <class Box, class Access> void ExportView::bindSpin(Box *box, Access access)
{
    UI::bind(box, choice(access));
}

template <class Access> void ExportView::bindText(QLineEdit *edit, Access access)
{
    // Only what the user types is an edit.
    UI::bind(
        edit, choice(access), &QLineEdit::textEdited,
        [](QLineEdit *e, const QString &text) {
            // QLineEdit::setText moves the cursor to the end. Without this check, a keystroke in
            // the middle of the text would throw the cursor there as soon as the edit came back
            // from the logic.
            if (e->text() != text)
                e->setText(text);
        },
        [](QLineEdit *e) { return e->text(); });
}

template <class Access> void ExportView::bindFilter(TagFilterDropDown *filter, Access access)
{
    UI::bind(
        filter, choice(access), &TagFilterDropDown::filtersChanged,
        [this](TagFilterDropDown *f, const TagFilterState &state) {
            if (f->state() != state)
                f->setState(state);
            // Runs even when the state is unchanged, so that a filter which already agrees with
            // the option still gets its border.
            applyBorder(f);
        },
        [](TagFilterDropDown *f) { return f->state(); });
}

// Binds by the text of the entry and not by its index, because the lists are refilled while the
// page is in use and an index could then mean another choice. A text that is not in the list makes
// findText return -1, which leaves the combo box without a current entry.
template <class Get, class Set>
UI::SettingBinding *ExportView::bindEntry(QComboBox *combo, Get get, Set set)
{
    return UI::bind(
        combo, UI::Field<QString>{m_stateShown, std::move(get), std::move(set)},
        &QComboBox::currentTextChanged,
        [](QComboBox *c, const QString &text) { c->setCurrentIndex(c->findText(text)); },
        [](QComboBox *c) { return c->currentText(); });
}

QWidget *ExportView::buildSummaryColumn()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("ProjectSummary_widget"));
    auto *layout = new QVBoxLayout(column);
    QLabel *title = heading(tr("Project summary"), 18);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(title);
    // Starts without rows; showSummary sets their number and creates the cells on demand.
    m_summary = new QTableWidget(0, 2);
    m_summary->setObjectName(QStringLiteral("projectSummaryWidget"));
    m_summary->setSelectionMode(QAbstractItemView::NoSelection);
    m_summary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_summary->horizontalHeader()->hide();
    m_summary->verticalHeader()->hide();
    m_summary->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_summary->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_summary, 1);
    layout->addWidget(heading(tr("Copy project"), 18));
    auto *copyBox = new QGroupBox;
    copyBox->setObjectName(QStringLiteral("copyBox"));
    m_copyPanel = new ProjectCopyPanel(m_project, m_sortFilter);
    // The panel's state is part of isBusy, so the page must be refreshed when it changes, or the
    // run button would stay enabled during a copy and disabled after it.
    connect(m_copyPanel, &ProjectCopyPanel::busyChanged, this, [this] { showState(); });
    (new QVBoxLayout(copyBox))->addWidget(m_copyPanel);
    layout->addWidget(copyBox);
    layout->addStretch();
    return column;
}

// The widgets made here and in the functions it calls mostly start without a parent. They get one
// when their layout is installed on a widget, so none of them is deleted by hand.
QWidget *ExportView::buildOptions()
{
    auto *options = new QWidget;
    options->setObjectName(QStringLiteral("ExportOptions_widget"));
    auto *layout = new QVBoxLayout(options);
    layout->setSpacing(20);

    auto *path = new QLineEdit;
    path->setObjectName(QStringLiteral("lineEditPath"));
    bindText(
        path, [](auto &o) -> auto & { return o.outputFolder; });
    auto *browse = new QToolButton;
    browse->setObjectName(QStringLiteral("toolButtonBrowseOutputPath"));
    browse->setText(QStringLiteral("..."));
    // Changes the option and not the line edit: bindText listens to textEdited, which setText does
    // not emit, so a folder put into the edit by code would never reach the options.
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString folder = QtHelpers::getExistingDirectory(this, QStringLiteral("exportPath"),
                                                               tr("Export Database"), QString());
        // A cancelled dialog gives an empty string, which must not wipe the folder chosen before.
        if (!folder.isEmpty())
            m_logic->edit([&](ExportOptions &o) { o.outputFolder = folder; });
    });
    auto *reset = new QPushButton(tr("Reset Options"));
    reset->setObjectName(QStringLiteral("pushButtonResetOptions"));
    connect(reset, &QPushButton::clicked, this, [this] { m_logic->resetOptions(); });
    auto *load = new QPushButton(tr("Load options"));
    load->setObjectName(QStringLiteral("pushButtonLoadOptions"));
    connect(load, &QPushButton::clicked, this, [this] { loadOptionsFromFile(); });
    layout->addLayout(
        row({new QLabel(tr("Output folder")), path, browse, nullptr, reset, load}, 4));

    layout->addWidget(buildSelection());
    layout->addWidget(buildFormat());

    auto *encodingBox = new QGroupBox(tr("Label Encoding"));
    encodingBox->setObjectName(QStringLiteral("groupBoxLabelEncoding"));
    auto *encodingLayout = new QVBoxLayout(encodingBox);
    encodingLayout->setSpacing(0);
    m_encoding = new MasterLabelEncodingWidget(m_project);
    // The whole encoding page is bound as one value: an edit hands over the complete Encodings,
    // and a refresh sets all of it again.
    UI::bind(
        m_encoding, choice([](auto &o) -> auto & { return o.labelEncoding; }),
        &MasterLabelEncodingWidget::edited,
        [](MasterLabelEncodingWidget *page, const Encodings &state) { page->setState(state); },
        [](MasterLabelEncodingWidget *page) { return page->state(); });
    encodingLayout->addWidget(m_encoding);
    layout->addWidget(encodingBox);

    layout->addWidget(buildSplitting());
    layout->addWidget(buildScript());
    layout->addWidget(buildResampling());
    layout->addWidget(buildOrientation());
    layout->addStretch();
    return options;
}

QWidget *ExportView::buildSelection()
{
    auto *box = new QGroupBox(tr("Selection"));
    box->setObjectName(QStringLiteral("groupBoxSelection"));
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(9);
    m_selection = new QComboBox;
    m_selection->setObjectName(QStringLiteral("comboBoxSelection"));
    // The binding is kept because showSelectionAndFormat changes the entries of the list through
    // it.
    m_selectionBinding = bindEntry(
        m_selection, [this] { return m_logic->selectionText(); },
        [this](const QString &text) { m_logic->setSelectionText(text); });
    m_datasetFilter = tagFilter(box);
    bindFilter(
        m_datasetFilter, [](auto &o) -> auto & { return o.filtering.customDataFilter; });
    layout->addLayout(
        row({new QLabel(tr("Datasets to export")), m_selection, m_datasetFilter, nullptr}));

    layout->addWidget(buildLicenseLine());

    m_onlyLabelled = new QCheckBox(tr("Export only labelled datasets"));
    m_onlyLabelled->setObjectName(QStringLiteral("OnlyLabelledDatasets"));
    bindCheck(
        m_onlyLabelled, [](auto &o) -> auto & { return o.filtering.exportOnlyLabeled; });
    layout->addWidget(m_onlyLabelled);
    m_onlyLabelledFrames = new QCheckBox(tr("Export only labelled images of multi-image datasets"));
    m_onlyLabelledFrames->setObjectName(QStringLiteral("OnlyLabelledFramesOfMultiFrame"));
    bindCheck(
        m_onlyLabelledFrames,
        [](auto &o) -> auto & { return o.filtering.exportOnlyLabeledFrames; });
    addIndented(layout, m_onlyLabelledFrames);
    auto *both = new QRadioButton(tr("Export labels and images"));
    both->setObjectName(QStringLiteral("radioButtonLabelmapAndImage"));
    auto *labelsOnly = new QRadioButton(tr("Export labels only"));
    labelsOnly->setObjectName(QStringLiteral("radioButtonLabelmapOnly"));
    m_labelsAndImages = both;
    m_labelsOnly = labelsOnly;
    bindCheck(
        m_labelsOnly, [](auto &o) -> auto & { return o.exportLabelmapOnly; });
    // One bool stands behind both buttons, and only m_labelsOnly writes it. The two exclude each
    // other as siblings in the same box, so a click on this button unchecks m_labelsOnly, and that
    // change stores false. If this setter wrote as well, a single click would edit the options
    // twice.
    bindCheck(
        m_labelsAndImages, [](auto &o) { return !o.exportLabelmapOnly; }, [](auto &, bool) {});
    addIndented(layout, both);
    addIndented(layout, labelsOnly);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("labelNbData"));
    layout->addWidget(m_count);
    return box;
}

QWidget *ExportView::buildLicenseLine()
{
    // A widget around the row lets the caption and the filter be shown or hidden together.
    m_licenseLine = new QWidget;
    m_licenseLine->setObjectName(QStringLiteral("LicenseLine"));
    m_licenseFilter = new DatasetLicenseFilter(m_project.datasetLicenseSystem());
    UI::bind(
        m_licenseFilter, choice([](auto &o) -> auto & { return o.filtering.licenseFilter; }),
        &DatasetLicenseFilter::filterChanged,
        [](DatasetLicenseFilter *filter, const DatasetLicenseFilterState &state) {
            if (filter->state().selectedLicenses != state.selectedLicenses)
                filter->setState(state);
        },
        [](DatasetLicenseFilter *filter) { return filter->state(); });
    auto *licenseLayout
        = row({new QLabel(tr("Only datasets with license")), m_licenseFilter, nullptr});
    // A layout set on a nested widget brings margins of its own; without them the row lines up
    // with the others in the box.
    licenseLayout->setContentsMargins(0, 0, 0, 0);
    m_licenseLine->setLayout(licenseLayout);
    m_licenseLine->setVisible(m_project.datasetLicenseSystem().hasLicenses());
    return m_licenseLine;
}

QWidget *ExportView::buildFormat()
{
    auto *box = new QGroupBox(tr("Image Format and Data"));
    box->setObjectName(QStringLiteral("groupBoxFormat"));
    auto *layout = new QVBoxLayout(box);
    m_format = new QComboBox;
    m_format->setObjectName(QStringLiteral("comboBoxFormat"));
    // Bound by index, unlike the selection and splitting lists, which go by text. The binding is
    // kept so that the entries can be refilled later.
    m_formatBinding = UI::bind(
        m_format,
        UI::Field<int>{m_stateShown, [this] { return m_logic->formatIndex(); },
                       [this](int index) { m_logic->setFormatIndex(index); }},
        qOverload<int>(&QComboBox::currentIndexChanged),
        [](QComboBox *combo, int index) {
            // Goes to the first entry with the same text as the wanted one: with the entries A, B,
            // A, index 2 ends at index 0. An index outside the list has an empty text, which
            // leaves no current entry unless the list contains an empty one.
            combo->setCurrentIndex(combo->findText(combo->itemText(index)));
        },
        [](QComboBox *combo) { return combo->currentIndex(); });
    layout->addLayout(row({new QLabel(tr("Output file format")), m_format, nullptr}));
    addFormatSwitches(layout);
    addNamingSwitches(layout);
    return box;
}

// The switches kept in members are enabled, disabled or hidden by showSelectionAndFormat,
// following the logic's formatControls. The one for the region of interest is not kept, since
// nothing changes it after it is built. A new switch that depends on the file format needs both a
// member and a line there.
void ExportView::addFormatSwitches(QVBoxLayout *layout)
{
    bindCheck(
        m_shiftScale
        = addCheck(layout, tr("Apply intensity mapping (shift/scale)"), "checkBoxShiftScale"),
        [](auto &o) -> auto & { return o.applyShiftScale; });
    bindCheck(
        m_leftHanded = addCheck(layout, tr("Use original coordinate system (left or right handed)"),
                                "checkBoxNiftiLeftHandedness"),
        [](auto &o) -> auto & { return o.exportLeftHandedNifti; });
    m_leftHanded->setToolTip(tr("Restores the original left-handedness of the image"));
    bindCheck(
        m_originalType
        = addCheck(layout, tr("Use original NIFTI data type"), "checkBoxUseOriginalDataType"),
        [](auto &o) -> auto & { return o.exportOriginalPixelValueNifti; });
    bindCheck(
        m_splitMultiImages = addCheck(layout, tr("Split multi-image datasets in separate files"),
                                      "checkBoxSplitMultiImages"),
        [](auto &o) -> auto & { return o.splitMultiImages; });
    bindCheck(
        addCheck(layout, tr("Export only region of interest"), "checkBoxApplyMask"),
        [](auto &o) -> auto & { return o.exportOnlyROI; });
    bindCheck(
        m_singleFile
        = addCheck(layout, tr("Export images and labels in a single file"), "checkBoxSingleFile"),
        [](auto &o) -> auto & { return o.exportSingleFile; });
}

void ExportView::addNamingSwitches(QVBoxLayout *layout)
{
    auto *keepPatient = new QCheckBox(tr("Preserve patient information"));
    keepPatient->setObjectName(QStringLiteral("checkBoxKeepPatientInfo"));
    bindCheck(
        keepPatient, [](auto &o) -> auto & { return o.preservePatientInformation; });
    // Its visibility is decided in showSelectionAndFormat, not here.
    m_patientWarning = new QLabel;
    m_patientWarning->setObjectName(QStringLiteral("labelKeepPatientInfoWarning"));
    m_patientWarning->setPixmap(QtHelpers::generateMultiSizeIcon("Warning.png").pixmap(32, 32));
    m_patientWarning->setToolTip(
        tr("Exporting DICOM without patient information is not recommended.\nThis will also "
           "remove all UIDs and the exported DICOM files might be invalid.\nThe recommended "
           "approach is to export with patient information and anonymize the files afterwards "
           "with a dedicated tool."));
    layout->addLayout(row({keepPatient, m_patientWarning, nullptr}));
    bindCheck(
        addCheck(layout, tr("Use dataset name as filename"), "checkBoxUseDatasetNameAsFilename"),
        [](auto &o) -> auto & { return o.useDatasetNameAsFilename; });
    QCheckBox *orientation = addCheck(layout, tr("Export with current Y axis orientation"),
                                      "checkBoxkeepOrientationY");
    bindCheck(
        orientation, [](auto &o) -> auto & { return o.keepOrientationY; });
    orientation->setToolTip(tr("For 2D images, determine the direction of the Y axis. This "
                               "setting does not affect 3D images."));
    // Asked once, while the page is built. The hidden check box stays bound, so the option keeps
    // its value in projects without 2D data.
    orientation->setVisible(m_project.allowsData2D());
}

QWidget *ExportView::buildSplitting()
{
    m_splitting = new QGroupBox(tr("Split Training/Validation"));
    m_splitting->setObjectName(QStringLiteral("groupBoxSplitting"));
    // Unchecking a checkable group box disables everything inside it, so the mode, its pages and
    // their fields need no code of their own for that.
    m_splitting->setCheckable(true);
    bindCheck(
        m_splitting, [](auto &o) -> auto & { return o.splitDatasets; });
    auto *layout = new QVBoxLayout(m_splitting);
    m_splitMode = new QComboBox;
    m_splitMode->setObjectName(QStringLiteral("comboBoxSplittingMode"));
    m_splitModeBinding = bindEntry(
        m_splitMode, [this] { return m_logic->splitModeText(); },
        [this](const QString &text) { m_logic->setSplitModeText(text); });
    m_splitCounts = new QLabel;
    m_splitCounts->setObjectName(QStringLiteral("LabelNbTrainingData"));
    layout->addLayout(
        row({new QLabel(tr("Splitting mode")), m_splitMode, m_splitCounts, nullptr}, 18));

    // All three pages stay in the layout, and showSplitting leaves at most one of them visible.
    // Values entered for one mode are therefore still there after a visit to another.
    layout->addWidget(buildSplitRandom());
    layout->addWidget(buildSplitCross());
    layout->addWidget(buildSplitTags());
    return m_splitting;
}

QWidget *ExportView::buildSplitRandom()
{
    QGridLayout *random = gridPage(m_splitRandom, "WidgetSplitRandom");
    QSpinBox *proportion
        = spinBox(QStringLiteral("spinBoxTrainingProportion"), 1, 99, 50, QStringLiteral("%"));
    bindSpin(
        proportion, [](auto &o) -> auto & { return o.splitting.splitProportion; });
    QSpinBox *splits = spinBox(QStringLiteral("spinBoxNbSplits"), 1, 99, 1);
    bindSpin(
        splits, [](auto &o) -> auto & { return o.splitting.splitNumber; });
    QSpinBox *seed = spinBox(QStringLiteral("spinBoxRandomSeed"), 1, 9999, 42);
    bindSpin(
        seed, [](auto &o) -> auto & { return o.splitting.splitRandomSeed; });
    addGridRow(random, 0, tr("Training proportion"), proportion);
    addGridRow(random, 1, tr("Number of splits"), splits);
    addGridRow(random, 2, tr("Random seed"), seed);
    auto *balanceLabel = new QLabel(tr("Balance lists using tags"));
    balanceLabel->setToolTip(tr("Datasets with tags that match the filter will be approximately "
                                "balanced in proportion between training and validation"));
    TagFilterDropDown *balance = tagFilter(m_splitRandom);
    bindFilter(
        balance, [](auto &o) -> auto & { return o.splitting.balanceDataFilter; });
    m_balanceMatching = new QLabel;
    random->addWidget(balanceLabel, 3, 0);
    // The filter spans columns 1 to 4 and its match text sits in column 5, so its width is not
    // forced on the column of spin boxes alone. The empty column 6 takes what is left.
    random->addWidget(balance, 3, 1, 1, 4);
    random->addWidget(m_balanceMatching, 3, 5);
    random->setColumnStretch(6, 1);
    // Kept together so that showSplitting can hide the whole row when the project has no tags.
    m_balanceRow = {balanceLabel, balance, m_balanceMatching};
    return m_splitRandom;
}

QWidget *ExportView::buildSplitCross()
{
    QGridLayout *cross = gridPage(m_splitCross, "WidgetSplitCrossValidation");
    // Two folds are the least that make sense: with a single one, nothing would remain to train on
    // while it is used for validation.
    QSpinBox *folds = spinBox(QStringLiteral("spinBoxCVFolds"), 2, 99, 5);
    bindSpin(
        folds, [](auto &o) -> auto & { return o.splitting.foldsNumber; });
    // Bound to splitRandomSeedCV, separate from the seed of the random mode, so changing one
    // leaves the other alone.
    QSpinBox *seedCV = spinBox(QStringLiteral("spinBoxRandomSeedCV"), 1, 9999, 42);
    bindSpin(
        seedCV, [](auto &o) -> auto & { return o.splitting.splitRandomSeedCV; });
    addGridRow(cross, 0, tr("Number of splits"), folds);
    addGridRow(cross, 1, tr("Random seed"), seedCV);
    cross->setColumnStretch(2, 1);
    return m_splitCross;
}

QWidget *ExportView::buildSplitTags()
{
    QGridLayout *tags = gridPage(m_splitTags, "WidgetSplitTags");
    TagFilterDropDown *training = tagFilter(m_splitTags);
    bindFilter(
        training, [](auto &o) -> auto & { return o.splitting.trainingSetFilter; });
    TagFilterDropDown *validation = tagFilter(m_splitTags);
    bindFilter(
        validation, [](auto &o) -> auto & { return o.splitting.validationSetFilter; });
    m_trainingMatching = new QLabel;
    m_validationMatching = new QLabel;
    // The two filters are independent, so a dataset can match both. The text is fixed, and
    // showSplitting shows it only when the preview reports such an overlap.
    m_splitWarning = new QLabel(tr("(Warning: some datasets are in both training and validation "
                                   "list)"));
    m_splitWarning->setObjectName(QStringLiteral("LabelWarningSplitting"));
    // font() gives a constant reference, so the weight is changed on a copy and set back.
    QFont bold = m_splitWarning->font();
    bold.setBold(true);
    m_splitWarning->setFont(bold);
    addGridRow(tags, 0, tr("Training set"), training);
    tags->addWidget(m_trainingMatching, 0, 2);
    addGridRow(tags, 1, tr("Validation set"), validation);
    tags->addWidget(m_validationMatching, 1, 2);
    tags->addWidget(m_splitWarning, 2, 0, 1, 4);
    tags->setColumnStretch(3, 1);
    return m_splitTags;
}

QWidget *ExportView::buildScript()
{
    m_script = new QGroupBox(tr("Pre-Processing Script"));
    m_script->setObjectName(QStringLiteral("groupBoxScript"));
    m_script->setCheckable(true);
    bindCheck(
        m_script, [](auto &o) -> auto & { return o.runScript; });
    auto *path = new QLineEdit;
    path->setObjectName(QStringLiteral("lineEditScriptPath"));
    bindText(
        path, [](auto &o) -> auto & { return o.scriptPath; });
    auto *browse = new QToolButton;
    browse->setObjectName(QStringLiteral("toolButtonScriptPath"));
    browse->setText(QStringLiteral("..."));
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString file = QtHelpers::getOpenFilename(
            this, QStringLiteral("exportScriptPath"), tr("Select Pre-processing Script"),
            QStringLiteral("Python script (*.py)"), nullptr, QString());
        // Cancelling leaves the script path as it was. As with the output folder, the option is
        // changed and not the line edit.
        if (!file.isEmpty())
            m_logic->edit([&](ExportOptions &o) { o.scriptPath = file; });
    });
    auto *layout = new QHBoxLayout(m_script);
    layout->addWidget(new QLabel(tr("Python script path")));
    layout->addWidget(path, 1);
    layout->addWidget(browse);
    // Start-up may set Python up after the page was built (a page the command line opens).
    const auto follow = [this] { m_script->setVisible(Utils::g_pythonInterpreter != nullptr); };
    // The signal covers only a later set-up, so the present state has to be applied once directly.
    follow();
    Utils::signalPythonSetUp().connect(this, follow);
    return m_script;
}

QWidget *ExportView::buildResampling()
{
    m_resampling = new QGroupBox(tr("Image Resampling"));
    m_resampling->setObjectName(QStringLiteral("groupBoxResampling"));
    m_resampling->setCheckable(true);
    bindCheck(
        m_resampling, [](auto &o) -> auto & { return o.resampling; });
    auto *grid = new QGridLayout(m_resampling);
    auto *bySpacing = new QRadioButton(tr("Target spacing"));
    bySpacing->setObjectName(QStringLiteral("radioButtonResamplingSpacing"));
    auto *bySize = new QRadioButton(tr("Target size"));
    bySize->setObjectName(QStringLiteral("radioButtonResamplingSize"));
    // This button writes the target for both of its states: switched on it stores TargetSpacing,
    // switched off TargetSize. A click on the other button switches this one off and so needs no
    // setter there.
    bindCheck(
        bySpacing, [](auto &o) { return o.resamplingTarget == ExportOptions::TargetSpacing; },
        [](auto &o, bool on) {
            o.resamplingTarget = on ? ExportOptions::TargetSpacing : ExportOptions::TargetSize;
        });
    // Tests for anything but TargetSpacing, the exact opposite of the condition above, so whatever
    // the option holds, one of the two buttons is checked and the other is not.
    bindCheck(
        bySize, [](auto &o) { return o.resamplingTarget != ExportOptions::TargetSpacing; },
        [](auto &, bool) {});
    grid->addWidget(bySpacing, 0, 0);
    grid->addWidget(bySize, 1, 0);
    const bool threeD = m_project.allowsData3D();
    const char *axes[] = {"X", "Y", "Z"};
    // An axis takes two columns, caption then field: X has 1 and 2, Y has 3 and 4, Z has 5 and 6.
    // Column 0 holds the radio buttons, and column 7 takes the remaining width.
    for (int axis = 0; axis < 3; ++axis) {
        const QString axisName = QString::fromLatin1(axes[axis]);
        QDoubleSpinBox *spacing = spacingBox(QStringLiteral("doubleSpinBoxRes") + axisName);
        // `axis` must be captured by value, since the accessor is called long after the loop
        // variable is gone.
        bindSpin(
            spacing, [axis](auto &o) -> auto & { return o.resamplingResolution[axis]; });
        QSpinBox *size = spinBox(QStringLiteral("spinBoxSize") + axisName, 1, 9999, 128,
                                 QStringLiteral(" pix"));
        bindSpin(
            size, [axis](auto &o) -> auto & { return o.resamplingSize[axis]; });
        QLabel *spacingAxis = axisLabel(axisName);
        QLabel *sizeAxis = axisLabel(axisName);
        grid->addWidget(spacingAxis, 0, 1 + 2 * axis);
        grid->addWidget(spacing, 0, 2 + 2 * axis);
        grid->addWidget(sizeAxis, 1, 1 + 2 * axis);
        grid->addWidget(size, 1, 2 + 2 * axis);
        // In projects without 3D data the Z fields are still created and bound, and merely hidden.
        // The stored Z values are kept, and m_spacing and m_size have three entries in either
        // case.
        if (axis == 2 && !threeD)
            for (QWidget *widget :
                 {static_cast<QWidget *>(spacingAxis), static_cast<QWidget *>(spacing),
                  static_cast<QWidget *>(sizeAxis), static_cast<QWidget *>(size)})
                widget->hide();
        m_spacing.push_back(spacing);
        m_size.push_back(size);
    }
    grid->setColumnStretch(7, 1);
    return m_resampling;
}

QWidget *ExportView::buildOrientation()
{
    auto *box = new QGroupBox(tr("Image Orientation"));
    box->setObjectName(QStringLiteral("groupBox_2"));
    auto *layout = new QVBoxLayout(box);
    auto *apply = new QCheckBox(tr("Apply patient orientation matrix"));
    apply->setObjectName(QStringLiteral("checkBoxApplyTransformation"));
    bindCheck(
        apply, [](auto &o) -> auto & { return o.applyTransformation; });
    auto *note = new QLabel(tr("If the data has a rotation, the image will be resampled with the "
                               "correct orientation burnt in."));
    note->setWordWrap(true);
    auto *first = new QHBoxLayout;
    first->addWidget(apply, 1);
    first->addWidget(note, 4);
    layout->addLayout(first);
    // Shared by both combo boxes, so they offer the same modes in the same order.
    const QStringList modes{tr("Zero Padding"), tr("Mirror Padding"), tr("Repeat Border Value")};
    auto *imageCaption = new QLabel(tr("Image Padding Mode"));
    imageCaption->setObjectName(QStringLiteral("labelImagePaddingMode"));
    auto *imagePadding = new QComboBox;
    imagePadding->setObjectName(QStringLiteral("comboBoxImagePaddingMode"));
    imagePadding->addItems(modes);
    UI::bind(imagePadding, choice([](auto &o) -> auto & { return o.resamplingImagePaddingMode; }));
    // Label maps are never baked, so their padding is not offered; the stored value is kept.
    auto *labelsCaption = new QLabel(tr("Label Padding Mode"));
    labelsCaption->setObjectName(QStringLiteral("labelLabelsPaddingMode"));
    auto *labelsPadding = new QComboBox;
    labelsPadding->setObjectName(QStringLiteral("comboBoxLabelsPaddingMode"));
    labelsPadding->addItems(modes);
    UI::bind(labelsPadding,
             choice([](auto &o) -> auto & { return o.resamplingLabelsPaddingMode; }));
    labelsCaption->hide();
    labelsPadding->hide();
    auto *second = new QHBoxLayout;
    second->addWidget(imageCaption);
    second->addWidget(imagePadding, 2);
    second->addWidget(labelsCaption);
    second->addWidget(labelsPadding, 2);
    second->addStretch(6);
    layout->addLayout(second);
    return box;
}

// The tag filters of this page are all made here, so each gets the same tag types and the same
// border handling.
TagFilterDropDown *ExportView::tagFilter(QWidget *parent)
{
    auto *filter
        = new TagFilterDropDown(m_project.tagSystem().tagTypes(), tr("Tags selection"), parent);
    // The border follows the enabled state too (a filter inside an unchecked group).
    filter->installEventFilter(
        new UI::LambdaFilter(filter, [this, filter](QObject *, QEvent *event) {
            if (event->type() == QEvent::EnabledChange)
                applyBorder(filter);
            // False passes the event on to the widget; it is only watched here, not consumed.
            return false;
        }));
    return filter;
}

// A disabled filter gets no style of its own and looks like other disabled controls. An enabled
// one is blue while it filters something and red while it is empty, which points the user to a
// filter still to be filled in.
void ExportView::applyBorder(TagFilterDropDown *filter)
{
    // Static, so both colours are looked up once, on first use, and a later change of the
    // variables does not reach them.
    static const QString blue
        = QStringLiteral("border-color: ") + UI::resolveStyleSheetVariable("blue");
    static const QString red
        = QStringLiteral("border-color: ") + UI::resolveStyleSheetVariable("red");
    if (!filter->isEnabled())
        filter->setStyleSheet(QString());
    else
        filter->setStyleSheet(filter->hasFilter() ? blue : red);
}

namespace {

// The entries of these lists depend on the project and the exported datasets.
void fill(UI::SettingBinding *binding, QComboBox *combo, const QStringList &items)
{
    // Clearing and refilling moves the current index and makes the combo box emit its change
    // signals. The work therefore goes through the binding that listens to them instead of being
    // done behind its back.
    binding->reshape([&] {
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        // An unchanged list is left alone, as showState runs often and clear() would drop the
        // current entry every time.
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
        }
    });
}

}  // namespace

void ExportView::showState()
{
    const ExportPageLogic &logic = *m_logic;
    const ExportOptions &choices = logic.choices();
    // Comes first, so that bound controls have the current values before the code below works with
    // them; showSplitting, for one, reads the splitting mode back from its combo box.
    m_stateShown.emitSignal();
    showSelectionAndFormat();
    m_encoding->tagsPage()->setMatchCounts(logic.preview().tagMatchCounts());
    showSplitting();

    // Spacing and size fields are never enabled together. With resampling on and a target size
    // chosen, `spacing` is false and only the size boxes are enabled; with resampling off, neither
    // kind is.
    const bool spacing
        = choices.resampling && choices.resamplingTarget == ExportOptions::TargetSpacing;
    for (QDoubleSpinBox *box : m_spacing)
        box->setEnabled(spacing);
    for (QSpinBox *box : m_size)
        box->setEnabled(choices.resampling && !spacing);

    // Count and button text come from the preview only while the logic is active, which showEvent
    // and hideEvent control. A hidden page keeps its last texts, and one that was never active
    // shows the placeholder with an X for the number.
    if (logic.isActive()) {
        m_count->setText(logic.preview().exportedCountText());
        m_run->setText(logic.preview().exportButtonText());
    } else if (m_count->text().isEmpty()) {
        m_count->setText(tr("X datasets will be exported"));
    }
    // Both conditions are needed: the options may allow an export while another export or a
    // project copy is still running.
    m_run->setEnabled(logic.exportEnabled() && !isBusy());
    showSummary();
}

void ExportView::showSelectionAndFormat()
{
    const ExportPageLogic &logic = *m_logic;
    const ExportOptions &choices = logic.choices();
    fill(m_selectionBinding, m_selection, logic.selectionItems());
    m_datasetFilter->setVisible(logic.selectionText() == ExportPageLogic::kMatchingDatasets);
    fill(m_formatBinding, m_format, logic.preview().formatItems());
    // An empty license filter gets no colour of its own, whereas applyBorder would turn an empty
    // tag filter red.
    m_licenseFilter->setStyleSheet(choices.filtering.licenseFilter.hasFilter()
                                       ? QStringLiteral("border-color: ")
                                             + UI::resolveStyleSheetVariable("blue")
                                       : QString());

    // Only the controls are disabled. The options behind them keep their values and count again
    // once the box for labelled datasets is checked.
    m_onlyLabelledFrames->setEnabled(choices.filtering.exportOnlyLabeled);
    m_labelsOnly->setEnabled(choices.filtering.exportOnlyLabeled);
    const FormatControls controls = logic.formatControls();
    m_singleFile->setEnabled(controls.singleFileEnabled);
    m_splitMultiImages->setEnabled(controls.splitMultiImagesEnabled);
    m_shiftScale->setEnabled(controls.shiftScaleEnabled);
    m_leftHanded->setVisible(controls.niftiSwitchesVisible);
    m_originalType->setVisible(controls.niftiSwitchesVisible);
    m_patientWarning->setVisible(controls.patientWarningVisible);
}

void ExportView::showSplitting()
{
    const ExportPageLogic &logic = *m_logic;
    fill(m_splitModeBinding, m_splitMode, logic.splitModeItems());
    // The mode is the position in the list that was just filled, so the order of splitModeItems
    // must match the pages: 0 is random, 1 cross-validation, 2 tags. Without a current entry the
    // index is -1, and all three pages are hidden.
    const int mode = m_splitMode->currentIndex();
    m_splitRandom->setVisible(mode == 0);
    m_splitCross->setVisible(mode == 1);
    m_splitTags->setVisible(mode == 2);
    for (QWidget *widget : m_balanceRow)
        widget->setVisible(logic.projectHasTags());
    const SplitPreview &preview = logic.preview().splitPreview();
    // An empty text means there are no new counts, and the label keeps the last ones instead of
    // going blank.
    if (!preview.counts.isEmpty())
        m_splitCounts->setText(preview.counts);
    m_balanceMatching->setText(preview.balanceMatching);
    m_trainingMatching->setText(preview.trainingMatching);
    m_validationMatching->setText(preview.validationMatching);
    m_splitWarning->setVisible(preview.inBothSets);
}

void ExportView::showSummary()
{
    const std::vector<SummaryRow> &rows = m_logic->preview().summary();
    // Shrinking the table deletes the surplus rows with their items, while added rows start
    // without items. That is why a cell below may be null and is created when first needed.
    m_summary->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        for (int column = 0; column < 2; ++column) {
            const QString &text = column == 0 ? rows[i].title : rows[i].value;
            QTableWidgetItem *item = m_summary->item(int(i), column);
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
                // The table takes ownership of the item.
                m_summary->setItem(int(i), column, item);
            }
            if (item->text() != text)
                item->setText(text);
        }
    }
    // The column grows to show titles such as "Out-of-Plane Spacing (Filtered)" whole.
    const QFontMetrics metrics(m_summary->font());
    int titles = 0;
    int values = 0;
    for (const SummaryRow &row : rows) {
        titles = std::max(titles, metrics.horizontalAdvance(row.title));
        values = std::max(values, metrics.horizontalAdvance(row.value));
    }
    // Padding is four average characters for each column. With a widest title of 200, a widest
    // value of 100 and an average character of 7 pixels, it is 28, and `contents` becomes 200 +
    // 100 + 56 = 356.
    const int padding = 4 * metrics.averageCharWidth();
    const int contents = titles + values + 2 * padding;
    // Room for the vertical scroll bar is reserved even while it is hidden, so that its appearance
    // does not cut into the values. The frame counts once for the left side and once for the
    // right.
    m_summary->setMinimumWidth(contents + m_summary->verticalScrollBar()->sizeHint().width()
                               + 2 * m_summary->frameWidth());
}

void ExportView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Pairs with hideEvent, so the logic is active only while the page is on screen.
    m_logic->setActive(true);
}

void ExportView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_logic->setActive(false);
}

// The page stores no settings itself: reading them here and writing them in configuration() both
// go to the logic, and the widgets follow from there.
void ExportView::configure(const Properties *properties)
{
    m_logic->configure(properties);
}

void ExportView::configuration(Properties *properties) const
{
    m_logic->configuration(properties);
}

bool ExportView::isBusy() const
{
    return m_job->isRunning() || m_copyPanel->isBusy();
}

void ExportView::runExport()
{
    // The button is disabled while busy, but that depends on the last refresh, so the state is
    // asked again before a second run could start.
    if (isBusy())
        return;
    // A copy, so edits made on the page later do not change what this run was started with.
    const ExportOptions options = m_logic->options();
    // prepare may put questions to the user through m_prompts; when it returns false the run ends
    // here, before a progress dialog exists.
    if (!ExportJob::prepare(options, *m_prompts))
        return;
    auto *dialog = new ProgressDialog(UI::getProgressParent(this), Qt::FramelessWindowHint);
    dialog->setObjectName(QStringLiteral("ExportProgress"));
    // Blocks input to the application's other windows while the dialog is open.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    // The callback ends the life of the dialog, and does so before runFinished opens a message
    // box; otherwise the progress window would still be standing behind the result.
    m_job->start(options, dialog, this, [this, dialog](const ExportResult &result) {
        delete dialog;
        runFinished(result);
    });
    // Runs after start(), so that a job now running is seen by isBusy and the run button is
    // switched off. runFinished refreshes the page again at the end.
    showState();
}

void ExportView::runFinished(const ExportResult &result)
{
    // Comes before the message, because exec() does not return until the box is closed and the
    // page would show the old state until then.
    showState();
    const RunReport report = ExportJob::report(result);
    if (report.kind == RunReport::Kind::Error) {
        UI::showError(report.title, report.text, this);
        return;
    }
    QMessageBox box(QMessageBox::Information, report.title, report.text, QMessageBox::Ok, this);
    box.exec();
}

void ExportView::loadOptionsFromFile()
{
    const QString path = QtHelpers::getOpenFilename(
        this, QStringLiteral("loadOptions"), tr("Load Export Options"),
        QStringLiteral("XML Files (*.xml);;All Files (*)"), nullptr, QString());
    // An empty path means the dialog was cancelled, which is no error and shows no message.
    if (path.isEmpty())
        return;
    // Only a failure needs handling here; after a successful load the page follows the logic's
    // change signal like after any other edit.
    const auto loaded = m_logic->loadOptionsFile(path);
    if (!loaded)
        UI::showError(tr("Load Export Options"), QString::fromStdString(loaded.error().message));
}

}  // namespace Quarvex::Export
