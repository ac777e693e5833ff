/*
 * Builds the contour tool's page and connects it to the logic, which does the actual work. ui()
 * creates one group box per operation plus the label selector and the contour list, then wires
 * them and brings them up to date. Options travel between controls and the logic's parameters
 * through bindings, buttons call the logic, and the logic's signals lead back to the show
 * functions that refresh the page. Message boxes, the hover popup and the progress windows are
 * supplied to the logic as callbacks set in the constructor. The table is refilled through its
 * binding, so that filling it is not taken for a pick or a rename by the user.
 */
#include "tools/contour/ui/DrawContourAction.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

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

namespace Form = UI::Form;

namespace {

// Each table cell carries the frame and the index of its contour, so a click, an edit or a menu on
// whichever column leads back to the stored contour.
constexpr int kFrameRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;

/// Enables or disables one entry of a combo box.
void setItemEnabled(QComboBox *box, int index, bool enabled)
{
    // A combo box has a QStandardItemModel unless it is given another model; with a different
    // model or an index out of range nothing happens.
    auto *model = qobject_cast<QStandardItemModel *>(box->model());
    if (QStandardItem *item = model ? model->item(index) : nullptr)
        item->setEnabled(enabled);
}

}  // namespace

DrawContourAction::DrawContourAction()
    : ToolAction(DrawContourLogic::identity())
    , m_logic(*this)
{
    // The callbacks are installed before ui() builds the page. They read m_page when they are
    // called, not here, so they pick up the page that exists then.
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
        // Finds the button by object name, so the names used below have to match those given in
        // buildGenerateGroup() and buildPropagateGroup(). Without a page the window gets no button
        // to attach to.
        return m_page ? m_page->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
    };
    // The call has to last until the work is done: generateContours() reads the traced contours
    // right after it, and the work refers to that function's locals.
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

QWidget *DrawContourAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionDrawContour");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    m_labelSelector = ToolForm::addLabelGroup(layout, sharedState->labelMap, 7);
    auto operations = Form::addGroup(layout, "Operations", "CreationModeGroupBox");
    m_operations = Form::comboBox("OperationsModeComboBox", operations.box,
                                  {"Draw", "Clear", "Generate", "Import-Export", "Propagate"});
    operations.layout->addWidget(m_operations);
    buildDrawGroup(layout);
    buildGenerateGroup(layout);
    buildClearGroup(layout);
    buildFilesGroup(layout);
    buildPropagateGroup(layout);
    buildListGroup(layout);
    layout->addStretch(1);
    // Comes after the builders, because it connects widgets they create. The show calls that
    // follow set the first state, since the signals report only later changes.
    wire();
    showOperation();
    showDataSet();
    showState();
    rebuildTable();
    return m_page;
}

