/*
 * Builds the application settings page, fills it from the stored settings and hands the edited
 * values back for storing. The form functions create bare controls; the widget's constructor then
 * loads one snapshot of values into them and connects their signals. On accept, values() reads the
 * controls back into the same kind of snapshot, while the Python page is stored separately. The
 * two colours and the cache switch live in members, because a button or a check box awaiting
 * confirmation cannot hold them. The model table is driven by m_models, and its slow listing and
 * download calls run on a worker thread.
 */
#include "settings/ui/ApplicationWidget.h"

#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "common/ui/FormBuilder.h"
#include "common/ui/InfoBoxes.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "io/LocalDataCache.h"
#include "ml/MlModule.h"
#include "settings/PythonPackageCheck.h"

#include <Quarvex/ML/Engine.h>
#include <Quarvex/Python/PythonSettings.h>
#include <Quarvex/Qt/ActiveEnvironmentControl.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Quarvex {
namespace {

using UI::Form::named;

// The order of the items is part of the stored data for most of these boxes: showGeneral() and
// showPerformance() select by index and values() returns the index. With the log levels, for
// example, 2 means "Info", so an entry inserted before it would change what an already stored 2
// means.
QComboBox *combo(const char *name, const QStringList &items)
{
    auto *box = named(new QComboBox, name);
    box->addItems(items);
    return box;
}

// QSpinBox clamps setValue() to this range, so a stored value outside it is shown, and later
// returned by values(), as the nearest bound. With the page step's range of 1 to 10000, a stored 0
// comes back as 1.
QSpinBox *spin(const char *name, int minimum, int maximum, const QString &suffix = {})
{
    auto *box = named(new QSpinBox, name);
    box->setRange(minimum, maximum);
    box->setSuffix(suffix);
    return box;
}

// Adding the widgets to the layout makes the holder their parent. Positions in the layout follow
// the list, which callers rely on when they give one widget a stretch factor by index.
QWidget *row(std::initializer_list<QWidget *> widgets)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    // This spacer has stretch factor 0: it takes the spare width and keeps the widgets at the
    // left, until a caller gives one of them a factor above 0, and then that widget takes the
    // width instead.
    layout->addStretch();
    return holder;
}

/// A widget holding `widget` at its centre, for a table cell.
QWidget *centred(QWidget *widget)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(widget);
    return holder;
}

void showSwatch(QToolButton *button, const QColor &color)
{
    button->setIcon(QIcon(UI::generateColorIcon(QSize(20, 20), color)));
}

/// Captions in column 0 and their controls in column 1 of a grid, row after row; a control
/// without a layout of its own keeps its size hint at the left of its cell.
struct CaptionedRows
{
    QGridLayout *grid;
    // The row the next add() fills. After the last add() it is the first empty row, which
    // buildGeneralPage() stretches.
    int next = 0;

    void add(const QString &text, QWidget *control, const QString &tip = {})
    {
        auto *label = new QLabel(text);
        label->setToolTip(tip);
        grid->addWidget(label, next, 0);
        // A bare line edit has no layout, yet it is let through here to fill the column. Passing
        // an alignment to addWidget(), as the other branch does, is what holds a control at its
        // size hint. Each branch advances the row exactly once.
        if (qobject_cast<QLineEdit *>(control) || control->layout())
            grid->addWidget(control, next++, 1);
        else
            grid->addWidget(control, next++, 1, Qt::AlignLeft);
    }
};

}  // namespace

// Creates the controls and lays them out but gives them no stored values and connects nothing, so
// it has to run before any other function of the widget touches m_ui.
void ApplicationSettingsForm::setupUi(QWidget *page)
{
    page->setObjectName(QStringLiteral("ApplicationSettings"));
    auto *layout = new QHBoxLayout(page);
    SubSettingsList = named(new QListWidget(page), "SubSettingsList");
    // Each entry, with its spaces removed, must equal the object name of a page in the stack: "AI
    // Models" leads to "AIModels". Renaming one side alone makes the page unreachable from the
    // list.
    SubSettingsList->addItems({"General", "Appearance", "Performance", "AI Models", "Python"});
    SubSettingsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SubSettingsList->setAlternatingRowColors(false);
    // The title is a placeholder; selectSubPage() replaces it with the text of the selected entry.
    SubSettingsBox = named(new QGroupBox(QStringLiteral("GroupBox"), page), "SubSettingsBox");
    auto *boxLayout = new QVBoxLayout(SubSettingsBox);
    SubSettingsStack = named(new QStackedWidget(SubSettingsBox), "SubSettingsStack");
    boxLayout->addWidget(SubSettingsStack);
    layout->addWidget(SubSettingsList);
    layout->addWidget(SubSettingsBox, 1);

    QWidget *general = buildGeneralPage();
    QWidget *ai = buildModelsPage();
    QWidget *appearance = buildAppearancePage();
    QWidget *performance = buildPerformancePage();
    QWidget *python = buildPythonPage();
    // This order differs from that of the list, which is harmless because pages are found by name.
    // The first page added becomes the current one, so General is showing from the start and the
    // models page, which triggers a listing when it is shown, is not.
    for (QWidget *stackPage : {general, ai, appearance, performance, python})
        SubSettingsStack->addWidget(stackPage);
}

