#include "tools/contour/ui/DrawContourAction.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

const char *const kOperationTexts[] = {"Draw", "Clear", "Generate", "Import-Export", "Propagate"};
const char *const kDirectionTexts[] = {"Forward", "Backward", "Backward + Forward"};
constexpr int kFrameRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;

QGroupBox *group(const QString &title, const char *name, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(name);
    return box;
}

template <class W> W *named(W *widget, const char *name)
{
    widget->setObjectName(name);
    return widget;
}

QWidget *row(QWidget *parent, std::initializer_list<QWidget *> widgets, bool stretch = false)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : widgets) {
        w->setParent(holder);
        layout->addWidget(w);
    }
    if (stretch)
        layout->addStretch(1);
    return holder;
}

/// Enables or disables one entry of a combo box.
void setItemEnabled(QComboBox *box, int index, bool enabled)
{
    auto *model = qobject_cast<QStandardItemModel *>(box->model());
    if (QStandardItem *item = model ? model->item(index) : nullptr)
        item->setEnabled(enabled);
}

}  // namespace

DrawContourAction::DrawContourAction()
    : ToolAction(DrawContourLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
    m_logic.showError
        = [this](const QString &title, const QString &text) { UI::showError(title, text, m_page); };
    m_logic.showInformation
        = [this](const QString &title, const QString &text) { UI::showInfo(title, text, m_page); };
    m_logic.showHover = [this](const QString &text, std::optional<QColor> color) {
        if (text.isEmpty())
            m_hoverPopup.reset();
        else
            m_hoverPopup = UI::getTypePopup(std::move(m_hoverPopup), QCursor::pos(), text, color);
    };
    // Both long operations show a frameless progress window over the button that started them.
    auto button = [this](const char *name) {
        return m_page ? m_page->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
    };
    m_logic.runTracing = [button](const std::function<void(Progress &)> &work) {
        QtHelpers::runInBackground(work, button("FromSegmentationsButton"),
                                   Qt::FramelessWindowHint);
    };
    m_logic.runPropagation = [button](const std::function<void(Progress &)> &work) {
        // Propagation writes the stored contours and the label map, which only this thread may
        // change; the window is modal meanwhile.
        ProgressDialog progress(button("PropagateButton"), Qt::FramelessWindowHint);
        progress.showWhileGuiThreadWorks();
        work(progress);
    };
}

DrawContourAction::~DrawContourAction() = default;

QGroupBox *DrawContourAction::operationGroup(int operation) const
{
    return operation >= 0 && operation < 5 ? m_groups[std::size_t(operation)] : nullptr;
}

