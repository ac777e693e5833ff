/*
 * Builds the label propagation page and starts the propagation. Settings are bound straight to the
 * logic's parameters, so run() needs no arguments from the widgets, only a way to execute work in
 * the background. Signals of the logic drive the show methods, which decide what is offered,
 * visible and enabled. The order of construction matters: combo boxes need their entries or
 * binding before use, and showChoices() already runs while the page is being built.
 */
#include "tools/propagation/ui/LabelPropagationAction.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

using Algo = DataSetPropagationAlgorithm;

QLabel *rightAligned(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The range is set here, before a value is bound. QSpinBox clamps to its range, so a parameter
// outside it would be shown as the nearest limit, for example 0 as 1 in a box starting at 1. The
// default maximum of 99 would likewise be too small for the iteration boxes.
QSpinBox *spinBox(const char *name, int minimum, int maximum, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(minimum, maximum);
    return box;
}

// Four settings of one registration in a two-by-two grid of labelled spin boxes.
QGroupBox *registrationGroup(const QString &title, const char *name, const char *layoutName,
                             const std::array<const char *, 4> &labelNames,
                             const std::array<QSpinBox *, 4> &boxes, QWidget *parent)
{
    auto *group = new QGroupBox(title, parent);
    group->setObjectName(name);
    auto *grid = new QGridLayout(group);
    grid->setObjectName(layoutName);
    // The order is shared by convention with the label names, the box arrays and the bindings by
    // index in buildPropagationGroup(). Moving one entry means moving it in all of them.
    const char *texts[]
        = {"Min Pyramid Level", "Total Pyramid Levels", "Iterations / Level", "Smoothing Kernel"};
    for (int i = 0; i < 4; ++i) {
        // Boxes 0 and 1 go to row 0, boxes 2 and 3 to row 2. Within a row the labels take columns
        // 0 and 2 and the boxes 1 and 3, so box 3 sits at row 2, column 3. Row 1 stays empty.
        const int row = i < 2 ? 0 : 2;
        const int column = (i % 2) * 2;
        // The boxes were created before this group existed, with the enclosing box as parent, and
        // move over here.
        boxes[std::size_t(i)]->setParent(group);
        grid->addWidget(rightAligned(texts[i], labelNames[std::size_t(i)], group), row, column);
        grid->addWidget(boxes[std::size_t(i)], row, column + 1);
    }
    return group;
}

}  // namespace

LabelPropagationAction::LabelPropagationAction()
    : ToolAction(LabelPropagationLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
}

LabelPropagationAction::~LabelPropagationAction() = default;

// Builds the page from top to bottom, then follows the logic's signals and shows the initial
// state.
QWidget *LabelPropagationAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionLabelMapPropagation");
    m_page->setWindowTitle("Form");
    m_page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");

    auto dataType = UI::Form::addGroup(layout, "Data Type", "DataTypeGroup");
    m_dataTypeGroup = dataType.box;
    m_dataTypePicker = UI::Form::named(new QComboBox(m_dataTypeGroup), "DataTypePicker");
    dataType.layout->addWidget(m_dataTypePicker);
    // The entries are the logic's data types; only the user's choice is an edit.
    m_dataTypeBinding = UI::bind(
        m_dataTypePicker,
        UI::Field<int>{m_logic.signalChoicesChanged,
                       [this] {
                           const auto &types = m_logic.dataTypes();
                           const auto current
                               = std::find(types.begin(), types.end(), m_logic.dataType());
                           // -1 leaves the combo box without a selection when the current type is
                           // not among those offered. Otherwise the position in the list is the
                           // index, so the second type gives 1.
                           return current == types.end() ? -1 : int(current - types.begin());
                       },
                       [this](int index) {
                           const auto &types = m_logic.dataTypes();
                           // The list is read again at the time of the choice, so the index is
                           // checked against its present size before it is used.
                           if (index >= 0 && std::size_t(index) < types.size())
                               m_logic.setDataType(types[std::size_t(index)]);
                       }},
        qOverload<int>(&QComboBox::activated),
        [](QComboBox *combo, int index) { combo->setCurrentIndex(index); },
        [](QComboBox *combo) { return combo->currentIndex(); });
    m_labelSelector = ToolForm::addLabelGroup(layout, sharedState->labelMap, 55, "Active Labels",
                                              "ActiveLabelGroup");
    // Kept so that showChoices() can hide the whole group. The cast relies on the selector sitting
    // directly inside the box.
    m_activeLabelGroup = static_cast<QGroupBox *>(m_labelSelector->parentWidget());

    // Has to follow the data type picker and the label group, because it calls showChoices(),
    // which uses both.
    buildPropagationGroup(layout);
    layout->addStretch(1);

    UI::follow(m_page, m_logic.algorithm.signalValueChanged, [this] { showAlgorithm(); });
    // The direction has a say in whether a run is possible, so the logic evaluates it again. The
    // button is then updated through signalRunStateChanged, not from here.
    UI::follow(m_page, m_logic.propagationDir.signalValueChanged,
               [this] { m_logic.updateRunState(); });
    UI::follow(m_page, m_logic.signalChoicesChanged, [this] { showChoices(); });
    UI::follow(m_page, m_logic.signalRunStateChanged, [this] { showRunState(); });
    QObject::connect(m_run, &QPushButton::clicked, m_page, [this] { runPropagation(); });
    // The choices were already shown by buildPropagationGroup(); only the parameter groups and the
    // button still need their first state.
    showAlgorithm();
    showRunState();
    return m_page;
}

