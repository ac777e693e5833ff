#include "tools/labelmap/ui/DefineROIAction.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "views/annotation/ViewUtils.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Views/InteractiveCroppingBox.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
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

DefineROIAction::DefineROIAction() = default;

DefineROIAction::~DefineROIAction()
{
    if (m_maskConnection)
        m_maskConnection->disconnect();
    if (m_box && m_boxInViews)
        for (const InteractiveViewAdapter &view : displayAdapter.views())
            view.removeObject(m_box.get());
}

QIcon DefineROIAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("DefineROIAction.png");
}

QString DefineROIAction::text() const
{
    return "Define Region of Interest";
}

QString DefineROIAction::description() const
{
    return "Crop the image around a region of interest";
}

QString DefineROIAction::docPath() const
{
    return "annotation.html#define-roi";
}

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
        for (int r = 0; r < 2; ++r) {
            auto *label = new QLabel(r == 0 ? axes[a].low : axes[a].high, group);
            labels.push_back(label);
            Pair &pair = m_pairs[std::size_t(2 * a + r)];
            pair.slider = new QSlider(Qt::Horizontal, group);
            pair.spin = new QSpinBox(group);
            const QString side = r == 0 ? "Low" : "Up";
            pair.slider->setObjectName("Slider" + side + axes[a].axis);
            pair.spin->setObjectName("Spinner" + side + axes[a].axis);
            pair.slider->setRange(0, 0);
            pair.spin->setRange(0, 0);
            if (r == 1) {
                // Each margin grows from its own end of the slider.
                pair.slider->setInvertedAppearance(true);
                pair.slider->setInvertedControls(true);
            }
            grid->addWidget(label, r, 0);
            grid->addWidget(pair.slider, r, 1);
            grid->addWidget(pair.spin, r, 2);
        }
        roiLayout->addWidget(group);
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

    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        const bool upper = isUpper(i);
        QObject::connect(m_pairs[i].slider, &QSlider::valueChanged, page,
                         [this, upper] { updateMaskFromControls(true, upper); });
        QObject::connect(m_pairs[i].spin, qOverload<int>(&QSpinBox::valueChanged), page,
                         [this, upper] { updateMaskFromControls(false, upper); });
    }
    QObject::connect(m_reset, &QPushButton::clicked, page, [this] {
        for (const Pair &pair : m_pairs) {
            const QSignalBlocker s(pair.slider), b(pair.spin);
            pair.slider->setValue(0);
            pair.spin->setValue(0);
        }
        m_logic.reset();
    });
    return page;
}

void DefineROIAction::dataSetChanged()
{
    if (m_box && m_boxInViews) {
        for (const InteractiveViewAdapter &view : displayAdapter.views())
            view.removeObject(m_box.get());
        m_boxInViews = false;
    }
    m_box.reset();
    if (m_maskConnection) {
        m_maskConnection->disconnect();
        m_maskConnection.reset();
    }
    m_logic.setDataSet(dataSet);
    if (!dataSet || !dataSet->image())
        return;
    const Eigen::Vector3i extent = m_logic.extent();
    if (m_groupZ)
        m_groupZ->setVisible(extent.z() >= 2);
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        if (!m_pairs[i].slider)
            continue;
        const QSignalBlocker s(m_pairs[i].slider), b(m_pairs[i].spin);
        const int maximum = std::max(extent[axisOf(i)] - 1, 0);
        m_pairs[i].slider->setMaximum(maximum);
        m_pairs[i].spin->setMaximum(maximum);
    }
    // The fields of all three axes take the width of the widest, so the sliders line up.
    int width = 0;
    for (const Pair &pair : m_pairs)
        if (pair.spin)
            width = std::max(width, pair.spin->sizeHint().width());
    for (const Pair &pair : m_pairs)
        if (pair.spin)
            pair.spin->setMinimumWidth(width);
    m_maskConnection = dataSet->signalMaskChanged.connect(this, [this] {
        updateCropBoxFromMask();
        updateControlsFromMask();
        updateDisplay();
    });
}

