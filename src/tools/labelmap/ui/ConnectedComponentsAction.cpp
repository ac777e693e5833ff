/*
 * Builds the page of the connected components tool and keeps it in line with the tool's state. The
 * controls call ConnectedComponentsTool, whose signals return through followTool(); refresh() then
 * sets texts, progress and enabled states from the tool instead of from the widgets. ui() creates
 * the groups first, because wiring, filling and refreshing all use their widgets. The hover popup,
 * the label menu and the pen cursor appear in answer to signals.
 */
#include "tools/labelmap/ui/ConnectedComponentsAction.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace Quarvex {

namespace Form = UI::Form;

namespace {

QColor opaque(const Eigen::Vector4d &rgba)
{
    // QColor accepts components from 0 to 1 only, so they are clamped, and the given alpha is
    // ignored: (1.2, 0.5, -0.1, 0.3) becomes an opaque (1, 0.5, 0).
    return QColor::fromRgbF(std::clamp(rgba[0], 0.0, 1.0), std::clamp(rgba[1], 0.0, 1.0),
                            std::clamp(rgba[2], 0.0, 1.0), 1.0);
}

QPixmap swatch(const Eigen::Vector4d &rgba, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(opaque(rgba));
    return pixmap;
}

QString chunkStyle(const char *variable)
{
    // The variable is resolved on every call, so the style carries the colour in force at that
    // moment.
    return QStringLiteral("QProgressBar::chunk { color: #ffffff; background-color: %1; }")
        .arg(UI::resolveStyleSheetVariable(variable));
}

// The pen cursor of outline drawing, hot spot near its tip.
const QCursor &penCursor()
{
    // Created on first use because a QPixmap needs a running application, which does not exist yet
    // during static initialisation. For a picture 32 pixels wide the hot spot lies at int(6.4) =
    // 6.
    static const QCursor cursor = [] {
        const QPixmap pen(QStringLiteral(":/PenCursor.png"));
        return QCursor(pen, int(pen.width() * 0.2), int(pen.height() * 0.2));
    }();
    return cursor;
}

}  // namespace

ConnectedComponentsAction::ConnectedComponentsAction()
    : ToolAction(ConnectedComponentsTool::identity())
    , m_tool(*this)
{
    setLogic(m_tool);
}

ConnectedComponentsAction::~ConnectedComponentsAction()
{
    // Override cursors form a stack for the whole application. One still pushed by this page must
    // be popped here, or it would stay after the action is gone.
    if (m_penCursor)
        QApplication::restoreOverrideCursor();
}

QWidget *ConnectedComponentsAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionConnectedComponents");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    m_labelSelector
        = ToolForm::addLabelGroup(layout, sharedState->labelMap, 2, "Labels", "groupBox_3");
    // The list keeps the height of its rows; the page scrolls instead.
    m_labelSelector->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    buildAnalysisGroup(layout);
    buildSplitGroup(layout);
    buildAssignGroup(layout);
    layout->addStretch(1);
    m_accept = Form::button("Acc&ept", "AcceptAssignment", m_page);
    m_reset = Form::button("Reset", "Reset", m_page);
    Form::addRow(layout, {m_accept, m_reset});
    // From here on the widgets of all three groups and both buttons must exist.
    wireControls();
    followTool();
    fillAssignments();
    fillSplitViews();
    // Runs last, over the filled lists, and gives the page its first complete state.
    refresh();
    return m_page;
}