void DrawContourAction::buildDrawGroup(QVBoxLayout *layout)
{
    auto draw = Form::addGroup<QGridLayout>(layout, "Draw Manually", "DrawContourGroupBox");
    QGroupBox *box = draw.box;
    m_draw = Form::button("Draw", "DrawContourButton", box, "Press Space");
    draw.layout->addWidget(m_draw, 0, 0, 1, 2);
    draw.layout->addWidget(Form::label("Type", "label", box), 1, 0);
    m_kinds = Form::named(new QComboBox(box), "ContourTypeComboBox");
    draw.layout->addWidget(m_kinds, 1, 1);

    m_refine = Form::checkBox("Auto-Refine", "RefineCheckBox", nullptr);
    auto *marginCaption = Form::label("Refinement Margin", "label_2", nullptr);
    marginCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *margin = Form::spinBox("RefineSpinBox", 1, 99, nullptr);
    // Closed and open kinds have separate parameter panels, in rows 2 and 3 of the grid;
    // showKindParameters() shows one and hides the other.
    m_closedParams = Form::named(Form::rowWidget(box, {m_refine, nullptr, marginCaption, margin}),
                                 "ClosedContoursParams");
    draw.layout->addWidget(m_closedParams, 2, 0, 1, 2);

    m_openParams = Form::named(new QWidget(box), "OpenContoursParams");
    auto *open = new QGridLayout(m_openParams);
    open->setContentsMargins(0, 0, 0, 0);
    auto *radius
        = Form::addSpinRow(open, 0, "Radius", "label_3", "RadiusSpinBox", 1, 99, /*span=*/2);
    open->addWidget(Form::label("Adaptiveness", "label_5", m_openParams), 1, 0);
    auto *slider = Form::named(new QSlider(Qt::Horizontal, m_openParams), "AdaptivenessSlider");
    slider->setRange(0, 100);
    open->addWidget(slider, 1, 1);
    // Left empty here; showValues() writes the number at the end of wire() and whenever the
    // slider's parameter changes.
    m_adaptivenessValue = Form::label({}, "LabelAdaptiveness", m_openParams);
    open->addWidget(m_adaptivenessValue, 1, 2);
    draw.layout->addWidget(m_openParams, 3, 0, 1, 2);

    m_accept = Form::button("Accept", "AcceptContourButton", box, "Press Enter");
    m_accept->setProperty("accept", true);
    m_discard = Form::button("Discard", "DiscardContourButton", box, "Press Del");
    m_discard->setProperty("cancel", true);
    draw.layout->addWidget(m_accept, 4, 0);
    draw.layout->addWidget(m_discard, 4, 1);
    m_helpBox = Form::named(new QGroupBox("Help", box), "HelpBox");
    m_helpText = Form::label({}, "HelpText", m_helpBox);
    m_helpText->setWordWrap(true);
    (new QVBoxLayout(m_helpBox))->addWidget(m_helpText);
    draw.layout->addWidget(m_helpBox, 5, 0, 1, 2);
    // The group is filed under its operation's enum value. showOperation() relies on this: it
    // compares the position in m_groups with the chosen operation.
    m_groups[DrawContourLogic::Draw] = box;

    // The margin and radius boxes are not kept as members: once bound, they are reached through
    // the logic's parameters alone.
    UI::bind(m_refine, m_logic.refine);
    UI::bind(margin, m_logic.refineSize);
    UI::bind(radius, m_logic.radius);
    UI::bind(slider, m_logic.adaptiveness);
}

void DrawContourAction::buildGenerateGroup(QVBoxLayout *layout)
{
    auto generate
        = Form::addGroup<QGridLayout>(layout, "Automatic Generation", "GenerateContourGroupBox");
    QGroupBox *box = generate.box;
    generate.layout->setColumnStretch(0, 1);
    generate.layout->setColumnStretch(1, 1);
    auto *fromSegmentations
        = Form::button("From existing segmentations", "FromSegmentationsButton", box);
    generate.layout->addWidget(fromSegmentations, 1, 0, 1, 4);
    // Works directly on the logic's range, which generateContours() reads when the button is
    // clicked. The pointer is kept so that showDataSet() can hide the selector when there is a
    // single frame.
    m_generationFrames = new FrameSelector(m_logic.generationFrames, box);
    m_generationFrames->setObjectName("GenerationFrameSelector");
    generate.layout->addWidget(m_generationFrames, 2, 0, 1, 4);
    generate.layout->addWidget(Form::label("Division factor", "label_6", box), 3, 0);
    auto *division = Form::named(new QSlider(Qt::Horizontal, box), "divisionFactorSlider");
    // The slider holds the factor minus one: its ends 0 and 99 stand for the factors 1 and 100,
    // the same limits that generateContours() clamps to.
    division->setRange(0, 99);
    generate.layout->addWidget(division, 3, 1);
    m_divisionFactor = Form::label({}, "labelDivisionFactor", box);
    generate.layout->addWidget(m_divisionFactor, 3, 2);
    auto *onlyActive = Form::checkBox("Only Active Label", "checkBoxGenerateActiveLabel", box);
    generate.layout->addWidget(onlyActive, 4, 0, 1, 4);
    m_groups[DrawContourLogic::Generate] = box;

    UI::bind(division, m_logic.divisionSlider);
    UI::bind(onlyActive, m_logic.generateOnlyActiveLabel);
    // The page is the context object of the connection, so Qt drops the connection when the page
    // is destroyed, even if the logic lives on.
    QObject::connect(fromSegmentations, &QPushButton::clicked, m_page,
                     [this] { m_logic.generateContours(); });
}