void DefineROIAction::updateMaskFromControls(bool sliders, bool upperMoved)
{
    if (!dataSet)
        return;
    RegionMargins margins;
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        const int v = sliders ? m_pairs[i].slider->value() : m_pairs[i].spin->value();
        (isUpper(i) ? margins.upper : margins.lower)[axisOf(i)] = v;
    }
    m_logic.setFromControls(margins, upperMoved);
}

void DefineROIAction::updateMaskFromBox()
{
    if (!dataSet || !dataSet->image() || !m_box)
        return;
    const auto [lower, upper] = m_box->cropOffsets(*dataSet->image()->get());
    m_logic.setFromBox({lower, upper});
}

void DefineROIAction::updateControlsFromMask()
{
    const RegionMargins margins = m_logic.margins();
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        if (!m_pairs[i].slider)
            continue;
        const int v = (isUpper(i) ? margins.upper : margins.lower)[axisOf(i)];
        const QSignalBlocker s(m_pairs[i].slider), b(m_pairs[i].spin);
        m_pairs[i].slider->setValue(v);
        m_pairs[i].spin->setValue(v);
    }
}

void DefineROIAction::updateCropBoxFromMask()
{
    if (!dataSet || !dataSet->image() || !m_box)
        return;
    const RegionMargins margins = m_logic.margins();
    m_box->update(*dataSet->image()->get(), margins.lower, margins.upper);
}

void DefineROIAction::updateDisplay()
{
    if (const InteractiveViewAdapter view = displayAdapter.view3D(0))
        if (auto *volume = dynamic_cast<GUI::VolumeView *>(view.view()))
            volume->glVolumeView().setDirty();
    displayAdapter.update();
}

void DefineROIAction::setMasking(int mode2d, int mode3d)
{
    SharedImageSet *image = dataSet ? dataSet->image() : nullptr;
    if (!image)
        return;
    const Eigen::Vector4d color = VindraSettings().maskRenderingColor.value();
    auto *options2d = image->components().getOrCreate<DisplayOptions2d>();
    auto *options3d = image->components().getOrCreate<DisplayOptions3d>();
    options2d->setMaskingMode(DisplayOptionsBase::MaskingMode(mode2d));
    options3d->setMaskingMode(DisplayOptionsBase::MaskingMode(mode3d));
    if (mode2d != int(DisplayOptionsBase::ClipOutside)) {
        options2d->setMaskingColor(color);
        options3d->setMaskingColor(color);
    }
}

void DefineROIAction::resetViews(bool activating)
{
    if (!dataSet || !dataSet->image() || !dataSet->image()->get())
        return;
    const int flags = RegionOfInterestLogic::viewResetFlags(
        activating, VindraSettings().alignViewsToVoxelGrid.value());
    ViewUtils::resetViews(displayAdapter, *dataSet->image()->get(),
                          Flags<ViewUtils::ResetFlag>::fromInt(flags), true);
}

void DefineROIAction::activate()
{
    if (!dataSet || !dataSet->image() || !dataSet->image()->get())
        return;
    if (!m_box) {
        m_box = std::make_unique<InteractiveCroppingBox>(
            *dataSet->image()->get(), Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
        m_box->signalCropBoxChanged.connect(this, [this] { updateMaskFromBox(); });
        m_box->setLineWidth(2.0);
    }
    updateCropBoxFromMask();
    updateControlsFromMask();
    setMasking(DisplayOptionsBase::FillOutside, DisplayOptionsBase::TintOutside);
    resetViews(true);
    for (const InteractiveViewAdapter &view : displayAdapter.dataViews(dataSet->image()))
        view.addObject(m_box.get());
    m_boxInViews = true;
    updateDisplay();
}

void DefineROIAction::deactivate()
{
    setMasking(DisplayOptionsBase::ClipOutside, DisplayOptionsBase::ClipOutside);
    resetViews(false);
    if (m_box && m_boxInViews)
        for (const InteractiveViewAdapter &view : displayAdapter.views())
            view.removeObject(m_box.get());
    m_boxInViews = false;
    updateDisplay();
}

}  // namespace Quarvex