void LabelPropagationAction::buildPropagationGroup(QVBoxLayout *layout)
{
    auto *propagation = new QGroupBox("Label Map Propagation", m_page);
    propagation->setObjectName("LabelSelectorGroup");
    propagation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *grid = new QGridLayout(propagation);
    grid->setObjectName("gridLayout");
    m_algorithm = UI::Form::named(new QComboBox(propagation), "comboBoxAlgorithm");
    grid->addWidget(m_algorithm, 0, 0, 1, 2);

    // Minimum level, levels, iterations, smoothing: the position in this array decides both the
    // caption in registrationGroup() and the parameter bound at the end of this method.
    const std::array<QSpinBox *, 4> interpolation{
        spinBox("spinBoxInterpolationMinLevel", 1, 99, propagation),
        spinBox("spinBoxInterpolationLevels", 1, 99, propagation),
        spinBox("spinBoxInterpolationIterations", 0, 9999, propagation),
        spinBox("spinBoxInterpolationSmoothing", 2, 99, propagation)};
    m_interpolation = registrationGroup(
        "Interpolation Parameters", "groupBoxInterpolationParameters", "gridLayout_5",
        {"label_9", "label_6", "label_8", "label_7"}, interpolation, propagation);
    grid->addWidget(m_interpolation, 1, 0, 1, 2);
    const std::array<QSpinBox *, 4> tracking{spinBox("spinBoxMinLevel", 1, 99, propagation),
                                             spinBox("spinBoxLevels", 1, 99, propagation),
                                             spinBox("spinBoxIterations", 0, 9999, propagation),
                                             spinBox("spinBoxSmoothing", 2, 99, propagation)};
    m_tracking
        = registrationGroup("Tracking Parameters", "groupBoxTrackingParameters", "gridLayout_2",
                            {"label_2", "label", "label_3", "label_4"}, tracking, propagation);
    grid->addWidget(m_tracking, 2, 0, 1, 2);

    auto *frames = new QGroupBox("Frame Selection", propagation);
    frames->setObjectName("groupBox");
    auto *framesLayout = new QVBoxLayout(frames);
    framesLayout->setObjectName("verticalLayout_4");
    auto *mode = UI::Form::named(new QComboBox(frames), "comboBoxPropagationMode");
    auto *direction = UI::Form::named(new QComboBox(frames), "comboBoxDirection");
    framesLayout->addWidget(mode);
    framesLayout->addWidget(direction);
    grid->addWidget(frames, 3, 0, 1, 2);
    m_run = UI::Form::button("Run Propagation", "ButtonRunPropagation", propagation);
    grid->addWidget(m_run, 4, 0, 1, 2);

    layout->addWidget(propagation);

    // Filled before they are bound, since setting a current index on an empty combo box has no
    // effect. The position of a text is the value stored in the parameter.
    for (const char *text : Algo::kModeTexts)
        mode->addItem(text);
    for (const char *text : Algo::kDirectionTexts)
        direction->addItem(text);
    // The reverse order of the two boxes above: showChoices() refills this one through its
    // binding, so the binding has to exist first, with the box still empty.
    m_algorithmBinding = UI::bind(m_algorithm, m_logic.algorithm);
    showChoices();

    // From here on the parameters hold the settings, and the local arrays of boxes are no longer
    // needed.
    UI::bind(interpolation[0], m_logic.minLevelInterpolation);
    UI::bind(interpolation[1], m_logic.numLevelsInterpolation);
    UI::bind(interpolation[2], m_logic.maxIterationsInterpolation);
    UI::bind(interpolation[3], m_logic.halfKernelSizeInterpolation);
    UI::bind(tracking[0], m_logic.minLevel);
    UI::bind(tracking[1], m_logic.numLevels);
    UI::bind(tracking[2], m_logic.maxIterations);
    UI::bind(tracking[3], m_logic.halfKernelSize);
    UI::bind(mode, m_logic.propagationMode);
    UI::bind(direction, m_logic.propagationDir);
}