void DrawContourAction::buildClearGroup(QVBoxLayout *layout)
{
    auto clear = Form::addGroup(layout, "Clear", "ModifyGroupBox");
    auto *button = Form::button("Clear", "ClearAllLabelButton", clear.box);
    clear.layout->addWidget(button);
    m_clearFrames = new FrameSelector(m_logic.clearFrames, clear.box);
    m_clearFrames->setObjectName("ClearFrameSelector");
    clear.layout->addWidget(m_clearFrames);
    auto *onlyActive
        = Form::checkBox("Clear Only Active Label", "checkBoxOnlyActiveLabel", clear.box);
    auto *preserve
        = Form::checkBox("Preserve Segmentation", "PreserveSegmentationCheckBox", clear.box);
    clear.layout->addWidget(onlyActive);
    clear.layout->addWidget(preserve);
    m_groups[DrawContourLogic::Clear] = clear.box;

    // The two options are independent: one narrows the contours that are removed, the other keeps
    // the label map's pixels while the contours go. Both are read at the click.
    UI::bind(onlyActive, m_logic.clearOnlyActiveLabel);
    UI::bind(preserve, m_logic.preserveSegmentation);
    QObject::connect(button, &QPushButton::clicked, m_page,
                     [this] { m_logic.removeAllContours(); });
}

void DrawContourAction::buildFilesGroup(QVBoxLayout *layout)
{
    auto files = Form::addGroup<QHBoxLayout>(layout, "Import-Export", "ImportExportGroupBox");
    auto *importButton
        = Form::button("Import", "ImportButton", files.box, "Import contours from json/xml");
    auto *exportButton
        = Form::button("Export", "ExportButton", files.box, "Export contours as json/xml");
    files.layout->addWidget(importButton);
    files.layout->addWidget(exportButton);
    m_groups[DrawContourLogic::ImportExport] = files.box;

    // These buttons go through the page's own functions, because a file has to be chosen before
    // the logic can be called, and an error has to be shown afterwards.
    QObject::connect(exportButton, &QPushButton::clicked, m_page, [this] { exportContours(); });
    QObject::connect(importButton, &QPushButton::clicked, m_page, [this] { importContours(); });
}

void DrawContourAction::buildPropagateGroup(QVBoxLayout *layout)
{
    auto propagate = Form::addGroup(layout, "Propagate", "PropagateGroupBox");
    auto *button = Form::button("Propagate", "PropagateButton", propagate.box);
    propagate.layout->addWidget(button);
    auto direction = Form::addGroup(propagate.layout, "Direction", "groupBox");
    auto *directions = Form::comboBox("DirectionComboBox", direction.box,
                                      {"Forward", "Backward", "Backward + Forward"});
    direction.layout->addWidget(directions);
    struct Choice
    {
        const char *text, *name;
        int scope;
    };
    QList<QRadioButton *> scopes;
    // The order of the choices matters: the buttons are addressed by position below, and position
    // 2 is the one checked at the start.
    for (const Choice &choice :
         {Choice{"Selected", "radioButtonPropagateSelected", DrawContourLogic::Selected},
          Choice{"Active Label", "radioButtonPropagateActiveLabel", DrawContourLogic::ActiveLabel},
          Choice{"All", "radioButtonPropagateAll", DrawContourLogic::All}}) {
        auto *radio = Form::radioButton(choice.text, choice.name, nullptr);
        QObject::connect(radio, &QRadioButton::toggled, m_page,
                         [this, scope = choice.scope](bool on) {
                             // Changing the choice toggles two buttons, the old one off and the
                             // new one on. Reacting to the second alone gives a single write with
                             // the right scope.
                             if (on)
                                 m_logic.propagationScope.setValue(scope);
                         });
        scopes << radio;
    }
    // Qt makes radio buttons exclusive among siblings, so the three share one row widget, apart
    // from the radio buttons of the contour list.
    propagate.layout->addWidget(
        Form::rowWidget(propagate.box, {scopes[0], scopes[1], scopes[2], nullptr}));
    // Done after connecting, so the toggle also writes All into propagationScope. Building the
    // page thus resets the scope to match the button shown.
    scopes[2]->setChecked(true);
    m_groups[DrawContourLogic::Propagate] = propagate.box;

    UI::bind(directions, m_logic.direction);
    QObject::connect(button, &QPushButton::clicked, m_page,
                     [this] { m_logic.propagateContours(); });
}

