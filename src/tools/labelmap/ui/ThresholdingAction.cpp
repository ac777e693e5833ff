#include "tools/labelmap/ui/ThresholdingAction.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/labelmap/LabelMapEditing.h"
#include "tools/labelmap/ui/LabelMapUiHelpers.h"

#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Seg/ThresholdTool.h>

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace Quarvex {

ThresholdingAction::ThresholdingAction() = default;

ThresholdingAction::~ThresholdingAction()
{
    if (m_selectionConnection)
        m_selectionConnection->disconnect();
}

QIcon ThresholdingAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("ThresholdingAction.png");
}

QString ThresholdingAction::text() const
{
    return "Thresholding";
}

QString ThresholdingAction::description() const
{
    return "Define a label by thresholding the image";
}

QString ThresholdingAction::docPath() const
{
    return "annotation.html#threshold";
}

void ThresholdingAction::init()
{
    m_tool = std::make_unique<Seg::ThresholdTool>(displayAdapter);
}

QWidget *ThresholdingAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionThresholding");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");

    auto *labelGroup = new QGroupBox("Active Label", m_page);
    labelGroup->setObjectName("groupBox1");
    auto *labelLayout = new QVBoxLayout(labelGroup);
    labelLayout->setObjectName("verticalLayout_2");
    auto *labelPlaceholder = new QWidget(labelGroup);
    labelPlaceholder->setObjectName("LabelSelectorPlaceholder");
    labelLayout->addWidget(labelPlaceholder);
    layout->addWidget(labelGroup);

    auto *rangeGroup = new QGroupBox("Range", m_page);
    rangeGroup->setObjectName("groupBox");
    auto *grid = new QGridLayout(rangeGroup);
    grid->setObjectName("gridLayout");
    const auto row = [&](int r, const char *labelName, const QString &text, const char *slider,
                         const char *spin, QSlider *&sliderOut, QDoubleSpinBox *&spinOut) {
        auto *label = new QLabel(text, rangeGroup);
        label->setObjectName(labelName);
        sliderOut = new QSlider(Qt::Horizontal, rangeGroup);
        sliderOut->setObjectName(slider);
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

    m_frameGroup = new QGroupBox("Frame Selection", m_page);
    m_frameGroup->setObjectName("FrameGroupBox");
    auto *frameLayout = new QVBoxLayout(m_frameGroup);
    frameLayout->setObjectName("verticalLayout_3");
    auto *framePlaceholder = new QWidget(m_frameGroup);
    framePlaceholder->setObjectName("FrameSelectorPlaceholder");
    frameLayout->addWidget(framePlaceholder);
    layout->addWidget(m_frameGroup);

    m_apply = new QPushButton("Apply", m_page);
    m_apply->setObjectName("Apply");
    layout->addWidget(m_apply);
    layout->addStretch(1);

    const double big = std::numeric_limits<double>::max();
    m_spinLow->setRange(big, big);
    m_spinHigh->setRange(big, big);
    m_labelSelector = new LabelSelector(sharedState->labelMap,
                                        Flags<LabelSelector::SelectorOption>::fromInt(7), m_page);
    m_frameSelector = new FrameSelector(Flags<FrameSelector::Options>::fromInt(31), m_page);
    UI::replaceWidget(labelPlaceholder, m_labelSelector);
    UI::replaceWidget(framePlaceholder, m_frameSelector);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);

    sharedState->labelMap.changed.connect(this, [this] { refresh(); });
    QObject::connect(m_sliderLow, &QSlider::valueChanged, m_page, [this](int p) {
        const double low = sliderValue(p);
        setRange(low, std::max(m_spinHigh->value(), low));
    });
    QObject::connect(m_sliderHigh, &QSlider::valueChanged, m_page, [this](int p) {
        const double high = sliderValue(p);
        setRange(std::min(m_spinLow->value(), high), high);
    });
    QObject::connect(m_spinLow, qOverload<double>(&QDoubleSpinBox::valueChanged), m_page,
                     [this](double v) { setRange(v, std::max(m_spinHigh->value(), v)); });
    QObject::connect(m_spinHigh, qOverload<double>(&QDoubleSpinBox::valueChanged), m_page,
                     [this](double v) { setRange(std::min(m_spinLow->value(), v), v); });
    QObject::connect(m_apply, &QPushButton::clicked, m_page, [this] { apply(); });
    return m_page;
}

double ThresholdingAction::sliderValue(int position) const
{
    return m_lower + position / 100.0 * (m_upper - m_lower);
}