QWidget *DrawContourAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionDrawContour");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);

    // Active label.
    auto *labels = group("Active Label", "LabelSelectorGroup", m_page);
    auto *labelLayout = new QVBoxLayout(labels);
    labelLayout->setObjectName("LabelSelector");
    m_labelSelector = new LabelSelector(sharedState->labelMap,
                                        Flags<LabelSelector::SelectorOption>::fromInt(7), labels);
    labelLayout->addWidget(m_labelSelector);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);
    layout->addWidget(labels);

    // Operations.
    auto *operationBox = group("Operations", "CreationModeGroupBox", m_page);
    auto *operationLayout = new QVBoxLayout(operationBox);
    m_operations = named(new QComboBox(operationBox), "OperationsModeComboBox");
    for (const char *text : kOperationTexts)
        m_operations->addItem(text);
    operationLayout->addWidget(m_operations);
    layout->addWidget(operationBox);

    // Draw.
    auto *drawBox = group("Draw Manually", "DrawContourGroupBox", m_page);
    auto *drawLayout = new QGridLayout(drawBox);
    m_draw = named(new QPushButton("Draw", drawBox), "DrawContourButton");
    m_draw->setToolTip("Press Space");
    drawLayout->addWidget(m_draw, 0, 0, 1, 2);
    drawLayout->addWidget(named(new QLabel("Type", drawBox), "label"), 1, 0);
    m_kinds = named(new QComboBox(drawBox), "ContourTypeComboBox");
    drawLayout->addWidget(m_kinds, 1, 1);
    m_closedParams = named(new QWidget(drawBox), "ClosedContoursParams");
    {
        auto *closed = new QHBoxLayout(m_closedParams);
        closed->setContentsMargins(0, 0, 0, 0);
        m_refine = named(new QCheckBox("Auto-Refine", m_closedParams), "RefineCheckBox");
        closed->addWidget(m_refine);
        closed->addStretch(1);
        auto *caption = named(new QLabel("Refinement Margin", m_closedParams), "label_2");
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        closed->addWidget(caption);
        auto *margin = named(new QSpinBox(m_closedParams), "RefineSpinBox");
        margin->setRange(1, 99);
        closed->addWidget(margin);
        UI::bind(m_refine, m_logic.refine);
        UI::bind(margin, m_logic.refineSize);
    }
    drawLayout->addWidget(m_closedParams, 2, 0, 1, 2);
    m_openParams = named(new QWidget(drawBox), "OpenContoursParams");
    {
        auto *open = new QGridLayout(m_openParams);
        open->setContentsMargins(0, 0, 0, 0);
        open->addWidget(named(new QLabel("Radius", m_openParams), "label_3"), 0, 0);
        auto *radius = named(new QSpinBox(m_openParams), "RadiusSpinBox");
        radius->setRange(1, 99);
        open->addWidget(radius, 0, 1, 1, 2);
        open->addWidget(named(new QLabel("Adaptiveness", m_openParams), "label_5"), 1, 0);
        auto *slider = named(new QSlider(Qt::Horizontal, m_openParams), "AdaptivenessSlider");
        slider->setRange(0, 100);
        open->addWidget(slider, 1, 1);
        m_adaptivenessValue = named(new QLabel(m_openParams), "LabelAdaptiveness");
        open->addWidget(m_adaptivenessValue, 1, 2);
        UI::bind(radius, m_logic.radius);
        UI::bind(slider, m_logic.adaptiveness);
    }
    drawLayout->addWidget(m_openParams, 3, 0, 1, 2);
    m_accept = named(new QPushButton("Accept", drawBox), "AcceptContourButton");
    m_accept->setProperty("accept", true);
    m_accept->setToolTip("Press Enter");
    m_discard = named(new QPushButton("Discard", drawBox), "DiscardContourButton");
    m_discard->setProperty("cancel", true);
    m_discard->setToolTip("Press Del");
    drawLayout->addWidget(m_accept, 4, 0);
    drawLayout->addWidget(m_discard, 4, 1);
    m_helpBox = group("Help", "HelpBox", drawBox);
    auto *helpLayout = new QVBoxLayout(m_helpBox);
    m_helpText = named(new QLabel(m_helpBox), "HelpText");
    m_helpText->setWordWrap(true);
    helpLayout->addWidget(m_helpText);
    drawLayout->addWidget(m_helpBox, 5, 0, 1, 2);
    layout->addWidget(drawBox);
    m_groups[DrawContourLogic::Draw] = drawBox;

    // Generate.
    auto *generateBox = group("Automatic Generation", "GenerateContourGroupBox", m_page);
    auto *generateLayout = new QGridLayout(generateBox);
    generateLayout->setColumnStretch(0, 1);
    generateLayout->setColumnStretch(1, 1);
    auto *fromSegmentations = named(new QPushButton("From existing segmentations", generateBox),
                                    "FromSegmentationsButton");
    generateLayout->addWidget(fromSegmentations, 1, 0, 1, 4);
    m_generationFrames = new FrameSelector(m_logic.generationFrames, generateBox);
    generateLayout->addWidget(m_generationFrames, 2, 0, 1, 4);
    generateLayout->addWidget(named(new QLabel("Division factor", generateBox), "label_6"), 3, 0);
    auto *division = named(new QSlider(Qt::Horizontal, generateBox), "divisionFactorSlider");
    division->setRange(0, 99);
    generateLayout->addWidget(division, 3, 1);
    m_divisionFactor = named(new QLabel(generateBox), "labelDivisionFactor");
    generateLayout->addWidget(m_divisionFactor, 3, 2);
    auto *generateActive
        = named(new QCheckBox("Only Active Label", generateBox), "checkBoxGenerateActiveLabel");
    generateLayout->addWidget(generateActive, 4, 0, 1, 4);
    UI::bind(division, m_logic.divisionSlider);
    UI::bind(generateActive, m_logic.generateOnlyActiveLabel);
    layout->addWidget(generateBox);
    m_groups[DrawContourLogic::Generate] = generateBox;

    // Clear.
    auto *clearBox = group("Clear", "ModifyGroupBox", m_page);
    auto *clearLayout = new QVBoxLayout(clearBox);
    auto *clearButton = named(new QPushButton("Clear", clearBox), "ClearAllLabelButton");
    clearLayout->addWidget(clearButton);
    m_clearFrames = new FrameSelector(m_logic.clearFrames, clearBox);
    clearLayout->addWidget(m_clearFrames);
    auto *clearActive
        = named(new QCheckBox("Clear Only Active Label", clearBox), "checkBoxOnlyActiveLabel");
    auto *preserve
        = named(new QCheckBox("Preserve Segmentation", clearBox), "PreserveSegmentationCheckBox");
    clearLayout->addWidget(clearActive);
    clearLayout->addWidget(preserve);
    UI::bind(clearActive, m_logic.clearOnlyActiveLabel);
    UI::bind(preserve, m_logic.preserveSegmentation);
    layout->addWidget(clearBox);
    m_groups[DrawContourLogic::Clear] = clearBox;

    // Import and export.
    auto *filesBox = group("Import-Export", "ImportExportGroupBox", m_page);
    auto *filesLayout = new QHBoxLayout(filesBox);
    auto *importButton = named(new QPushButton("Import", filesBox), "ImportButton");
    importButton->setToolTip("Import contours from json/xml");
    auto *exportButton = named(new QPushButton("Export", filesBox), "ExportButton");
    exportButton->setToolTip("Export contours as json/xml");
    filesLayout->addWidget(importButton);
    filesLayout->addWidget(exportButton);
    layout->addWidget(filesBox);
    m_groups[DrawContourLogic::ImportExport] = filesBox;

    // Propagate.
    auto *propagateBox = group("Propagate", "PropagateGroupBox", m_page);
    auto *propagateLayout = new QVBoxLayout(propagateBox);
    auto *propagateButton = named(new QPushButton("Propagate", propagateBox), "PropagateButton");
    propagateLayout->addWidget(propagateButton);
    auto *directionBox = group("Direction", "groupBox", propagateBox);
    auto *directionLayout = new QVBoxLayout(directionBox);
    auto *direction = named(new QComboBox(directionBox), "DirectionComboBox");
    for (const char *text : kDirectionTexts)
        direction->addItem(text);
    directionLayout->addWidget(direction);
    propagateLayout->addWidget(directionBox);
    auto *scopeSelected = named(new QRadioButton("Selected"), "radioButtonPropagateSelected");
    auto *scopeActive = named(new QRadioButton("Active Label"), "radioButtonPropagateActiveLabel");
    auto *scopeAll = named(new QRadioButton("All"), "radioButtonPropagateAll");
    propagateLayout->addWidget(row(propagateBox, {scopeSelected, scopeActive, scopeAll}, true));
    UI::bind(direction, m_logic.direction);
    layout->addWidget(propagateBox);
    m_groups[DrawContourLogic::Propagate] = propagateBox;

    // Contour list.
    auto *listBox = group("Contour List", "ContoursListGroupBox", m_page);
    auto *listLayout = new QVBoxLayout(listBox);
    m_viewAllFrames = named(new QRadioButton("All Frames"), "radioButtonViewAllFrames");
    m_viewFocusFrame = named(new QRadioButton("Focus Frame"), "radioButtonViewFocusFrame");
    m_viewFocusFrame->setChecked(true);
    listLayout->addWidget(row(listBox, {m_viewAllFrames, m_viewFocusFrame}, true));
    auto *viewManual = named(new QCheckBox("Manual"), "checkBoxViewManual");
    auto *viewAutomatic = named(new QCheckBox("Automatic"), "checkBoxViewPropagated");
    listLayout->addWidget(row(listBox, {viewManual, viewAutomatic}, true));
    auto *viewActive
        = named(new QCheckBox("Only active label", listBox), "checkBoxViewOnlyActiveLabel");
    listLayout->addWidget(viewActive);
    m_table = named(new QTableWidget(listBox), "ContoursTable");
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setCascadingSectionResizes(true);
    m_table->horizontalHeader()->setMinimumSectionSize(60);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->verticalHeader()->setVisible(false);
    // The columns stretch to the table's width: a horizontal bar would only cover the last row
    // when the vertical one appears.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setMinimumHeight(160);
    listLayout->addWidget(m_table);
    UI::bind(viewManual, m_logic.table().viewManual);
    UI::bind(viewAutomatic, m_logic.table().viewAutomatic);
    UI::bind(viewActive, m_logic.table().viewOnlyActiveLabel);
    layout->addWidget(listBox);
    layout->addStretch(1);

    // Wiring.
    UI::bind(m_operations, m_logic.operation);
    UI::follow(m_page, m_logic.operation.signalValueChanged, [this] { showOperation(); });
    UI::follow(m_page, m_logic.contourKinds().signalChanged, [this] { showKinds(); });
    UI::follow(m_page, m_logic.kind.signalValueChanged, [this] {
        const QSignalBlocker block(m_kinds);
        m_kinds->setCurrentIndex(m_logic.kind.value());
        showKindParameters();
    });
    QObject::connect(m_kinds, qOverload<int>(&QComboBox::currentIndexChanged), m_page,
                     [this](int index) { m_logic.kind.setValue(index); });
    UI::follow(m_page, m_logic.adaptiveness.signalValueChanged, [this] {
        m_adaptivenessValue->setText(QString::number(m_logic.adaptiveness.value()));
    });
    UI::follow(m_page, m_logic.divisionSlider.signalValueChanged, [this] {
        m_divisionFactor->setText(QString::number(m_logic.divisionSlider.value() + 1));
    });
    UI::follow(m_page, m_logic.drawingSession().signalStateChanged, [this] { showState(); });
    UI::follow(m_page, m_logic.table().signalChanged, [this] { rebuildTable(); });
    UI::follow(m_page, m_logic.signalDataSetShown, [this] { showDataSet(); });
    QObject::connect(m_viewAllFrames, &QRadioButton::toggled, m_page,
                     [this](bool on) { m_logic.table().viewAllFrames.setValue(on); });
    QObject::connect(scopeSelected, &QRadioButton::toggled, m_page, [this](bool on) {
        if (on)
            m_logic.propagationScope.setValue(DrawContourLogic::Selected);
    });
    QObject::connect(scopeActive, &QRadioButton::toggled, m_page, [this](bool on) {
        if (on)
            m_logic.propagationScope.setValue(DrawContourLogic::ActiveLabel);
    });
    QObject::connect(scopeAll, &QRadioButton::toggled, m_page, [this](bool on) {
        if (on)
            m_logic.propagationScope.setValue(DrawContourLogic::All);
    });
    scopeAll->setChecked(true);
    QObject::connect(m_draw, &QPushButton::clicked, m_page, [this] { m_logic.draw(); });
    QObject::connect(m_accept, &QPushButton::clicked, m_page,
                     [this] { m_logic.drawingSession().accept(); });
    QObject::connect(m_discard, &QPushButton::clicked, m_page,
                     [this] { m_logic.drawingSession().discard(); });
    QObject::connect(clearButton, &QPushButton::clicked, m_page,
                     [this] { m_logic.removeAllContours(); });
    QObject::connect(fromSegmentations, &QPushButton::clicked, m_page,
                     [this] { m_logic.generateContours(); });
    QObject::connect(propagateButton, &QPushButton::clicked, m_page,
                     [this] { m_logic.propagateContours(); });
    QObject::connect(exportButton, &QPushButton::clicked, m_page, [this] { exportContours(); });
    QObject::connect(importButton, &QPushButton::clicked, m_page, [this] { importContours(); });
    QObject::connect(m_table, &QTableWidget::customContextMenuRequested, m_page,
                     [this](const QPoint &position) { showTableMenu(position); });
    QObject::connect(m_table, &QTableWidget::itemSelectionChanged, m_page, [this] {
        QTableWidgetItem *item = m_table->currentItem();
        if (item && !m_table->selectedItems().isEmpty())
            m_logic.retrieveContour(item->data(kFrameRole).toInt(), item->data(kIndexRole).toInt());
    });
    QObject::connect(m_table, &QTableWidget::itemChanged, m_page, [this](QTableWidgetItem *item) {
        if (item && item->column() == 0)
            m_logic.table().renameContour(item->data(kFrameRole).toInt(),
                                          item->data(kIndexRole).toInt(),
                                          item->text().toStdString());
    });

    m_adaptivenessValue->setText(QString::number(m_logic.adaptiveness.value()));
    m_divisionFactor->setText(QString::number(m_logic.divisionSlider.value() + 1));
    showKinds();
    showOperation();
    showDataSet();
    showState();
    rebuildTable();
    return m_page;
}