void DrawContourAction::buildListGroup(QVBoxLayout *layout)
{
    auto list = Form::addGroup(layout, "Contour List", "ContoursListGroupBox");
    m_viewAllFrames = Form::radioButton("All Frames", "radioButtonViewAllFrames", nullptr);
    m_viewFocusFrame = Form::radioButton("Focus Frame", "radioButtonViewFocusFrame", nullptr);
    // Checked before the connection below is made, so this initial choice does not write to the
    // table's parameters.
    m_viewFocusFrame->setChecked(true);
    list.layout->addWidget(Form::rowWidget(list.box, {m_viewAllFrames, m_viewFocusFrame, nullptr}));
    auto *manual = Form::named(new QCheckBox("Manual"), "checkBoxViewManual");
    auto *automatic = Form::named(new QCheckBox("Automatic"), "checkBoxViewPropagated");
    list.layout->addWidget(Form::rowWidget(list.box, {manual, automatic, nullptr}));
    auto *onlyActive = Form::checkBox("Only active label", "checkBoxViewOnlyActiveLabel", list.box);
    list.layout->addWidget(onlyActive);
    m_table = Form::named(new QTableWidget(list.box), "ContoursTable");
    // A double click opens an editor only in the name column, because showTable() leaves the
    // editable flag off the other cells.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked);
    // With one whole row selected at a time, the current item is enough to tell which contour the
    // user picked.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    QHeaderView *header = m_table->horizontalHeader();
    header->setCascadingSectionResizes(true);
    header->setMinimumSectionSize(60);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    m_table->verticalHeader()->setVisible(false);
    // The columns stretch to the table's width: a horizontal bar would only cover the last row
    // when the vertical one appears.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this policy Qt emits customContextMenuRequested instead of handling the menu itself;
    // wire() connects that signal to showTableMenu().
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setMinimumHeight(160);
    list.layout->addWidget(m_table);

    UI::bind(manual, m_logic.table().viewManual);
    UI::bind(automatic, m_logic.table().viewAutomatic);
    UI::bind(onlyActive, m_logic.table().viewOnlyActiveLabel);
    // One connection serves both buttons, as they exclude each other: choosing "Focus Frame"
    // switches "All Frames" off, which arrives here as false.
    QObject::connect(m_viewAllFrames, &QRadioButton::toggled, m_page,
                     [this](bool on) { m_logic.table().viewAllFrames.setValue(on); });
}

void DrawContourAction::wire()
{
    UI::bind(m_operations, m_logic.operation);
    UI::follow(m_page, m_logic.operation.signalValueChanged, [this] { showOperation(); });
    // The entries follow the kinds the logic offers; the current one follows the kind.
    m_kindsBinding = UI::bind(
        m_kinds, m_logic.kind, qOverload<int>(&QComboBox::currentIndexChanged),
        [this](QComboBox *, int) { showKinds(); }, [](QComboBox *c) { return c->currentIndex(); });
    UI::follow(m_page, m_logic.contourKinds().signalChanged, [this] { m_kindsBinding->refresh(); });
    UI::follow(m_page, m_logic.adaptiveness.signalValueChanged, [this] { showValues(); });
    UI::follow(m_page, m_logic.divisionSlider.signalValueChanged, [this] { showValues(); });
    UI::follow(m_page, m_logic.drawingSession().signalStateChanged, [this] { showState(); });
    // The table shows the logic's contours; only the user's picks and renames go back.
    m_tableBinding
        = new UI::SettingBinding(m_table, m_logic.table().signalChanged, [this] { showTable(); });
    UI::follow(m_page, m_logic.signalDataSetShown, [this] { showDataSet(); });
    QObject::connect(m_draw, &QPushButton::clicked, m_page, [this] { m_logic.draw(); });
    QObject::connect(m_accept, &QPushButton::clicked, m_page,
                     [this] { m_logic.drawingSession().accept(); });
    QObject::connect(m_discard, &QPushButton::clicked, m_page,
                     [this] { m_logic.drawingSession().discard(); });
    QObject::connect(m_table, &QTableWidget::customContextMenuRequested, m_page,
                     [this](const QPoint &position) { showTableMenu(position); });
    // Qt emits this signal also when showTable() selects a row, so the handler runs through the
    // binding, which keeps the page's own updates from being sent back as picks.
    QObject::connect(m_table, &QTableWidget::itemSelectionChanged, m_tableBinding, [this] {
        m_tableBinding->controlChanged([this] {
            QTableWidgetItem *item = m_table->currentItem();
            // The current item can outlive the selection, so an empty selection is tested
            // separately; clearing the selection must not take a contour back into editing.
            if (item && !m_table->selectedItems().isEmpty())
                m_logic.retrieveContour(item->data(kFrameRole).toInt(),
                                        item->data(kIndexRole).toInt());
        });
    });
    QObject::connect(m_table, &QTableWidget::itemChanged, m_tableBinding,
                     [this](QTableWidgetItem *item) {
                         m_tableBinding->controlChanged([this, item] {
                             // Column 0 holds the name and is the one column the user can edit.
                             // The cell's stored frame and index tell the logic which contour to
                             // rename.
                             if (item && item->column() == 0)
                                 m_logic.table().renameContour(item->data(kFrameRole).toInt(),
                                                               item->data(kIndexRole).toInt(),
                                                               item->text().toStdString());
                         });
                     });
    // The two number labels are still empty at this point, and the signals followed above would
    // fill them only at the next change.
    showValues();
}

