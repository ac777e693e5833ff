/*
 * Builds the page that edits the six margins of a region and keeps it in step with DefineROILogic,
 * which holds the values. ui() creates the controls into m_pairs, and wire() then binds them, so
 * that order is fixed. An edit runs from a control through marginsFromControls() to the logic. The
 * bindings read the margins back from the logic's region, with signalMarginsChanged as their
 * change signal. A change of extent goes through fitToExtent(), which sets the limits of the
 * controls.
 */
#include "tools/labelmap/ui/DefineROIAction.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace Quarvex {

namespace {

// Control pair i: axis i / 2, upper margin for odd i.
int axisOf(std::size_t i)
{
    return int(i / 2);
}
bool isUpper(std::size_t i)
{
    return i % 2 == 1;
}

}  // namespace

DefineROIAction::DefineROIAction()
    : ToolAction(DefineROILogic::identity())
    , m_logic(*this)
{
    // The base class is constructed before m_logic, so the logic can be handed over only here,
    // once it exists.
    setLogic(m_logic);
}

DefineROIAction::~DefineROIAction() = default;

QWidget *DefineROIAction::ui(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName("AnnotationActionDefineROI");
    page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(page);
    auto *roiGroup = new QGroupBox("Region Of Interest", page);
    roiGroup->setObjectName("ROIGroup");
    auto *roiLayout = new QVBoxLayout(roiGroup);
    struct AxisText
    {
        const char *group, *title, *low, *high, *axis;
    };
    const AxisText axes[3] = {{"GroupX", "X", "Left", "Right", "X"},
                              {"GroupY", "Y", "Front", "Back", "Y"},
                              {"GroupZ", "Z", "Bottom", "Top", "Z"}};
    std::vector<QLabel *> labels;
    for (int a = 0; a < 3; ++a) {
        auto *group = new QGroupBox(axes[a].title, roiGroup);
        group->setObjectName(axes[a].group);
        auto *grid = new QGridLayout(group);
        // Row 0 is the lower margin and row 1 the upper, so 2 * a + r is the inverse of axisOf()
        // and isUpper(). For Y (a = 1) the upper row fills pair 3, and axisOf(3) is 1 with
        // isUpper(3) true.
        for (int r = 0; r < 2; ++r)
            labels.push_back(addMarginRow(grid, r, r == 0 ? axes[a].low : axes[a].high,
                                          axes[a].axis, m_pairs[std::size_t(2 * a + r)]));
        roiLayout->addWidget(group);
        // fitToExtent() shows or hides this group, so it is the only axis group kept in a member.
        if (a == 2)
            m_groupZ = group;
    }
    // The side names of all three axes take one width, so the sliders line up.
    int labelWidth = 50;
    for (QLabel *label : labels)
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel *label : labels)
        label->setMinimumWidth(labelWidth);
    layout->addWidget(roiGroup);
    m_reset = new QPushButton("Reset", page);
    m_reset->setObjectName("ResetROIButton");
    layout->addWidget(m_reset);
    layout->addStretch(1);
    // Comes last because it uses m_pairs and m_reset, and the extent handler it installs uses
    // m_groupZ.
    wire(page);
    return page;
}

// Fills the caller's pair with the new controls and returns just the caption, which ui() needs to
// even out the widths. Row and axis also make the object names, such as "SliderLowX" or
// "SpinnerUpZ".
QLabel *DefineROIAction::addMarginRow(QGridLayout *grid, int row, const char *side,
                                      const char *axis, Pair &pair)
{
    QWidget *group = grid->parentWidget();
    auto *label = new QLabel(side, group);
    pair.slider = new QSlider(Qt::Horizontal, group);
    pair.spin = new QSpinBox(group);
    const QString end = row == 0 ? "Low" : "Up";
    pair.slider->setObjectName("Slider" + end + axis);
    pair.spin->setObjectName("Spinner" + end + axis);
    // Nothing but 0 can be entered until fitToExtent() sets the real maximum.
    pair.slider->setRange(0, 0);
    pair.spin->setRange(0, 0);
    if (row == 1) {
        // Each margin grows from its own end of the slider.
        pair.slider->setInvertedAppearance(true);
        // Keys and wheel have to follow the mirrored drawing, or they would move the handle the
        // wrong way.
        pair.slider->setInvertedControls(true);
    }
    grid->addWidget(label, row, 0);
    grid->addWidget(pair.slider, row, 1);
    grid->addWidget(pair.spin, row, 2);
    return label;
}