QWidget *ApplicationSettingsForm::buildGeneralPage()
{
    auto *general = named(new QWidget, "General");
    auto *grid = new QGridLayout(general);
    CaptionedRows rows{grid};
    ShowPatientInformation = named(new QCheckBox, "ShowPatientInformation");
    rows.add(QStringLiteral("Show Patient Information"), ShowPatientInformation);
    QuarvexHalvardPathLine = named(new QLineEdit, "QuarvexHalvardPathLine");
    QuarvexHalvardPathButton = named(new QToolButton, "QuarvexHalvardPathButton");
    QuarvexHalvardPathButton->setText(QStringLiteral("..."));
    auto *pathRow = row({QuarvexHalvardPathLine, QuarvexHalvardPathButton});
    // The cast holds because row() creates a QHBoxLayout for its holder. Index 0 is the line edit,
    // which thereby grows while the button keeps its size.
    static_cast<QHBoxLayout *>(pathRow->layout())->setStretch(0, 1);
    rows.add(QStringLiteral("QuarvexHalvard Executable Path"), pathRow);
    RedoKey = combo("RedoKey", {"Ctrl+Y", "Ctrl+Shift+Z"});
    rows.add(QStringLiteral("Redo with"), RedoKey);
    AnimationComboBox = combo("AnimationComboBox",
                              {"Disabled", "Very Slow", "Slow", "Standard", "Fast", "Very Fast"});
    rows.add(QStringLiteral("Animations"), AnimationComboBox);
    LogLevel = combo("LogLevel", {"Trace", "Debug", "Info", "Warning", "Error", "Fatal", "None"});
    rows.add(QStringLiteral("Log Level"), LogLevel);
    VindraLogFilePathLine = named(new QLineEdit, "VindraLogFilePathLine");
    rows.add(QStringLiteral("Log File Path"), VindraLogFilePathLine,
             QStringLiteral("Path to log file"));
    ImageSetPageStep = spin("ImageSetPageStep", 1, 10000);
    rows.add(QStringLiteral("Image Set Page Step"), ImageSetPageStep,
             QStringLiteral("When pressing Page-Up or Page-Down, the number of images to step by"));
    AlignViewsToVoxelGrid
        = combo("AlignViewsToVoxelGrid", {"Always", "When 2D Brush is Enabled", "Never"});
    rows.add(QStringLiteral("Align Slice Views to Voxel Grid"), AlignViewsToVoxelGrid);
    EnableExperiments = named(new QCheckBox, "EnableExperiments");
    rows.add(QStringLiteral("Enable Experiments"), EnableExperiments);
    Link2DAnd3DOpacity = named(new QCheckBox, "Link2DAnd3DOpacity");
    rows.add(QStringLiteral("Link 2D and 3D Opacity Value"), Link2DAnd3DOpacity);
    // rows.next is now one past the last caption, so this empty row soaks up the spare height and
    // the rows above stay together at the top.
    grid->setRowStretch(rows.next, 1);
    grid->setColumnStretch(1, 1);
    return general;
}

QWidget *ApplicationSettingsForm::buildModelsPage()
{
    auto *ai = named(new QWidget, "AIModels");
    auto *aiLayout = new QVBoxLayout(ai);
    mlDownloadDirLineEdit = named(new QLineEdit, "mlDownloadDirLineEdit");
    mlDownloadDirButton = named(new QToolButton, "mlDownloadDirButton");
    mlDownloadDirButton->setText(QStringLiteral("..."));
    auto *dirRow = row({new QLabel(QStringLiteral("Models Download Directory")),
                        mlDownloadDirLineEdit, mlDownloadDirButton});
    // The path field is at index 1 here, since the caption takes index 0.
    static_cast<QHBoxLayout *>(dirRow->layout())->setStretch(1, 1);
    aiLayout->addWidget(dirRow);
    auto *note = new QLabel(QStringLiteral(
        "<b>The checked models will only be downloaded after clicking Accept. </b>"));
    note->setFrameShape(QFrame::NoFrame);
    showDownloadedOnly
        = named(new QCheckBox(QStringLiteral("Show Installed Only")), "showDownloadedOnly");
    // Right-to-left layout puts the box to the right of its text.
    showDownloadedOnly->setLayoutDirection(Qt::RightToLeft);
    auto *noteRow = row({note});
    // Added after the spacer that row() appends, so the spacer sits between the note and this
    // check box and pushes the box to the right edge.
    noteRow->layout()->addWidget(showDownloadedOnly);
    aiLayout->addWidget(noteRow);
    // The other functions address these columns by number: 0 to 2 hold the texts, 3 the download
    // state and 4 the acknowledgments button. Moving a column means changing addModelRow(),
    // showModelStatus(), filterDownloaded() and the resize modes as well.
    mlModelsTableWidget = named(new QTableWidget(0, 5), "mlModelsTableWidget");
    mlModelsTableWidget->setHorizontalHeaderLabels(
        {"Name", "Size", "Version", "Download", "Acknowledgments"});
    mlModelsTableWidget->setFrameShape(QFrame::Box);
    mlModelsTableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    mlModelsTableWidget->horizontalHeader()->setMinimumSectionSize(60);
    mlModelsTableWidget->verticalHeader()->setDefaultSectionSize(50);
    mlModelsTableWidget->verticalHeader()->hide();
    mlModelsTableWidget->horizontalHeader()->setHighlightSections(false);
    aiLayout->addWidget(mlModelsTableWidget, 1);
    return ai;
}