void DrawContourAction::showKinds()
{
    if (!m_page)
        return;
    const QSignalBlocker block(m_kinds);
    m_kinds->clear();
    m_kinds->addItems(m_logic.contourKinds().list());
    m_kinds->setCurrentIndex(m_logic.kind.value() < m_kinds->count() ? m_logic.kind.value() : -1);
    showKindParameters();
}

void DrawContourAction::showKindParameters()
{
    const bool closed = DrawContourLogic::isContourClosed(m_logic.contourKinds().current());
    m_closedParams->setVisible(closed);
    m_openParams->setVisible(!closed);
}

void DrawContourAction::showOperation()
{
    if (!m_page)
        return;
    for (int i = 0; i < 5; ++i)
        m_groups[std::size_t(i)]->setVisible(i == m_logic.operation.value());
}

void DrawContourAction::showDataSet()
{
    if (!m_page)
        return;
    const bool multi = m_logic.multiFrame();
    m_viewAllFrames->setVisible(multi);
    m_viewFocusFrame->setVisible(multi);
    m_generationFrames->setVisible(multi);
    m_clearFrames->setVisible(multi);
    setItemEnabled(m_operations, DrawContourLogic::Propagate, multi);
    setItemEnabled(m_operations, DrawContourLogic::Generate, !m_logic.is3D());
    rebuildTable();
}