void ThresholdingAction::activate()
{
    recomputeBounds();
    if (dataSet && dataSet->image()) {
        if (m_selectionConnection)
            m_selectionConnection->disconnect();
        m_selectionConnection = dataSet->image()->selection().signalSelectionChanged.connect(
            this, [this] { recomputeBounds(); });
        if (m_frameSelector) {
            m_frameSelector->setSize(dataSet->image()->size());
            m_frameGroup->setVisible(m_frameSelector->useful());
        }
    }
    if (m_tool && dataSet) {
        m_tool->setTargetLabelMap(dataSet->image(), currentLabelMap());
        m_tool->enable();
    }
    refresh();
}

void ThresholdingAction::deactivate()
{
    if (m_selectionConnection) {
        m_selectionConnection->disconnect();
        m_selectionConnection.reset();
    }
    if (m_tool) {
        m_tool->setTargetLabelMap(nullptr, nullptr);
        m_tool->disable();
    }
    displayAdapter.update();
}

bool ThresholdingAction::inputEvent(QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_labelSelector)
        return false;
    return LabelMapUi::forwardEvent(m_labelSelector, event);
}

void ThresholdingAction::recomputeBounds()
{
    if (!dataSet || !dataSet->image() || !m_spinLow)
        return;
    SharedImageSet &image = *dataSet->image();
    auto *histogram = image.components().getOrCreate<HistogramDataComponent>(&image);
    const auto [minimum, maximum] = histogram->minmaxOriginal(image.selection().focus());
    const double d = 0.02 * (maximum - minimum);
    m_lower = minimum - d;
    m_upper = maximum + d;
    const double low = m_spinLow->value(), high = m_spinHigh->value();
    {
        const QSignalBlocker b1(m_spinLow), b2(m_spinHigh);
        m_spinLow->setRange(m_lower, m_upper);
        m_spinHigh->setRange(m_lower, m_upper);
    }
    if (m_lower > low || high > m_upper)
        setRange(m_lower + 0.25 * (m_upper - m_lower), m_lower + 0.75 * (m_upper - m_lower));
    else
        setRange(low, high);
}

void ThresholdingAction::setRange(double low, double high)
{
    if (!m_spinLow)
        return;
    const double r = m_upper - m_lower;
    // A constant frame has no scale: the sliders stay at its ends.
    const auto position = [&](double v) {
        return r > 0.0 ? int(std::lround((v - m_lower) / r * 100.0)) : (v > m_lower ? 100 : 0);
    };
    {
        const QSignalBlocker b1(m_sliderLow), b2(m_sliderHigh);
        m_sliderLow->setValue(position(low));
        m_sliderHigh->setValue(position(high));
    }
    {
        const QSignalBlocker b1(m_spinLow), b2(m_spinHigh);
        m_spinLow->setValue(low);
        m_spinHigh->setValue(high);
    }
    if (m_tool)
        m_tool->setRangeOriginal(m_spinLow->value(), m_spinHigh->value());
}

void ThresholdingAction::refresh()
{
    const AnnotationActionSharedState::LabelMapSettings &labels = sharedState->labelMap;
    if (project && project->pixelwise() && m_tool) {
        const auto &types = project->pixelwise()->types();
        for (std::size_t i = 0; i < labels.locked.size() && i < types.size(); ++i)
            m_tool->setPreserveLabel(types[i].value, labels.locked[i]);
        if (!labels.active.empty() && labels.active.front() < types.size()) {
            const auto &label = types[std::size_t(labels.active.front())];
            m_tool->setActiveLabel(label.value);
            m_tool->setPreviewColor(label.color);
        }
        m_tool->setRangeOriginal(m_tool->low(), m_tool->high());
    }
    displayAdapter.update();
}

void ThresholdingAction::apply()
{
    if (!dataSet || !m_tool || !m_labelSelector || !m_frameSelector)
        return;
    const auto [first, last] = m_frameSelector->range(int(LabelMapEditing::focusedFrame(*dataSet)));
    const Project::PixelwiseLabelType *label = m_labelSelector->activeLabel(true);
    if (!label)
        return;
    m_tool->setActiveLabel(label->value);
    DataSet::PixelwiseData *layer = dataSet->pixelwise();
    std::vector<std::size_t> frames;
    for (int f = first; f <= last; ++f) {
        frames.push_back(std::size_t(f));
        m_tool->apply(f);
        if (layer)
            layer->refreshFlagsByHistogram(f);
    }
    if (layer)
        layer->incrementDataTimestamp();
    displayAdapter.update();
    sharedState->undo.recordUndoLevel("Threshold label " + label->name.toStdString(), frames);
}

}  // namespace Quarvex