QWidget *ApplicationSettingsForm::buildAppearancePage()
{
    auto *appearance = named(new QWidget, "Appearance");
    auto *form = new QFormLayout(appearance);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    ViewBorderSize = spin("ViewBorderSize", 1, 5);
    form->addRow(QStringLiteral("View Border Size"), ViewBorderSize);
    DataViewBackground = named(new QToolButton, "DataViewBackground");
    form->addRow(QStringLiteral("Data View Background Color"), DataViewBackground);
    ROIColor = named(new QToolButton, "ROIColor");
    form->addRow(QStringLiteral("Masked Pixels Color (Define ROI Action)"), ROIColor);
    ShowLabelMapContours = named(new QCheckBox, "ShowLabelMapContours");
    form->addRow(QStringLiteral("Show Label Map Contours"), ShowLabelMapContours);
    return appearance;
}

QWidget *ApplicationSettingsForm::buildPerformancePage()
{
    auto *performance = named(new QWidget, "Performance");
    auto *perf = new QFormLayout(performance);
    perf->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    Live3DLabelUpdate = named(new QCheckBox, "Live3DLabelUpdate");
    perf->addRow(QStringLiteral("Enable Live 3D Label Update     "), Live3DLabelUpdate);
    LODRendering
        = combo("LODRendering", {"Standard", "Subsample", "Subsample Only Large Datasets"});
    LODRenderingSizeLabel
        = named(new QLabel(QStringLiteral("   Data Size Limit")), "LODRenderingSizeLabel");
    LODRenderingSize = spin("LODRenderingSize", 1, 1024, QStringLiteral(" MB"));
    perf->addRow(QStringLiteral("Volume Rendering Interactions"),
                 row({LODRendering, LODRenderingSizeLabel, LODRenderingSize}));
    // The range of this box and of the two memory boxes after it is provisional: showPerformance()
    // narrows all three to 32 to 2048 before it fills them.
    DicomCacheSize = spin("DicomCacheSize", 0, 100000, QStringLiteral(" MB"));
    perf->addRow(QStringLiteral("Dicom Cache -- Maximum Size in Memory"), DicomCacheSize);
    ThumbnailCacheSize = spin("ThumbnailCacheSize", 0, 100000, QStringLiteral(" MB"));
    perf->addRow(QStringLiteral("Thumbnail Cache Size"), ThumbnailCacheSize);
    UndoMemoryLimit = spin("UndoMemoryLimit", 0, 100000, QStringLiteral(" MB"));
    perf->addRow(QStringLiteral("Undo Memory Limit"), UndoMemoryLimit);
    RecordUndoBrush = named(new QCheckBox, "RecordUndoBrush");
    perf->addRow(QStringLiteral("Record Undo/Redo for Paint Brush"), RecordUndoBrush);
    cacheCheck = named(new QCheckBox(QStringLiteral("Enabled")), "cacheCheck");
    cacheCheck->setLayoutDirection(Qt::RightToLeft);
    cacheSpin = spin("cacheSpin", 100, 10000, QStringLiteral("MB"));
    cacheSpin->setSingleStep(100);
    auto *cacheLabel = new QLabel(QStringLiteral("DataSet Cache (Remote Project)"));
    cacheLabel->setToolTip(
        QStringLiteral("Changes will be applied the next time a project is opened."));
    perf->addRow(cacheLabel, row({cacheCheck, new QLabel(QStringLiteral("   Maximum Size on Disk")),
                                  cacheSpin}));
    return performance;
}

QWidget *ApplicationSettingsForm::buildPythonPage()
{
    auto *python = named(new QWidget, "Python");
    auto *pythonForm = new QFormLayout(python);
    DontModifySysPath = named(new QCheckBox, "DontModifySysPath");
    pythonForm->addRow(QStringLiteral("Don't modify sys.path"), DontModifySysPath);
    // Only marks the place in the form; setUpPythonPage() swaps in the real environment control.
    ActiveEnvironmentPlaceholder = named(new QWidget, "ActiveEnvironmentPlaceholder");
    pythonForm->addRow(QStringLiteral("Active 64-bit Python environment"),
                       ActiveEnvironmentPlaceholder);
    PythonPackageVersionLabel
        = named(new QLabel(QStringLiteral("version-placeholder")), "PythonPackageVersionLabel");
    PythonPackageVersionLabel->setWordWrap(true);
    PythonPackageVersionLabel->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    PythonPackageVersionLabel->setOpenExternalLinks(true);
    pythonForm->addRow(QStringLiteral("quarvex-sdk-vindra version"), PythonPackageVersionLabel);
    auto *restartNote = new QLabel(QStringLiteral(
        "<i>Please restart the software after changing the active environment.</i>"));
    pythonForm->addRow(restartNote);
    return python;
}