void DrawContourAction::showValues()
{
    m_adaptivenessValue->setText(QString::number(m_logic.adaptiveness.value()));
    // Shows the factor and not the slider's position: position 20 reads as 21, the value
    // generateContours() uses.
    m_divisionFactor->setText(QString::number(m_logic.divisionSlider.value() + 1));
}

void DrawContourAction::showKinds()
{
    if (!m_page)
        return;
    // The entries are compared first and replaced only when they differ, since clearing a combo
    // box also resets its current index.
    const QStringList kinds = m_logic.contourKinds().list();
    QStringList shown;
    for (int i = 0; i < m_kinds->count(); ++i)
        shown << m_kinds->itemText(i);
    if (shown != kinds) {
        m_kinds->clear();
        m_kinds->addItems(kinds);
    }
    // The kind may lie beyond a list that has just become shorter: with four entries, index 5
    // shows no selection (-1), while index 3 is shown as it is.
    m_kinds->setCurrentIndex(m_logic.kind.value() < m_kinds->count() ? m_logic.kind.value() : -1);
    showKindParameters();
}
void DrawContourAction::showKindParameters()
{
    const bool closed = ContourKinds::isClosed(m_logic.contourKinds().current());
    m_closedParams->setVisible(closed);
    m_openParams->setVisible(!closed);
}

void DrawContourAction::showOperation()
{
    if (!m_page)
        return;
    // The bound is the number of operations in the logic's enum, and each of them needs a group in
    // m_groups. A new operation has to be added to the enum, the combo box, the builders and this
    // loop.
    for (int i = 0; i < 5; ++i)
        m_groups[std::size_t(i)]->setVisible(i == m_logic.operation.value());
}

void DrawContourAction::showDataSet()
{
    if (!m_page)
        return;
    const bool multi = m_logic.store().multiFrame();
    // With a single frame there is no range to choose and nothing to propagate to, so the frame
    // controls disappear and the Propagate entry is disabled.
    m_viewAllFrames->setVisible(multi);
    m_viewFocusFrame->setVisible(multi);
    m_generationFrames->setVisible(multi);
    m_clearFrames->setVisible(multi);
    setItemEnabled(m_operations, DrawContourLogic::Propagate, multi);
    // Matches the logic, where generateContours() returns at once on volumes.
    setItemEnabled(m_operations, DrawContourLogic::Generate, !m_logic.store().is3D());
    // The table has a "Frame" column only for several frames, so its layout depends on the dataset
    // as well as on the contours.
    rebuildTable();
}