void LabelPropagationAction::showChoices()
{
    if (!m_page)
        return;
    // The methods offered: the combo box's index is the method's value.
    const std::vector<int> offered = m_logic.offeredAlgorithms();
    // Comparing counts is enough only while the methods offered are 0, 1, 2 and so on without
    // gaps, because then equal counts mean equal entries. Clearing a combo box resets its current
    // index, which is why the refill runs inside the binding's reshape().
    if (m_algorithm->count() != int(offered.size()))
        m_algorithmBinding->reshape([&] {
            m_algorithm->clear();
            for (int value : offered)
                m_algorithm->addItem(Algo::kAlgorithmTexts[std::size_t(value)]);
        });
    // A single method leaves nothing to choose, so the box disappears. The data type group below
    // follows the same rule.
    m_algorithm->setVisible(offered.size() > 1);

    const auto &types = m_logic.dataTypes();
    // Refilled on every call without comparing counts, as two lists of the same length can hold
    // different types.
    m_dataTypeBinding->reshape([&] {
        m_dataTypePicker->clear();
        for (LabelPropagationLogic::DataType type : types)
            m_dataTypePicker->addItem(type == LabelPropagationLogic::DataType::LabelMap
                                          ? LabelPropagationLogic::kDataTypeLabelMap
                                          : LabelPropagationLogic::kDataTypeAnnotations);
    });
    m_dataTypeGroup->setVisible(types.size() > 1);
    // The label list matters only when label maps are propagated, so it goes away for annotations.
    m_activeLabelGroup->setVisible(m_logic.dataType() == LabelPropagationLogic::DataType::LabelMap);
}

// Each registration's settings appear only for the methods that use them, and ALGO_BOTH shows the
// two groups together. Hiding a group does not change its parameters.
void LabelPropagationAction::showAlgorithm()
{
    const int value = m_logic.algorithm.value();
    m_interpolation->setVisible(value == Algo::ALGO_INTERPOLATION || value == Algo::ALGO_BOTH);
    m_tracking->setVisible(value == Algo::ALGO_IMAGE || value == Algo::ALGO_BOTH);
}

void LabelPropagationAction::showRunState()
{
    // m_run is created late in ui(), so a signal that arrives earlier finds no button to update.
    if (!m_run)
        return;
    // The tool tip is set together with the enabled state, so the text belongs to the same run
    // state as the button.
    m_run->setEnabled(m_logic.runState().enabled);
    m_run->setToolTip(m_logic.runState().toolTip);
}

void LabelPropagationAction::runPropagation()
{
    // The logic decides what to execute and calls the function passed here with that work; the
    // page only contributes the background execution, attached to the run button. The outcome
    // comes back as a value and is shown after run() has returned, so the logic itself opens no
    // message box for it.
    const LabelPropagationLogic::Report report
        = m_logic.run([this](const std::function<void(Progress &)> &work) {
              QtHelpers::runInBackground(work, m_run, Qt::FramelessWindowHint);
          });
    switch (report.kind) {
    // Nothing to tell the user, so the page stays silent.
    case LabelPropagationLogic::Report::Kind::None:
        break;
    case LabelPropagationLogic::Report::Kind::Information:
        UI::showInfo(LabelPropagationLogic::kTitle, report.text, nullptr);
        break;
    case LabelPropagationLogic::Report::Kind::Error:
        UI::showError(LabelPropagationLogic::kTitle, report.text, nullptr);
        break;
    }
}

namespace {
// Registers the action through its constructor at program start, so it must stay at namespace
// scope even though no code here uses the name.
const AnnotationActionHelpers::ProvideTool<LabelPropagationAction>
    g_labelPropagation(LabelPropagationLogic::identity());
}  // namespace

}  // namespace Quarvex