// The order matters: the controls must exist before anything is loaded, and the list's signal must
// be connected before its first row is selected. All the pages filled from v see the same snapshot
// of the settings.
ApplicationWidget::ApplicationWidget(QWidget *parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    const VindraSettings settings;
    const ApplicationSettingsValues v = ApplicationSettingsValues::fromSettings(settings);

    connect(m_ui.SubSettingsList, &QListWidget::currentTextChanged, this,
            [this](const QString &text) { selectSubPage(text); });
    QListWidget *list = m_ui.SubSettingsList;
    // Takes the larger of the list's minimum width and its widest entry plus both frame edges and
    // 12 pixels of room. With an entry of 90, a frame of 1 and a minimum of 76, that is max(76, 90
    // + 2 + 12) = 104.
    list->setFixedWidth(std::max(list->minimumSizeHint().width(),
                                 list->sizeHintForColumn(0) + 2 * list->frameWidth() + 12));
    // Selecting the row raises currentTextChanged, and that first call of selectSubPage() gives
    // the group box its title.
    m_ui.SubSettingsList->setCurrentRow(0);
    showGeneral(v);
    showAppearance(v);
    showPerformance(v);
    setUpModelsPage(v);
    setUpPythonPage();
}

void ApplicationWidget::showGeneral(const ApplicationSettingsValues &v)
{
    m_ui.Link2DAnd3DOpacity->setChecked(v.link2DAnd3DOpacity);
    m_ui.ShowPatientInformation->setChecked(v.showPatientInformation);
    m_ui.EnableExperiments->setChecked(v.enableExperiments);
    m_ui.QuarvexHalvardPathLine->setText(QString::fromStdString(v.quarvexHalvardPath));
    connect(m_ui.QuarvexHalvardPathButton, &QToolButton::clicked, this, [this] {
        const QString file = QtHelpers::getOpenFilename(this, QStringLiteral("QuarvexHalvardPath"),
                                                        QStringLiteral("QuarvexHalvard executable"),
                                                        QString(), nullptr, QString());
        // An empty answer or a path that is not an existing file leaves the line as it was. A path
        // typed by hand does not pass through this check.
        if (!file.isEmpty() && QFileInfo(file).isFile())
            m_ui.QuarvexHalvardPathLine->setText(file);
    });
    m_ui.LogLevel->setCurrentIndex(v.logLevel);
    // Comes from the logging utilities, not from the snapshot, and is for display: the field is
    // read-only and values() does not return it.
    m_ui.VindraLogFilePathLine->setText(QString::fromStdString(Utils::logFileLocation()));
    m_ui.VindraLogFilePathLine->setReadOnly(true);
    m_ui.AnimationComboBox->setCurrentIndex(v.animationsMode);
    m_ui.AlignViewsToVoxelGrid->setCurrentIndex(v.alignViewsToVoxelGrid);
    m_ui.ImageSetPageStep->setValue(int(v.pageStep));
    // Index 0 must stay "Ctrl+Y". values() goes the other way by comparing the text, so the item's
    // text and its position both carry meaning.
    m_ui.RedoKey->setCurrentIndex(v.redoWithCtrlY ? 0 : 1);
}

void ApplicationWidget::showAppearance(const ApplicationSettingsValues &v)
{
    m_ui.ViewBorderSize->setValue(v.displayWidgetViewBorderSize);
    // An invalid stored colour leaves the member as it is and the button without a swatch.
    // values() returns the member either way.
    if (v.displayWidgetBackground.isValid()) {
        m_backgroundColor = v.displayWidgetBackground;
        showSwatch(m_ui.DataViewBackground, m_backgroundColor);
    }
    // pickColor() gets the member by reference, so an accepted choice is at once what values()
    // returns.
    connect(m_ui.DataViewBackground, &QToolButton::clicked, this, [this] {
        pickColor(m_backgroundColor, m_ui.DataViewBackground,
                  QStringLiteral("Data View background color"));
    });
    if (v.maskRenderingColor.isValid()) {
        m_maskColor = v.maskRenderingColor;
        showSwatch(m_ui.ROIColor, m_maskColor);
    }
    connect(m_ui.ROIColor, &QToolButton::clicked, this, [this] {
        pickColor(m_maskColor, m_ui.ROIColor, QStringLiteral("Region of Interest color"));
    });
    m_ui.ShowLabelMapContours->setChecked(v.showLabelMapContours);
}