void ConnectedComponentsAction::buildAnalysisGroup(QVBoxLayout *layout)
{
    auto analysis = Form::addGroup(layout, "Connected Components Analysis", "groupBox");
    auto *limits = Form::named(new QGroupBox(analysis.box), "groupBox_2");
    limits->setFlat(true);
    auto *grid = new QGridLayout(limits);
    grid->setContentsMargins(0, 0, 0, 0);
    m_minimumSize
        = Form::addSpinRow(grid, 0, "Minimum component size:", "label", "MinimumComponentSize", 1,
                           ConnectedComponentsSettings::kMaximumMinimumSize);
    // Holds only until refresh() puts the tool's own suffix in its place.
    m_minimumSize->setSuffix(" voxels");
    m_minimumVolume = Form::label("0", "MinCompVolumeLabel", limits);
    grid->addWidget(m_minimumVolume, 0, 2);
    m_onlyBiggest = Form::checkBox("Keep only the", "OnlyNBiggest", limits);
    m_numberBiggest = Form::spinBox("NumberBiggest", 1,
                                    ConnectedComponentsSettings::kMaximumNumberBiggest, limits);
    grid->addWidget(m_onlyBiggest, 1, 0);
    grid->addWidget(m_numberBiggest, 1, 1);
    grid->addWidget(Form::label("largest components", "label_3", limits), 1, 2);
    analysis.layout->addWidget(limits);

    // refresh() shows this only while limitsExceedResult() holds.
    m_resetWarning = Form::label(
        "Components may have been removed, click on Reset before starting the analysis again.",
        "LabelWarningReset", analysis.box);
    m_resetWarning->setWordWrap(true);
    QFont italic = m_resetWarning->font();
    italic.setItalic(true);
    m_resetWarning->setFont(italic);
    analysis.layout->addWidget(m_resetWarning);
    // Starts empty; refresh() fills it and hides it again when there is no error text.
    m_analysisError = Form::label({}, "AnalysisError", analysis.box);
    m_analysisError->setWordWrap(true);
    m_analysisError->setStyleSheet(
        QStringLiteral("color: %1;").arg(UI::resolveStyleSheetVariable("red")));
    analysis.layout->addWidget(m_analysisError);

    m_autoStart = Form::checkBox("Auto-Start", "AutoStartAnalysis", analysis.box);
    const Form::RunRow start = Form::addRunRow(analysis.layout, "S&tart", "StartAnalysis",
                                               "AnalysisProgress", {m_autoStart});
    m_start = start.button;
    // Checkable, because the same button starts and cancels: pressed in means that an analysis is
    // awaited.
    m_start->setCheckable(true);
    m_start->setToolTip("Press T");
    m_progress = start.progress;
    addOrRow(analysis.layout);
    m_useLabels
        = Form::button("Use Current Labels as Components", "UseLabelsPushbutton", analysis.box);
    analysis.layout->addWidget(m_useLabels);
}

void ConnectedComponentsAction::addOrRow(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    layout->addLayout(row);
    // Taken from the layout, which must therefore already belong to a widget when this is called.
    QWidget *parent = layout->parentWidget();
    const auto line = [parent](const char *name) {
        auto *frame = Form::named(new QFrame(parent), name);
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        return frame;
    };
    row->addWidget(line("line"), 1);
    auto *orLabel = Form::label("or", "label_2", parent);
    orLabel->setAlignment(Qt::AlignCenter);
    row->addWidget(orLabel);
    row->addWidget(line("line_2"), 1);
}

void ConnectedComponentsAction::buildSplitGroup(QVBoxLayout *layout)
{
    auto split = Form::addGroup<QGridLayout>(layout, "Split Components", "BoxSplit");
    m_boxSplit = split.box;
    m_splitManually = Form::button("&Split Manually", "SplitManually", m_boxSplit, "Press S");
    m_splitManually->setCheckable(true);
    m_splitView = Form::button("Split Along", "SplitView", m_boxSplit);
    // Filled by fillSplitViews(); refresh() hides it together with its button when there are not
    // several slices.
    m_splitViews = Form::named(new QComboBox(m_boxSplit), "SplitViewSelection");
    split.layout->addWidget(m_splitManually, 0, 0);
    split.layout->addWidget(m_splitView, 0, 1);
    split.layout->addWidget(m_splitViews, 0, 2);
}

