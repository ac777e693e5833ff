#include "tools/framework/ui/BrushSettingsWidget.h"

#include "tools/framework/BrushRadius.h"

#include <Quarvex/Data/Image.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace Quarvex {
namespace {

QSlider *slider(QWidget *parent, int step = 1)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, 100);
    s->setSingleStep(step);
    return s;
}

/// Sets a control's value with its signals blocked.
template <class W, class V> void showValue(W *control, V value)
{
    if (!control)
        return;
    const QSignalBlocker blocker(control);
    control->setValue(value);
}

void showChecked(QCheckBox *box, bool checked)
{
    if (!box)
        return;
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

}  // namespace

BrushSettingsWidget::BrushSettingsWidget(AnnotationActionSharedState::BrushSettings &settings,
                                         Flags<SettingsOption> options, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    using O = SettingsOption;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto changed = [this](bool all) { m_settings.changed.emitSignal(all); };

    if (options.testAnyFlags(O::Size | O::Adaptiveness | O::NoiseSuppression)) {
        auto *grid = new QGridLayout();
        int row = 0;
        if (options.testFlag(O::Size)) {
            m_sizeSlider = slider(this);
            m_sizeSpin = new QDoubleSpinBox(this);
            m_sizeSpin->setRange(2 * m_minRadius, 2 * m_maxRadius);
            m_sizeSpin->setSuffix(" mm");
            grid->addWidget(new QLabel("Size", this), row, 0);
            grid->addWidget(m_sizeSlider, row, 1);
            grid->addWidget(m_sizeSpin, row, 2);
            ++row;
            connect(m_sizeSlider, &QSlider::valueChanged, this, [this, changed](int v) {
                m_settings.radius
                    = float(double(float(v) / 100.0f) * (m_maxRadius - m_minRadius) + m_minRadius);
                changed(false);
            });
            connect(m_sizeSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                    [this, changed](double v) {
                        m_settings.radius = float(0.5 * v);
                        changed(false);
                    });
        }
        if (options.testFlag(O::Adaptiveness)) {
            m_adaptivenessSlider = slider(this);
            m_adaptivenessSpin = new QDoubleSpinBox(this);
            m_adaptivenessSpin->setRange(0.0, 1.0);
            m_adaptivenessSpin->setSingleStep(0.1);
            grid->addWidget(new QLabel("Adaptiveness", this), row, 0);
            grid->addWidget(m_adaptivenessSlider, row, 1);
            grid->addWidget(m_adaptivenessSpin, row, 2);
            ++row;
            connect(m_adaptivenessSlider, &QSlider::valueChanged, this, [this, changed](int v) {
                m_settings.adaptiveness = float(v) / 100.0f;
                changed(false);
            });
            connect(m_adaptivenessSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                    [this, changed](double v) {
                        m_settings.adaptiveness = float(v);
                        changed(false);
                    });
        }
        if (options.testFlag(O::NoiseSuppression)) {
            m_noiseSlider = slider(this, 25);
            m_noiseSpin = new QSpinBox(this);
            m_noiseSpin->setRange(0, 100);
            m_noiseSpin->setSingleStep(25);
            m_smoothingBox = new QCheckBox("&Smoothing", this);
            grid->addWidget(new QLabel("Image Noise Suppression", this), row, 0);
            grid->addWidget(m_noiseSlider, row, 1);
            grid->addWidget(m_noiseSpin, row, 2);
            auto level = [this, changed](int v) {
                m_settings.imageFilterLevel = v;
                changed(false);
            };
            connect(m_noiseSlider, &QSlider::valueChanged, this, level);
            connect(m_noiseSpin, qOverload<int>(&QSpinBox::valueChanged), this, level);
        }
        layout->addLayout(grid);
    }
    if (options.testFlag(O::Contiguous))
        m_contiguousBox = new QCheckBox("Con&tiguous", this);
    if (options.testFlag(O::Brush2D))
        m_brush2DBox = new QCheckBox("2&D Brush", this);
    if (options.testFlag(O::ViewsFollowBrush))
        m_viewsFollowBox = new QCheckBox("Views &Follow Brush", this);

    auto addRow = [layout](std::initializer_list<QCheckBox *> boxes) {
        auto *row = new QHBoxLayout();
        for (QCheckBox *box : boxes)
            if (box)
                row->addWidget(box);
        if (row->count() > 0)
            layout->addLayout(row);
        else
            delete row;
    };
    addRow({m_smoothingBox, m_contiguousBox});
    addRow({m_brush2DBox, m_viewsFollowBox});

    auto bindBox = [this](QCheckBox *box, bool AnnotationActionSharedState::BrushSettings::*field,
                          bool all) {
        if (!box)
            return;
        connect(box, &QCheckBox::stateChanged, this, [this, box, field, all] {
            m_settings.*field = box->isChecked();
            m_settings.changed.emitSignal(all);
        });
    };
    using B = AnnotationActionSharedState::BrushSettings;
    bindBox(m_smoothingBox, &B::filter, false);
    bindBox(m_contiguousBox, &B::sampleOnPath, false);
    bindBox(m_viewsFollowBox, &B::linkViews, false);
    bindBox(m_brush2DBox, &B::only2D, true);

    setTooltipsForShortcuts();
    updateValues();
    m_settings.changed.connect(this, [this](bool) { updateValues(); });
}