void DefineROIAction::wire(QWidget *page)
{
    // A moved control sends the margins of all controls of its kind, as the user sees them.
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        const bool upper = isUpper(i);
        // Makes the field for one control of pair i. The setter ignores the new value it is given,
        // because marginsFromControls() reads it from the control along with the other five.
        const auto margin = [this, i, upper](bool sliders) {
            return UI::Field<int>{
                m_logic.signalMarginsChanged,
                [this, i] {
                    const RegionMargins margins = m_logic.region().margins();
                    return (isUpper(i) ? margins.upper : margins.lower)[axisOf(i)];
                },
                [this, sliders, upper](int) { marginsFromControls(sliders, upper); }};
        };
        m_pairs[i].sliderBinding = UI::bind(m_pairs[i].slider, margin(true));
        m_pairs[i].spinBinding = UI::bind(m_pairs[i].spin, margin(false));
    }
    QObject::connect(m_reset, &QPushButton::clicked, page, [this] {
        // The logic must reset first, since showMargins() rereads the margins from it.
        m_logic.reset();
        showMargins();
    });
    // Connected after the loop because fitToExtent() goes through the bindings made there.
    UI::follow(page, m_logic.signalExtentChanged, [this] { fitToExtent(); });
}

void DefineROIAction::fitToExtent()
{
    const Eigen::Vector3i extent = m_logic.region().extent();
    // With fewer than two slices there is nothing to cut away along Z.
    m_groupZ->setVisible(extent.z() >= 2);
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        // One margin alone can take all but one voxel of its axis: an extent of 10 allows 0 to 9.
        // An extent of 0 would give -1, which is raised to 0.
        const int maximum = std::max(extent[axisOf(i)] - 1, 0);
        // Qt pulls a value above the new maximum down to it and emits valueChanged, so the range
        // is changed inside the binding's reshape() and not directly on the control.
        m_pairs[i].sliderBinding->reshape([&] { m_pairs[i].slider->setMaximum(maximum); });
        m_pairs[i].spinBinding->reshape([&] { m_pairs[i].spin->setMaximum(maximum); });
    }
    // The fields of all three axes take the width of the widest, so the sliders line up.
    int width = 0;
    // Measured after the maxima are set, because a spin box's size hint depends on the widest
    // number it can show.
    for (const Pair &pair : m_pairs)
        width = std::max(width, pair.spin->sizeHint().width());
    for (const Pair &pair : m_pairs)
        pair.spin->setMinimumWidth(width);
}

// Collects all six margins from one kind of control, the kind that was moved, as its partners of
// the other kind may still show the old value. Dragging the slider of pair 3 to 12 sets upper[1]
// to 12 and takes the rest from the other sliders. upperMoved tells the logic which side the user
// changed.
void DefineROIAction::marginsFromControls(bool sliders, bool upperMoved)
{
    RegionMargins margins;
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        const int v = sliders ? m_pairs[i].slider->value() : m_pairs[i].spin->value();
        (isUpper(i) ? margins.upper : margins.lower)[axisOf(i)] = v;
    }
    m_logic.setMargins(margins, upperMoved);
}

void DefineROIAction::showMargins()
{
    for (const Pair &pair : m_pairs) {
        pair.sliderBinding->refresh();
        pair.spinBinding->refresh();
    }
}

namespace {
const AnnotationActionHelpers::ProvideTool<DefineROIAction> g_roi(DefineROILogic::identity());
}  // namespace

}  // namespace Quarvex