void ApplicationWidget::showPerformance(const ApplicationSettingsValues &v)
{
    m_ui.RecordUndoBrush->setChecked(v.recordUndoPaintBrush);
    m_ui.Live3DLabelUpdate->setChecked(v.live3DLabelUpdate);
    // Index 2 is "Subsample Only Large Datasets", the one mode for which a size limit has a
    // meaning.
    const auto lodRule = [this](int index) {
        m_ui.LODRenderingSizeLabel->setVisible(index == 2);
        m_ui.LODRenderingSize->setVisible(index == 2);
    };
    connect(m_ui.LODRendering, qOverload<int>(&QComboBox::currentIndexChanged), this, lodRule);
    m_ui.LODRendering->setCurrentIndex(v.volumeRendererInteractionLod);
    // The combo box already stands at index 0 after its items are added, and currentIndexChanged
    // is not raised when the index stays the same. Without this direct call a stored 0 would leave
    // the size limit visible.
    lodRule(m_ui.LODRendering->currentIndex());
    m_ui.LODRenderingSize->setValue(v.volumeRendererInteractionLodSizeThreshold);

    // Must come before the values are set, as each setValue() is clamped to the range in force at
    // that moment. A stored 10 is therefore shown as 32.
    for (QSpinBox *box : {m_ui.UndoMemoryLimit, m_ui.ThumbnailCacheSize, m_ui.DicomCacheSize})
        box->setRange(32, 2048);
    // The limit is applied while the number is still unsigned. Converted first, 3000000000 would
    // turn into a negative int and be clamped up to 32; this way it becomes 2048.
    m_ui.UndoMemoryLimit->setValue(int(std::min<uint32_t>(v.undoCacheSize, 2048)));
    m_ui.ThumbnailCacheSize->setValue(int(std::min<uint32_t>(v.thumbnailCacheSize, 2048)));
    m_ui.DicomCacheSize->setValue(int(std::min<uint32_t>(v.dicomCacheSize, 2048)));

    // The check box shows the cache switch; turning it asks first, and a "no" leaves it.
    m_cacheEnabled = v.localCacheEnabled;
    UI::bind(m_ui.cacheCheck, UI::Field<bool>{m_cacheChanged, [this] { return m_cacheEnabled; },
                                              [this](bool on) { switchCache(on); }});
    m_ui.cacheSpin->setEnabled(v.localCacheEnabled);
    m_ui.cacheSpin->setValue(v.localCacheMaxSizeMB);
}

void ApplicationWidget::setUpModelsPage(const ApplicationSettingsValues &v)
{
    m_ui.mlModelsTableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ui.mlDownloadDirLineEdit->setText(QString::fromStdString(v.modelsLocalDir));
    connect(m_ui.mlDownloadDirLineEdit, &QLineEdit::editingFinished, this,
            [this] { storeModelsDirectory(); });
    connect(m_ui.mlDownloadDirButton, &QToolButton::clicked, this,
            [this] { chooseModelsDirectory(); });
    QHeaderView *header = m_ui.mlModelsTableWidget->horizontalHeader();
    // The first four columns follow their contents and the last one takes what is left of the
    // width, which goes with the horizontal scroll bar being switched off above.
    for (int column = 0; column < 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(4, QHeaderView::Stretch);
    // The table is filled each time the AI models page is shown.
    connect(m_ui.SubSettingsStack, &QStackedWidget::currentChanged, this, [this](int index) {
        if (m_ui.SubSettingsStack->widget(index)->objectName() == QLatin1String("AIModels")) {
            // Has to come first, so that the update does not skip a folder it has already listed
            // and the page gets a fresh table on each visit.
            m_models.forgetFolder();
            updateMLModelsTable();
        }
    });
    m_ui.showDownloadedOnly->setChecked(false);
    connect(m_ui.showDownloadedOnly, &QCheckBox::toggled, this,
            [this](bool installedOnly) { filterDownloaded(installedOnly); });
}

void ApplicationWidget::setUpPythonPage()
{
    const PythonSettings python;
    m_ui.DontModifySysPath->setChecked(python.dontModifySysPath.value());
    m_environmentControl
        = std::make_unique<ActiveEnvironmentControl>(QStringLiteral("activeEnvironment"));
    m_environmentControl->setEnvironmentsList(python.environmentsList.value());
    m_environmentControl->setActiveEnvironment(python.activeEnvironment.value());
    // Connected after the list and the active environment are set, so loading them does not run
    // the package check; the call at the end of this function runs it once for the loaded state.
    connect(m_environmentControl->comboBox(), &QComboBox::currentTextChanged, this,
            [this] { updatePythonPackageVersion(); });
    UI::replaceWidget(m_ui.ActiveEnvironmentPlaceholder, m_environmentControl->widget());
    // The control has taken the placeholder's place in the form, so the pointer is cleared to keep
    // anything from using the old widget.
    m_ui.ActiveEnvironmentPlaceholder = nullptr;
    updatePythonPackageVersion();
}

// Runs once at set-up and again whenever the text of the environment box changes. The verdict
// supplies both the text and the name of a style variable, which is resolved to a colour for the
// label.
void ApplicationWidget::updatePythonPackageVersion()
{
    const PythonPackageVerdict verdict
        = checkPythonPackage(m_environmentControl->activeEnvironment());
    QLabel *label = m_ui.PythonPackageVersionLabel;
    label->setText(QString::fromStdString(verdict.text));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }")
                             .arg(UI::resolveStyleSheetVariable(verdict.colorVariable.c_str())));
    // The label is shown on request but not hidden here: a verdict that does not ask for
    // visibility leaves it as it is.
    if (verdict.makeVisible)
        label->setVisible(true);
}

// values() does not cover the Python page, so its choices are kept through this function. The
// fields are all assigned before the single store().
void ApplicationWidget::storePythonSettings() const
{
    PythonSettings python;
    python.dontModifySysPath = m_ui.DontModifySysPath->isChecked();
    python.environmentsList = m_environmentControl->environments();
    python.activeEnvironment = m_environmentControl->activeEnvironment();
    python.store();
}

// Defined here, where the ActiveEnvironmentControl header is included, because deleting an object
// through a unique_ptr needs its complete type.
ApplicationWidget::~ApplicationWidget() = default;