int BrushSettingsWidget::sliderPosition() const
{
    return int((double(m_settings.radius) - m_minRadius) / (m_maxRadius - m_minRadius) * 100);
}

void BrushSettingsWidget::updateValues()
{
    showValue(m_sizeSlider, sliderPosition());
    showValue(m_sizeSpin, 2.0 * double(m_settings.radius));
    showValue(m_adaptivenessSlider, int(m_settings.adaptiveness * 100));
    showValue(m_adaptivenessSpin, double(m_settings.adaptiveness));
    showValue(m_noiseSlider, m_settings.imageFilterLevel);
    showValue(m_noiseSpin, m_settings.imageFilterLevel);
    showChecked(m_smoothingBox, m_settings.filter);
    showChecked(m_contiguousBox, m_settings.sampleOnPath);
    showChecked(m_viewsFollowBox, m_settings.linkViews);
    showChecked(m_brush2DBox, m_settings.only2D);
}

void BrushSettingsWidget::setTooltipsForShortcuts()
{
    for (QWidget *w : {static_cast<QWidget *>(m_sizeSlider), static_cast<QWidget *>(m_sizeSpin)})
        if (w)
            w->setToolTip("Ctrl + Wheel");
    for (QWidget *w :
         {static_cast<QWidget *>(m_adaptivenessSlider), static_cast<QWidget *>(m_adaptivenessSpin)})
        if (w)
            w->setToolTip("Alt + Wheel");
    if (m_viewsFollowBox)
        m_viewsFollowBox->setToolTip("Press F");
    if (m_smoothingBox)
        m_smoothingBox->setToolTip("Press S");
    if (m_contiguousBox)
        m_contiguousBox->setToolTip("Press T");
    if (m_brush2DBox)
        m_brush2DBox->setToolTip("Press D");
}

void BrushSettingsWidget::keyPressEvent(QKeyEvent *event)
{
    QCheckBox *box = nullptr;
    switch (event->key()) {
    case Qt::Key_D:
        box = m_brush2DBox;
        break;
    case Qt::Key_T:
        box = m_contiguousBox;
        break;
    case Qt::Key_S:
        box = m_smoothingBox;
        break;
    case Qt::Key_F:
        box = m_viewsFollowBox;
        break;
    default:
        break;
    }
    if (!box) {
        event->ignore();
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        box->toggle();
}

void BrushSettingsWidget::wheelEvent(QWheelEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::ControlModifier && m_sizeSpin) {
        event->accept();
        const int delta = event->angleDelta().y();
        if (delta == 0)
            return;
        const double step = 0.03 * (m_maxRadius - m_minRadius) * (delta > 0 ? 1 : -1);
        m_settings.radius
            = float(std::clamp(double(m_settings.radius) + step, m_minRadius, m_maxRadius));
        m_settings.changed.emitSignal(false);
        return;
    }
    if (modifiers == Qt::AltModifier && m_adaptivenessSpin) {
        event->accept();
        // A wheel turned with Alt held reports a horizontal delta.
        const int delta = event->angleDelta().x();
        if (delta == 0)
            return;
        m_settings.adaptiveness
            = std::clamp(m_settings.adaptiveness + (delta > 0 ? 0.03f : -0.03f), 0.0f, 1.0f);
        m_settings.changed.emitSignal(false);
        return;
    }
    event->ignore();
}

void BrushSettingsWidget::adaptToImage(const Image &image)
{
    std::tie(m_minRadius, m_maxRadius) = ToolUtils::brushRadiusRange(image);
    const bool volume = image.descriptor().slices > 1;
    if (m_viewsFollowBox)
        m_viewsFollowBox->setVisible(volume);
    if (m_brush2DBox)
        m_brush2DBox->setVisible(volume);
    if (m_sizeSpin) {
        const QSignalBlocker blocker(m_sizeSpin);
        m_sizeSpin->setRange(2 * m_minRadius, 2 * m_maxRadius);
        m_sizeSpin->setValue(2.0 * double(m_settings.radius));
    }
    showValue(m_sizeSlider, sliderPosition());
}

}  // namespace Quarvex