void DrawContourAction::showState()
{
    if (!m_page)
        return;
    // Discard is available as soon as a contour is being drawn, Accept only once it is closed. The
    // help text follows the same step: placing points before closing, moving and editing them
    // after.
    m_discard->setEnabled(m_logic.drawingSession().drawing());
    m_accept->setEnabled(m_logic.drawingSession().contourClosed());
    m_helpBox->setVisible(m_logic.drawingSession().drawing());
    m_helpText->setText(
        m_logic.drawingSession().contourClosed()
            ? "<b>Left click on a point & drag</b>: Move the entire contour<br><b>Right click & "
              "drag</b>: Move a control point<br><b>Ctrl + left click on an existing "
              "point</b>: Add new control points<br><b>Ctrl + right click</b>: Remove a control "
              "point"
            : "<b>Left click</b>: Add a control point<br><b>Right click</b>: Add a last point and "
              "close the contour");
}

void DrawContourAction::rebuildTable()
{
    // Refreshes through the binding instead of calling showTable() directly, so that the signals
    // of the refill are not treated as user input. Before wire() has created the binding there is
    // nothing to refresh.
    if (m_page && m_tableBinding)
        m_tableBinding->refresh();
}

void DrawContourAction::showTable()
{
    m_table->clearContents();
    m_table->setRowCount(0);
    const bool multi = m_logic.store().multiFrame();
    QStringList headers{"Name"};
    // The name stays in column 0 whatever the dataset, as the rename handler expects. The optional
    // column moves "Creation Mode" from column 1 to column 2.
    if (multi)
        headers << "Frame";
    headers << "Creation Mode";
    m_table->setColumnCount(headers.size());
    m_table->setHorizontalHeaderLabels(headers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    const std::vector<ContourRow> rows = m_logic.table().rows();
    // The rows have to exist before the cells are set, because setItem() places items only within
    // the table's current size.
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const ContourRow &contour = rows[std::size_t(r)];
        QStringList cells{contour.name};
        if (multi)
            cells << contour.frameText;
        cells << contour.mode;
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // The data goes in before the item joins the table, so both numbers are present by the
            // time handlers can see the item.
            item->setData(kFrameRole, contour.frame);
            item->setData(kIndexRole, contour.index);
            item->setFlags(c == 0 ? Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled
                                  : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // The table takes ownership of the item, and clearContents() deletes it at the next
            // refill; item pointers must not be kept beyond that.
            m_table->setItem(r, c, item);
        }
    }
    // A negative row means that no listed contour is picked. Otherwise the selection, lost with
    // the old rows, is put back.
    const int selected = m_logic.table().selectedRow();
    if (selected >= 0)
        m_table->selectRow(selected);
}

void DrawContourAction::showTableMenu(const QPoint &position)
{
    QTableWidgetItem *item = m_table->itemAt(position);
    if (!item)
        return;
    // Both numbers are copied out of the item, and the actions capture the copies: a refill of the
    // table would delete the item itself.
    const int frame = item->data(kFrameRole).toInt();
    const int index = item->data(kIndexRole).toInt();
    QMenu menu(m_table);
    menu.addAction("Set to Manual", m_page,
                   [=] { m_logic.table().setCreationMode(frame, index, true); });
    menu.addAction("Set to Automatic", m_page,
                   [=] { m_logic.table().setCreationMode(frame, index, false); });
    // The position is relative to the viewport, not to the table with its header, so the viewport
    // has to map it. exec() returns after the menu closes, so the local menu lives long enough.
    menu.exec(m_table->viewport()->mapToGlobal(position));
}

void DrawContourAction::exportContours()
{
    const QString path = QtHelpers::getSaveFilename(
        m_groups[DrawContourLogic::ImportExport], "exportContours", "Export Contours",
        QObject::tr("JSON file (*.json);;XML file (*.xml)"));
    // An empty path means that the user canceled the dialog.
    if (path.isEmpty())
        return;
    auto result = m_logic.exportContours(path.toStdString());
    // A message appears for errors alone; a result of false, for instance when there is no contour
    // storage, is not an error.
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
    // The logic has refreshed the table by now through its own signal, so the page has only the
    // error left to show.
    if (!result)
        UI::showError("Import Contours", QString::fromStdString(result.error().message), m_page);
}

namespace {
// A namespace-scope object, constructed during static initialization, that ties this page class to
// the tool's identity; nothing else here refers to it.
const AnnotationActionHelpers::ProvideTool<DrawContourAction>
    g_drawContour(DrawContourLogic::identity());
}  // namespace

}  // namespace Quarvex