// Finds the page by object name, since list rows and stack positions differ: "AI Models" is row 3
// in the list, becomes "AIModels" and is found at stack index 1. When no page matches, the title
// changes but the page shown stays.
void ApplicationWidget::selectSubPage(const QString &text)
{
    m_ui.SubSettingsBox->setTitle(text);
    QString name = text;
    name.remove(QLatin1Char(' '));
    for (int i = 0; i < m_ui.SubSettingsStack->count(); ++i) {
        if (m_ui.SubSettingsStack->widget(i)->objectName() == name) {
            m_ui.SubSettingsStack->setCurrentIndex(i);
            return;
        }
    }
}

// Asks before the switch changes in either direction. The answer changes only m_cacheEnabled and
// the controls; the cache itself is not touched here, and the choice is passed on when the
// settings are applied.
void ApplicationWidget::switchCache(bool checked)
{
    const QString location = QString::fromStdString(IO::standardLocalCacheDir().string());
    QMessageBox::StandardButton answer;
    if (checked) {
        answer = QMessageBox::information(
            this, QStringLiteral("Confirm caching"),
            QStringLiteral(
                "Enabling this option will store datasets on the local filesystem. Depending on "
                "the filesystem permissions, other users might have access to the data. "
                "Additionally, data deleted from the remote server might not get deleted from the "
                "local cache. Please ensure that enabling this feature is covered by our data "
                "privacy policy.\n\nThe cache location is: %1\n\nDo you want to enable this "
                "feature?")
                .arg(location),
            QMessageBox::Yes | QMessageBox::No);
    } else {
        answer = QMessageBox::information(
            this, QStringLiteral("Confirm cache deletion"),
            QStringLiteral("Disabling this option will clear all data from your local cache at "
                           "'%1'.\n\nDo you want to proceed?")
                .arg(location),
            QMessageBox::Yes | QMessageBox::No);
    }
    // Any answer other than Yes keeps the former value, which is what the check box is then set
    // back to.
    if (answer == QMessageBox::Yes)
        m_cacheEnabled = checked;
    // Follows the confirmed switch and not the requested one, so refusing to enable the cache
    // leaves the size box disabled.
    m_ui.cacheSpin->setEnabled(m_cacheEnabled);
    // Either way the box shows the switch again: a refused change goes back.
    m_cacheChanged();
}

// Works directly on the caller's member, so the colour and its swatch change together. Cancelling
// the dialog yields an invalid colour and changes neither.
void ApplicationWidget::pickColor(QColor &color, QToolButton *button, const QString &title)
{
    const QColor picked = QColorDialog::getColor(color, this, title);
    if (!picked.isValid())
        return;
    color = picked;
    showSwatch(button, color);
}

void ApplicationWidget::storeModelsDirectory()
{
    // editingFinished is also raised when the field merely loses the focus, so the modified flag
    // tells a real edit from a visit. QLineEdit sets that flag for user input and clears it in
    // setText().
    if (!m_ui.mlDownloadDirLineEdit->isModified())
        return;
    // Cleared before the table update, which can open a progress window. If that takes the focus
    // and raises editingFinished again, the second call ends at the check above.
    m_ui.mlDownloadDirLineEdit->setModified(false);
    VindraSettings settings;
    const std::string folder = m_ui.mlDownloadDirLineEdit->text().toStdString();
    // Skips the write when the folder is the stored one, for example after an edit that was typed
    // back.
    if (settings.modelsLocalDir.value() != folder)
        settings.modelsLocalDir.setValue(folder);
    updateMLModelsTable();
}

void ApplicationWidget::chooseModelsDirectory()
{
    const QString folder = QtHelpers::getExistingDirectory(
        this, QStringLiteral("ML Models"), tr("Select a directory where ML Models can be saved."),
        m_ui.mlDownloadDirLineEdit->text());
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || !info.isWritable()) {
        QMessageBox::warning(this, QStringLiteral("ML Models"),
                             QStringLiteral("The selected entry is not a directory or it is not "
                                            "writable."),
                             QMessageBox::Ok);
        return;
    }
    // setText() leaves the field unmodified, so storeModelsDirectory() does not store this choice;
    // it reaches the settings through values() when they are applied.
    m_ui.mlDownloadDirLineEdit->setText(folder);
    updateMLModelsTable();
}

// Rebuilds the whole table for the folder now in the field, unless m_models reports that it is up
// to date. Fetching happens on the worker; building the rows and touching the widgets happen after
// it, in the calling thread.
void ApplicationWidget::updateMLModelsTable()
{
    const std::string folder = m_ui.mlDownloadDirLineEdit->text().toStdString();
    if (!m_models.needsUpdate(folder))
        return;
    QTableWidget *table = m_ui.mlModelsTableWidget;
    table->clearContents();
    table->setRowCount(0);
    // The listings reach the model server: they run on a worker behind a progress window.
    ModelsPageLogic::Listings listings;
    // The worker writes into the local listings by reference and the next statement reads them, so
    // this relies on runInBackground() returning only after the worker is done.
    QtHelpers::runInBackground(
        [&listings, &folder](Progress &progress) {
            listings = ModelsPageLogic::fetch(folder, &progress);
        },
        nullptr, Qt::FramelessWindowHint);
    const ModelsPageLogic::Table rows
        = m_models.buildTable(folder, listings, MlModule::engineFactory());
    for (const ModelsPageLogic::Row &row : rows.rows)
        addModelRow(row);
    // Checked after the rows are added, so whatever the table could still be built from is already
    // listed when the warning appears.
    if (rows.remoteError)
        QMessageBox::warning(
            this, tr("Server connection error"),
            tr("The list of available models could not be retrieved from the server or another "
               "error occurred.\nPlease check that you are connected to the internet and try "
               "again by re-opening the settings, otherwise contact Quarvex support.\n The "
               "request failed with: '%1'.")
                .arg(QString::fromStdString(*rows.remoteError)),
            QMessageBox::Ok);
    // New rows start out visible, so the filter has to be applied to them again.
    filterDownloaded(m_ui.showDownloadedOnly->isChecked());
}