void DrawContourAction::showState()
{
    if (!m_page)
        return;
    m_discard->setEnabled(m_logic.drawing());
    m_accept->setEnabled(m_logic.contourClosed());
    m_helpBox->setVisible(m_logic.drawing());
    m_helpText->setText(
        m_logic.contourClosed()
            ? "<b>Left click on a point & drag</b>: Move the entire contour<br><b>Right click & "
              "drag</b>: Move a control point<br><b>Ctrl + left click on an existing "
              "point</b>: Add new control points<br><b>Ctrl + right click</b>: Remove a control "
              "point"
            : "<b>Left click</b>: Add a control point<br><b>Right click</b>: Add a last point and "
              "close the contour");
}

void DrawContourAction::rebuildTable()
{
    if (!m_page)
        return;
    const QSignalBlocker block(m_table);
    m_table->clearContents();
    m_table->setRowCount(0);
    const bool multi = m_logic.multiFrame();
    QStringList headers{"Name"};
    if (multi)
        headers << "Frame";
    headers << "Creation Mode";
    m_table->setColumnCount(headers.size());
    m_table->setHorizontalHeaderLabels(headers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    const std::vector<ContourRow> rows = m_logic.table().rows();
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const ContourRow &contour = rows[std::size_t(r)];
        QStringList cells{contour.name};
        if (multi)
            cells << contour.frameText;
        cells << contour.mode;
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setData(kFrameRole, contour.frame);
            item->setData(kIndexRole, contour.index);
            item->setFlags(c == 0 ? Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled
                                  : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            m_table->setItem(r, c, item);
        }
    }
    const int selected = m_logic.selectedRow();
    if (selected >= 0)
        m_table->selectRow(selected);
}

