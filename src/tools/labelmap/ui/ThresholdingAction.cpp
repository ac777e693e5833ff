/*
 * Builds the thresholding page and ties its widgets to the range kept in ThresholdingLogic. Each
 * end of the range is bound to both a spin box and a slider, so the logic's parameters are the one
 * source that both widgets show. When the logic reports a new scale, showScale() adjusts the
 * fields, the sliders and the visibility of the frame group. Apply goes straight to the logic.
 */
#include "tools/labelmap/ui/ThresholdingAction.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <limits>

namespace Quarvex {

ThresholdingAction::ThresholdingAction()
    : ToolAction(ThresholdingLogic::identity())
    , m_logic(*this)
{
    // Done in the body because m_logic is a member and does not exist yet while the base class is
    // constructed.
    setLogic(m_logic);
}

ThresholdingAction::~ThresholdingAction() = default;

QWidget *ThresholdingAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionThresholding");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");

    m_labelSelector
        = ToolForm::addLabelGroup(layout, sharedState->labelMap, 7, "Active Label", "groupBox1");

    auto *rangeGroup = new QGroupBox("Range", m_page);
    rangeGroup->setObjectName("groupBox");
    auto *grid = new QGridLayout(rangeGroup);
    grid->setObjectName("gridLayout");
    // Creates one line of the grid and hands the new slider and spin box back through the two
    // reference parameters, so the Low and High rows are built alike.
    const auto row = [&](int r, const char *labelName, const QString &text, const char *slider,
                         const char *spin, QSlider *&sliderOut, QDoubleSpinBox *&spinOut) {
        auto *label = new QLabel(text, rangeGroup);
        label->setObjectName(labelName);
        sliderOut = new QSlider(Qt::Horizontal, rangeGroup);
        sliderOut->setObjectName(slider);
        // The slider works in whole steps from 0 to 100 whatever the image's values are; the
        // bindings below convert between steps and values.
        sliderOut->setRange(0, 100);
        spinOut = new QDoubleSpinBox(rangeGroup);
        spinOut->setObjectName(spin);
        grid->addWidget(label, r, 0);
        grid->addWidget(sliderOut, r, 1);
        grid->addWidget(spinOut, r, 2);
    };
    row(0, "label", "Low", "SliderLow", "SpinBoxLow", m_sliderLow, m_spinLow);
    row(1, "label_2", "High", "SliderHigh", "SpinBoxHigh", m_sliderHigh, m_spinHigh);
    layout->addWidget(rangeGroup);

    auto frames = UI::Form::addGroup(layout, "Frame Selection", "FrameGroupBox");
    m_frameGroup = frames.box;
    m_frameSelector = new FrameSelector(m_logic.frames(), m_frameGroup);
    frames.layout->addWidget(m_frameSelector);
    m_apply = UI::Form::button("Apply", "Apply", m_page);
    layout->addWidget(m_apply);
    layout->addStretch(1);

    // The fields hold the range; the sliders show it as a share of the scale.
    m_lowField = UI::bind(m_spinLow, m_logic.low);
    m_highField = UI::bind(m_spinHigh, m_logic.high);
    // Binds a slider to one end of the range: position() turns a value into a slider step for
    // display, and valueAt() turns the user's step back into a value.
    const auto sliderOf = [this](QSlider *slider, Parameter<double> &end) {
        return UI::bind(
            slider, end, &QSlider::valueChanged,
            [this](QSlider *s, double v) { s->setValue(m_logic.position(v)); },
            [this](QSlider *s) { return m_logic.valueAt(s->value()); });
    };
    m_lowSlider = sliderOf(m_sliderLow, m_logic.low);
    m_highSlider = sliderOf(m_sliderHigh, m_logic.high);
    // Runs after all four bindings are made, since it uses every one of them.
    showScale();
    UI::follow(m_labelSelector, m_logic.signalScaleChanged, [this] { showScale(); });
    QObject::connect(m_apply, &QPushButton::clicked, m_page, [this] { m_logic.apply(); });
    return m_page;
}

void ThresholdingAction::showScale()
{
    // The fields' range is the scale; a field that clamps its value to a new range reports no
    // edit of the user's.
    const auto scale = [this](QDoubleSpinBox *spin) {
        spin->setRange(m_logic.lowerBound(), m_logic.upperBound());
    };
    // The range is changed inside reshape() so that a value clamped by the spin box is not taken
    // for input.
    m_lowField->reshape([&] { scale(m_spinLow); });
    m_highField->reshape([&] { scale(m_spinHigh); });
    // A slider step is relative to the scale, so an unchanged value may belong at another step
    // once the bounds have moved.
    m_lowSlider->refresh();
    m_highSlider->refresh();
    m_frameGroup->setVisible(m_logic.frames().useful());
}

namespace {
const AnnotationActionHelpers::ProvideTool<ThresholdingAction>
    g_thresholding(ThresholdingLogic::identity());
}  // namespace

}  // namespace Quarvex