// Appends one row. The items of columns 0 to 3 must be in place before showModelStatus() runs,
// because it fetches them from the table and changes them without a null check.
void ApplicationWidget::addModelRow(const ModelsPageLogic::Row &row)
{
    using Status = ModelsPageLogic::RowStatus;
    QTableWidget *table = m_ui.mlModelsTableWidget;
    const int r = table->rowCount();
    table->insertRow(r);
    const QString name = QString::fromStdString(row.record.modelName);
    // No flags at all means neither selectable nor enabled, which greys out the texts of a model
    // that has no engine.
    const Qt::ItemFlags flags = row.status == Status::NoEngine
                                    ? Qt::ItemFlags()
                                    : Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    auto *nameItem = new QTableWidgetItem(name);
    nameItem->setToolTip(name);
    auto *sizeItem = new QTableWidgetItem(ModelsPageLogic::sizeText(row.record));
    sizeItem->setTextAlignment(Qt::AlignCenter);
    auto *versionItem = new QTableWidgetItem(ModelsPageLogic::versionText(row.record));
    versionItem->setTextAlignment(Qt::AlignCenter);
    for (QTableWidgetItem *item : {nameItem, sizeItem, versionItem})
        item->setFlags(flags);
    table->setItem(r, 0, nameItem);
    table->setItem(r, 1, sizeItem);
    table->setItem(r, 2, versionItem);
    // This item is needed even where a check box will cover it: its text stays empty then, and
    // filterDownloaded() reads that as not installed.
    auto *status = new QTableWidgetItem;
    table->setItem(r, 3, status);
    table->setCellWidget(r, 4, centred(acknowledgmentsButton(row)));
    showModelStatus(r, row);
}

QPushButton *ApplicationWidget::acknowledgmentsButton(const ModelsPageLogic::Row &row)
{
    auto *info = new QPushButton;
    info->setCheckable(false);
    info->setIcon(QtHelpers::generateMultiSizeIcon("InfoIcon.png"));
    info->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    const auto &acknowledgments = row.record.acknowledgments;
    // Missing acknowledgments and a null value are treated alike. The click handler below
    // dereferences them without a test of its own and depends on the button being disabled in both
    // cases.
    if (!acknowledgments || acknowledgments->is_null()) {
        info->setEnabled(false);
        info->setToolTip(QStringLiteral("No Acknowledgments available"));
    }
    // The record is captured by copy, because the row belongs to a table that is local to
    // updateMLModelsTable() and is gone by the time the user clicks.
    connect(info, &QPushButton::clicked, this, [this, record = row.record] {
        QMessageBox *box = UI::acknowledgmentsMessageBox(*record.acknowledgments,
                                                         m_ui.mlModelsTableWidget, true);
        box->show();
    });
    return info;
}

// Fills column 3 according to the status and adjusts the row's flags to match. It expects the row
// to have been built by addModelRow().
void ApplicationWidget::showModelStatus(int r, const ModelsPageLogic::Row &row)
{
    using Status = ModelsPageLogic::RowStatus;
    QTableWidget *table = m_ui.mlModelsTableWidget;
    QTableWidgetItem *status = table->item(r, 3);
    switch (row.status) {
    case Status::Downloadable: {
        auto *check = new QCheckBox;
        check->setStyleSheet(QStringLiteral("QCheckBox::indicator{border-color: #ffffff;}"));
        // Set before the signal is connected, so showing a tick that m_models already knows does
        // not report it back. Later changes go straight to m_models, which is where
        // downloadChosenModels() looks; the check boxes are not read again.
        check->setChecked(row.ticked);
        connect(check, &QCheckBox::toggled, this,
                [this, record = row.record](bool ticked) { m_models.setTicked(record, ticked); });
        table->setCellWidget(r, 3, centred(check));
        break;
    }
    case Status::NoEngine:
        status->setText(QStringLiteral("No ML Engine"));
        status->setTextAlignment(Qt::AlignCenter);
        status->setToolTip(
            QStringLiteral("Model is disabled because no compatible ML engine is available."));
        // The other three items got their empty flags in addModelRow(); this one completes the
        // disabled row.
        status->setFlags(Qt::ItemFlags());
        break;
    case Status::Installed:
        // filterDownloaded() recognises installed models by exactly this text, so the two must be
        // changed together.
        status->setText(QStringLiteral("Installed"));
        status->setTextAlignment(Qt::AlignCenter);
        status->setToolTip(
            QStringLiteral("To download the model again, delete it from the ML Models Directory: ")
            + QString::fromStdString(m_models.tableDirectory()));
        // addModelRow() made the text items selectable and enabled, which is withdrawn here.
        // Column 4 is left out: it holds a button and no item, so the acknowledgments stay
        // reachable.
        for (int column = 0; column < 4; ++column)
            table->item(r, column)->setFlags(Qt::ItemFlags());
        break;
    }
}