void DrawContourAction::showTableMenu(const QPoint &position)
{
    QTableWidgetItem *item = m_table->itemAt(position);
    if (!item)
        return;
    const int frame = item->data(kFrameRole).toInt();
    const int index = item->data(kIndexRole).toInt();
    QMenu menu(m_table);
    menu.addAction("Set to Manual", m_page,
                   [=] { m_logic.table().setCreationMode(frame, index, true); });
    menu.addAction("Set to Automatic", m_page,
                   [=] { m_logic.table().setCreationMode(frame, index, false); });
    menu.exec(m_table->viewport()->mapToGlobal(position));
}

void DrawContourAction::exportContours()
{
    const QString path = QtHelpers::getSaveFilename(
        m_groups[DrawContourLogic::ImportExport], "exportContours", "Export Contours",
        QObject::tr("JSON file (*.json);;XML file (*.xml)"));
    if (path.isEmpty())
        return;
    auto result = m_logic.exportContours(path.toStdString());
    if (!result)
        UI::showError("Export Contours", QString::fromStdString(result.error().message), m_page);
}

void DrawContourAction::importContours()
{
    const QString path = QtHelpers::getOpenFilename(
        m_groups[DrawContourLogic::ImportExport], "importContours", "Import Contours",
        QObject::tr("JSON file (*json);;XML files (*.xml)"));
    if (path.isEmpty())
        return;
    auto result = m_logic.importContours(path.toStdString());
    if (!result)
        UI::showError("Import Contours", QString::fromStdString(result.error().message), m_page);
}

namespace {
const AnnotationActionHelpers::ProvideTool<DrawContourAction>
    g_drawContour(DrawContourLogic::identity());
}  // namespace

}  // namespace Quarvex