void ConnectedComponentsAction::buildAssignGroup(QVBoxLayout *layout)
{
    auto assign = Form::addGroup<QGridLayout>(layout, "Label Assignment", "BoxAssign");
    m_boxAssign = assign.box;
    m_unassigned = Form::label({}, "UnassignedComponents", m_boxAssign);
    m_assignManually = Form::button("&Assign Manually", "AssignManually", m_boxAssign, "Press A");
    m_assignManually->setCheckable(true);
    m_setUnassigned = Form::button("Set Unassigned Components to", "SetUnassignedTo", m_boxAssign);
    // Entry 0 is "Previous Label", and the labels follow from entry 1; fillAssignments() sets up
    // this order.
    m_possibleAssignments = Form::named(new QComboBox(m_boxAssign), "PossibleAssignments");
    m_resetAssignments = Form::button("Reset All Assignments", "ResetAssignments", m_boxAssign);
    assign.layout->addWidget(m_unassigned, 0, 0);
    assign.layout->addWidget(m_assignManually, 0, 1);
    assign.layout->addWidget(m_setUnassigned, 1, 0);
    assign.layout->addWidget(m_possibleAssignments, 1, 1);
    // Spans both columns of the third row.
    assign.layout->addWidget(m_resetAssignments, 2, 0, 1, 2);
}

void ConnectedComponentsAction::wireControls()
{
    // The settings belong to the tool's components, and the widgets are only bound to them.
    ConnectedComponentsSettings &settings = m_tool.components().settings();
    UI::bind(m_autoStart, settings.autoStart);
    UI::bind(m_minimumSize, settings.minimumComponentSize);
    UI::bind(m_onlyBiggest, settings.onlyNBiggest);
    UI::bind(m_numberBiggest, settings.numberBiggest);
    const auto limitsChanged = [this] { refresh(); };
    // A change of these three calls refresh(), which, for instance, enables the number field only
    // while "Keep only the" is ticked.
    for (ParameterBase *setting : std::initializer_list<ParameterBase *>{
             &settings.minimumComponentSize, &settings.onlyNBiggest, &settings.numberBiggest})
        UI::follow(m_page, setting->signalValueChanged, limitsChanged);

    QObject::connect(m_start, &QPushButton::clicked, m_page, [this](bool checked) {
        if (checked)
            m_tool.startAnalysis();
        else
            m_tool.cancelAnalysis();
        // Clicking has already toggled the button; this sets it back to the real state if no
        // analysis is awaited after the call.
        refresh();
    });
    QObject::connect(m_useLabels, &QPushButton::clicked, m_page,
                     [this] { m_tool.useCurrentLabels(); });
    QObject::connect(m_reset, &QPushButton::clicked, m_page, [this] { m_tool.reset(); });
    QObject::connect(m_accept, &QPushButton::clicked, m_page, [this] { m_tool.accept(); });
    QObject::connect(m_setUnassigned, &QPushButton::clicked, m_page,
                     [this] { m_tool.setUnassignedTo(m_possibleAssignments->currentIndex()); });
    QObject::connect(m_resetAssignments, &QPushButton::clicked, m_page,
                     [this] { m_tool.components().installed().resetAssignments(); });
    // The button keeps no state of its own: it reads splitting() whenever m_stateShown is emitted,
    // which refresh() does, and writes through setSplitting(). The assign button below works in
    // the same way. A mode changed elsewhere, such as by a key, therefore shows on the button
    // after the next refresh.
    UI::bind(m_splitManually,
             UI::Field<bool>{m_stateShown, [this] { return m_tool.viewInput().splitting(); },
                             [this](bool on) { m_tool.viewInput().setSplitting(on); }});
    UI::bind(m_assignManually,
             UI::Field<bool>{m_stateShown, [this] { return m_tool.viewInput().assigning(); },
                             [this](bool on) { m_tool.viewInput().setAssigning(on); }});
    QObject::connect(m_splitView, &QPushButton::clicked, m_page, [this] {
        const QVariant id = m_splitViews->currentData(Qt::UserRole);
        // An empty list has no current data, in which case 0 is passed as the view's id.
        m_tool.splitAlong(id.isValid() ? id.toULongLong() : 0);
    });
}