void ApplicationWidget::filterDownloaded(bool installedOnly)
{
    QTableWidget *table = m_ui.mlModelsTableWidget;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *status = table->item(r, 3);
        const bool installed = status && status->text() == QLatin1String("Installed");
        // With the filter on, rows marked "No ML Engine" are hidden along with the downloadable
        // ones. With it off, the condition is false for each row and all of them show again.
        table->setRowHidden(r, installedOnly && !installed);
    }
}

// The result says whether there was anything to download, not whether it worked: false when no
// model was chosen, true after an attempt, even a failed one that has already been reported to the
// user.
bool ApplicationWidget::downloadChosenModels()
{
    if (m_models.modelsToDownload().empty())
        return false;
    const std::string folder = m_ui.mlDownloadDirLineEdit->text().toStdString();
    // Starts as a success with an empty list; the worker replaces it with the outcome, which is
    // read once runInBackground() has returned.
    Utils::Expected<std::vector<ModelsPageLogic::DownloadResult>, QString> results
        = std::vector<ModelsPageLogic::DownloadResult>();
    // Downloads reach the model server: they run on a worker behind a progress window.
    QtHelpers::runInBackground(
        [this, &results, &folder](Progress &progress) {
            results = m_models.downloadChosen(folder, &progress);
        },
        nullptr, Qt::FramelessWindowHint);
    // An error here stands for the run as a whole and is shown instead of a result list. Otherwise
    // the box below sums up the results, with further details in its expandable part.
    if (!results) {
        QMessageBox::warning(this, QStringLiteral("AI Models"), results.error(), QMessageBox::Ok);
        return true;
    }
    QMessageBox box(QMessageBox::NoIcon, tr("AI Models Download Result"),
                    ModelsPageLogic::resultText(*results), QMessageBox::Ok);
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setDetailedText(ModelsPageLogic::resultDetails(*results));
    box.exec();
    return true;
}

// The counterpart of the show functions: a setting added there must also be read here, or the
// snapshot carries its default instead of the user's choice. It changes nothing, so it can be
// called at any time after construction.
ApplicationSettingsValues ApplicationWidget::values() const
{
    ApplicationSettingsValues v;
    v.enableExperiments = m_ui.EnableExperiments->isChecked();
    v.link2DAnd3DOpacity = m_ui.Link2DAnd3DOpacity->isChecked();
    // The conversion cannot meet a negative number, as showPerformance() gave these three boxes a
    // minimum of 32.
    v.thumbnailCacheSize = uint32_t(m_ui.ThumbnailCacheSize->value());
    v.dicomCacheSize = uint32_t(m_ui.DicomCacheSize->value());
    v.undoCacheSize = uint32_t(m_ui.UndoMemoryLimit->value());
    v.logLevel = m_ui.LogLevel->currentIndex();
    v.redoWithCtrlY = m_ui.RedoKey->currentText() == QLatin1String("Ctrl+Y");
    v.pageStep = uint32_t(m_ui.ImageSetPageStep->value());
    v.live3DLabelUpdate = m_ui.Live3DLabelUpdate->isChecked();
    v.recordUndoPaintBrush = m_ui.RecordUndoBrush->isChecked();
    v.alignViewsToVoxelGrid = m_ui.AlignViewsToVoxelGrid->currentIndex();
    v.volumeRendererInteractionLod = m_ui.LODRendering->currentIndex();
    // Read even while the box is hidden, so the limit is kept when another rendering mode is
    // selected.
    v.volumeRendererInteractionLodSizeThreshold = m_ui.LODRenderingSize->value();
    v.showPatientInformation = m_ui.ShowPatientInformation->isChecked();
    v.animationsMode = m_ui.AnimationComboBox->currentIndex();
    v.quarvexHalvardPath = m_ui.QuarvexHalvardPathLine->text().toStdString();
    v.displayWidgetViewBorderSize = m_ui.ViewBorderSize->value();
    // The tool buttons only show an icon, so both colours come from the members that pickColor()
    // keeps up to date.
    v.displayWidgetBackground = m_backgroundColor;
    v.maskRenderingColor = m_maskColor;
    v.showLabelMapContours = m_ui.ShowLabelMapContours->isChecked();
    v.modelsLocalDir = m_ui.mlDownloadDirLineEdit->text().toStdString();
    v.localCacheEnabled = m_ui.cacheCheck->isChecked();
    v.localCacheMaxSizeMB = m_ui.cacheSpin->value();
    return v;
}

void ApplicationWidget::applyApplicationSettings()
{
    storePythonSettings();
    // The qualified name is required: inside the class the plain name would find this member
    // function and not the free one. The download is passed as a callback, so the free function
    // decides when it runs and receives its result.
    Quarvex::applyApplicationSettings(values(), IO::standardLocalCacheDir(),
                                      [this] { return downloadChosenModels(); });
}

}  // namespace Quarvex