void ConnectedComponentsAction::followTool()
{
    UI::follow(m_page, m_tool.signalStateChanged, [this] { refresh(); });
    UI::follow(m_page, m_tool.signalHoverShown,
               [this](const ComponentAssignments::HoverText &hover) { showHover(hover); });
    // Resetting the pointer destroys the popup, which closes it.
    UI::follow(m_page, m_tool.signalHoverClosed, [this] { m_hoverPopup.reset(); });
    UI::follow(m_page, m_tool.signalMenuRequested, [this](uint8_t c) { openMenu(c); });
    UI::follow(m_page, m_tool.signalError, [this](const QString &title, const QString &text) {
        UI::showError(title, text, m_accept);
    });
    UI::follow(m_page, m_tool.signalSplittingChanged, [this](bool on) {
        // Only a real change touches the cursor stack. If `on` arrived twice and pushed twice, the
        // single restore later would leave the pen cursor in place.
        if (on && !m_penCursor)
            QApplication::setOverrideCursor(penCursor());
        else if (!on && m_penCursor)
            QApplication::restoreOverrideCursor();
        m_penCursor = on;
    });
    // Another active layer can bring other labels, so the assignment list is filled anew.
    if (project)
        UI::follow(m_page, project->signalActivePixelwiseChanged,
                   [this](const Project::PixelwiseLayer *) { fillAssignments(); });
}

void ConnectedComponentsAction::fillAssignments()
{
    // Both are read before clear(), which empties the list and loses the selection.
    const int previous = m_possibleAssignments->currentIndex();
    const int count = m_possibleAssignments->count();
    m_possibleAssignments->clear();
    m_possibleAssignments->addItem("Previous Label");
    const QSize iconSize = m_possibleAssignments->iconSize();
    // The order must stay that of labels(), since the position in the list is what
    // setUnassignedTo() receives.
    for (const ComponentLabel &label : m_tool.components().installed().assignments().labels())
        m_possibleAssignments->addItem(QIcon(swatch(label.color, iconSize)), label.name);
    // The first label, unless the same list is filled again.
    if (m_possibleAssignments->count() > 1)
        m_possibleAssignments->setCurrentIndex(
            count == m_possibleAssignments->count() && previous >= 0 ? previous : 1);
}

void ConnectedComponentsAction::fillSplitViews()
{
    m_splitViews->clear();
    for (const ConnectedComponentsTool::SliceViewEntry &entry : m_tool.sliceViews())
        m_splitViews->addItem(QIcon(swatch(entry.color, QSize(48, 48))), entry.text,
                              QVariant::fromValue<qulonglong>(entry.id));
}

void ConnectedComponentsAction::refresh()
{
    // The page exists only after ui() has been called; until then there is nothing to update.
    if (!m_page)
        return;
    using Stage = ConnectedComponentsLogic::Stage;
    const ConnectedComponentsLogic &logic = m_tool.components();
    const ConnectedComponentsTool::PageState shown = m_tool.pageState();
    const Stage stage = logic.stage();
    const bool assigning = stage == Stage::Assigning;

    m_numberBiggest->setEnabled(m_tool.components().settings().onlyNBiggest);
    m_resetWarning->setVisible(m_tool.components().limitsExceedResult());
    m_minimumSize->setSuffix(shown.sizeSuffix);
    if (dataSet)
        m_minimumVolume->setText(shown.minimumSizeVolume);
    m_analysisError->setText(shown.analysisError);
    m_analysisError->setVisible(!shown.analysisError.isEmpty());

    // setChecked() emits toggled but not clicked, so updating the button here neither starts nor
    // cancels an analysis.
    m_start->setChecked(m_tool.components().awaitedAnalysis().has_value());
    // Every state change of the tool comes here.
    if (m_tool.components().awaitedAnalysis().has_value()) {
        // A range from 0 to 0 makes Qt show a busy bar without a percentage, as the progress of
        // the analysis is not known here.
        m_progress->setRange(0, 0);
        UI::setStyleSheetIfChanged(*m_progress, chunkStyle("blue"));
    } else {
        m_progress->setRange(0, 100);
        // Outside an analysis the bar has two states: full and green while components are being
        // assigned, otherwise empty with the default style.
        m_progress->setValue(assigning ? 100 : 0);
        UI::setStyleSheetIfChanged(*m_progress, assigning ? chunkStyle("green") : QString());
    }
    // The labels can be changed only in the idle stage; in the others the tooltip says how to get
    // back to it.
    m_labelSelector->setEnabled(stage == Stage::Idle);
    m_labelSelector->setToolTip(stage == Stage::Idle
                                    ? QString()
                                    : QStringLiteral("Disabled until current analysis is reset "
                                                     "or accepted"));

    // Splitting along a view is offered only for an image with several slices; the manual split
    // button stays visible in either case.
    const bool slices = dataSet && shown.severalSlices;
    m_splitView->setVisible(slices);
    m_splitViews->setVisible(slices);
    m_boxSplit->setEnabled(assigning);
    m_boxAssign->setEnabled(assigning);
    // Makes the split and assign buttons read their modes again, as they are bound to this signal.
    m_stateShown.emitSignal();
    m_unassigned->setText(logic.installed().unassignedText());
    const bool acceptable = shown.acceptable;
    m_accept->setEnabled(acceptable);
    // The explanation appears only when assigning is under way and something is still open; in
    // other stages the button has no tooltip.
    m_accept->setToolTip(assigning && !acceptable
                             ? QStringLiteral("All components need to be assigned before accepting")
                             : QString());
}

void ConnectedComponentsAction::showHover(const ComponentAssignments::HoverText &hover)
{
    // Stays empty when the hover text comes without a colour, and the popup is then requested
    // without one.
    std::optional<QColor> color;
    if (hover.color)
        color = opaque(*hover.color);
    // The old popup is handed over and the returned one kept, so m_hoverPopup owns at most one at
    // a time.
    m_hoverPopup = UI::getTypePopup(std::move(m_hoverPopup), QCursor::pos(), hover.text, color);
}

std::unique_ptr<QMenu> ConnectedComponentsAction::labelMenu(uint8_t component)
{
    // Rows and actions are children of the menu and go with it. The caller owns the menu; deleting
    // it also takes it off the page's list of children.
    auto menu = std::make_unique<QMenu>(m_page);
    const std::vector<ComponentAssignments::MenuEntry> entries
        = m_tool.components().installed().assignments().labelMenu();
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const ComponentAssignments::MenuEntry &entry = entries[position];
        auto *row = new QWidget(menu.get());
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setAlignment(Qt::AlignLeft);
        rowLayout->setContentsMargins(6, 3, 6, 3);
        auto *icon = new QLabel(row);
        icon->setPixmap(swatch(entry.color, QSize(16, 16)));
        auto *name = new QLabel(row);
        // Keeps the label from taking the mouse for text or links, so that a click on the name
        // reaches the menu entry.
        name->setTextInteractionFlags(Qt::NoTextInteraction);
        // The "(unused)" marker makes the text HTML, so the name is escaped; otherwise a name such
        // as "A<b>" would be read as a tag.
        name->setText(entry.unused ? entry.name.toHtmlEscaped()
                                         + QStringLiteral("<font color=#828282> (unused) </font>")
                                   : entry.name.toHtmlEscaped());
        rowLayout->addWidget(icon);
        rowLayout->addWidget(name);
        auto *action = new QWidgetAction(menu.get());
        action->setDefaultWidget(row);
        // The row widget is what the menu draws; the text gives the action the plain, unescaped
        // name.
        action->setText(entry.name);
        // Component and position are captured by value, because the loop has moved on by the time
        // an entry is chosen. The position in the menu is what assign() receives, so the entries
        // must stay in the order of labelMenu().
        QObject::connect(action, &QAction::triggered, m_page, [this, component, position] {
            m_tool.components().installed().assign(component, uint8_t(position));
        });
        menu->addAction(action);
    }
    return menu;
}

void ConnectedComponentsAction::openMenu(uint8_t component)
{
    std::unique_ptr<QMenu> menu = labelMenu(component);
    // exec() returns only once the menu has closed, and a chosen entry has been handled by then,
    // so the menu can be destroyed at the end of this scope.
    menu->exec(QCursor::pos());
}

namespace {
// Constructed during static initialisation, before any page is built.
const AnnotationActionHelpers::ProvideTool<ConnectedComponentsAction>
    g_connectedComponents(ConnectedComponentsTool::identity());
}  // namespace

}  // namespace Quarvex
