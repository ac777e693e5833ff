/*
 * Builds a column of optional brush controls and ties each one to a field of the shared brush
 * settings passed to the constructor. The option flags decide which controls are created; the
 * pointers of the others stay null, and the code that runs after creation tests those pointers
 * instead of the flags. Keyboard and wheel input goes to BrushInput with the same settings object,
 * not to the controls. adaptToImage() replaces the radius range, on which the size slider's scale
 * and the size field's limits depend, and then refreshes the bindings.
 */
#include "tools/framework/ui/BrushSettingsWidget.h"

#include "common/ui/SettingBinding.h"
#include "tools/framework/BrushInput.h"
#include "tools/framework/BrushRadius.h"

#include <Quarvex/Data/Image.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace Quarvex {
namespace {

// The fixed range of 0 to 100 makes a position a percentage. The size and adaptiveness bindings
// convert it to their own unit; the noise level is bound without conversion.
QSlider *slider(QWidget *parent, const char *name, int step = 1)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(0, 100);
    s->setSingleStep(step);
    return s;
}

}  // namespace

BrushSettingsWidget::BrushSettingsWidget(AnnotationActionSharedState::BrushSettings &settings,
                                         Flags<SettingsOption> options, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_options(options.toInt())
{
    setObjectName(QStringLiteral("BrushSettings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // addSliders() also creates the smoothing box, which addCheckBoxes() places, so swapping these
    // two calls would leave that box outside the layout. bindControls() skips null pointers and
    // therefore has to come after both.
    addSliders(layout, options);
    addCheckBoxes(layout, options);
    bindControls();
    setTooltipsForShortcuts();
}

void BrushSettingsWidget::addSliders(QVBoxLayout *layout, Flags<SettingsOption> options)
{
    using O = SettingsOption;
    // Without this test a widget with check boxes only would get an empty grid in its layout.
    if (!options.testAnyFlags(O::Size | O::Adaptiveness | O::NoiseSuppression))
        return;
    auto *grid = new QGridLayout();
    int row = 0;
    const auto addRow = [this, grid, &row](const char *caption, QWidget *slider, QWidget *spin) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        grid->addWidget(slider, row, 1);
        grid->addWidget(spin, row, 2);
        ++row;
    };
    if (options.testFlag(O::Size)) {
        m_sizeSlider = slider(this, "SizeSlider");
        m_sizeSpin = new QDoubleSpinBox(this);
        m_sizeSpin->setObjectName(QStringLiteral("SizeSpin"));
        // The field shows a diameter while the members hold radii, hence the factor 2: the initial
        // radii 0 to 100 give 0 to 200 mm.
        m_sizeSpin->setRange(2 * m_minRadius, 2 * m_maxRadius);
        m_sizeSpin->setSuffix(" mm");
        addRow("Size", m_sizeSlider, m_sizeSpin);
    }
    if (options.testFlag(O::Adaptiveness)) {
        m_adaptivenessSlider = slider(this, "AdaptivenessSlider");
        m_adaptivenessSpin = new QDoubleSpinBox(this);
        m_adaptivenessSpin->setObjectName(QStringLiteral("AdaptivenessSpin"));
        m_adaptivenessSpin->setRange(0.0, 1.0);
        m_adaptivenessSpin->setSingleStep(0.1);
        addRow("Adaptiveness", m_adaptivenessSlider, m_adaptivenessSpin);
    }
    if (options.testFlag(O::NoiseSuppression)) {
        m_noiseSlider = slider(this, "NoiseSlider", 25);
        m_noiseSpin = new QSpinBox(this);
        m_noiseSpin->setObjectName(QStringLiteral("NoiseSpin"));
        m_noiseSpin->setRange(0, 100);
        m_noiseSpin->setSingleStep(25);
        m_smoothingBox = new QCheckBox("&Smoothing", this);
        m_smoothingBox->setObjectName(QStringLiteral("SmoothingBox"));
        addRow("Image Noise Suppression", m_noiseSlider, m_noiseSpin);
    }
    layout->addLayout(grid);
}

void BrushSettingsWidget::addCheckBoxes(QVBoxLayout *layout, Flags<SettingsOption> options)
{
    using O = SettingsOption;
    const auto box = [this](const char *text, const char *name) {
        auto *b = new QCheckBox(QString::fromUtf8(text), this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    if (options.testFlag(O::Contiguous))
        m_contiguousBox = box("Con&tiguous", "ContiguousBox");
    if (options.testFlag(O::Brush2D))
        m_brush2DBox = box("2&D Brush", "Brush2DBox");
    if (options.testFlag(O::ViewsFollowBrush))
        m_viewsFollowBox = box("Views &Follow Brush", "ViewsFollowBox");

    // Null entries stand for controls that were not asked for. A row that ends up empty is deleted
    // because no parent layout has taken it over yet; with Size as the only option both rows go
    // this way.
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
}

void BrushSettingsWidget::bindControls()
{
    // Each control shows its field of the shared brush; the size controls show the diameter,
    // and the size slider the share of the image's radius range.
    const auto keep = [this](UI::SettingBinding *binding) { m_bindings.push_back(binding); };
    if (m_sizeSlider) {
        keep(UI::bind(
            m_sizeSlider, m_settings.radius, &QSlider::valueChanged,
            [this](QSlider *s, float radius) { s->setValue(sliderPosition(radius)); },
            [this](QSlider *s) {
                // Reads the range through the captured widget at the time of the call, so a range
                // set later by adaptToImage() applies without binding again. With radii from 1 to
                // 51, position 50 gives 0.5 * 50 + 1 = 26, and sliderPosition(26) gives 50 back.
                return float(double(float(s->value()) / 100.0f) * (m_maxRadius - m_minRadius)
                             + m_minRadius);
            }));
        // Kept in a member of its own as well, because adaptToImage() has to change this field's
        // range through the binding.
        m_sizeSpinBinding = UI::bind(
            m_sizeSpin, m_settings.radius, qOverload<double>(&QDoubleSpinBox::valueChanged),
            [](QDoubleSpinBox *s, float radius) { s->setValue(2.0 * double(radius)); },
            [](QDoubleSpinBox *s) { return float(0.5 * s->value()); });
        keep(m_sizeSpinBinding);
    }
    if (m_adaptivenessSlider) {
        // The cast to int cuts off the fraction: an adaptiveness of 0.255 puts the slider at 25.
        keep(UI::bind(
            m_adaptivenessSlider, m_settings.adaptiveness, &QSlider::valueChanged,
            [](QSlider *s, float a) { s->setValue(int(a * 100)); },
            [](QSlider *s) { return float(s->value()) / 100.0f; }));
        keep(UI::bind(
            m_adaptivenessSpin, m_settings.adaptiveness,
            qOverload<double>(&QDoubleSpinBox::valueChanged),
            [](QDoubleSpinBox *s, float a) { s->setValue(double(a)); },
            [](QDoubleSpinBox *s) { return float(s->value()); }));
    }
    if (m_noiseSlider) {
        keep(UI::bind(m_noiseSlider, m_settings.imageFilterLevel));
        keep(UI::bind(m_noiseSpin, m_settings.imageFilterLevel));
        keep(UI::bind(m_smoothingBox, m_settings.filter));
    }
    if (m_contiguousBox)
        keep(UI::bind(m_contiguousBox, m_settings.sampleOnPath));
    if (m_viewsFollowBox)
        keep(UI::bind(m_viewsFollowBox, m_settings.linkViews));
    if (m_brush2DBox)
        keep(UI::bind(m_brush2DBox, m_settings.only2D));
}

// Inverse of the size slider's conversion, cut to a whole percent: with radii from 1 to 51, a
// radius of 13.7 lies at 25.4 percent and gives 25.
int BrushSettingsWidget::sliderPosition(double radius) const
{
    return int((radius - m_minRadius) / (m_maxRadius - m_minRadius) * 100);
}

void BrushSettingsWidget::updateValues()
{
    for (UI::SettingBinding *binding : m_bindings)
        binding->refresh();
}

void BrushSettingsWidget::setTooltipsForShortcuts()
{
    // The casts give both entries one type, without which the list would not compile. The pointers
    // are null when the option was not requested.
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
    // The widget's option bits are reread as BrushInput::Control, so both enums must give the same
    // bit the same meaning. When keyPress() returns false the event stays unaccepted, and Qt then
    // offers it to the parent widget.
    event->setAccepted(BrushInput::keyPress(m_settings,
                                            Flags<BrushInput::Control>::fromInt(m_options),
                                            event->key(), event->isAutoRepeat()));
}

void BrushSettingsWidget::wheelEvent(QWheelEvent *event)
{
    event->setAccepted(BrushInput::wheel(m_settings, Flags<BrushInput::Control>::fromInt(m_options),
                                         m_minRadius, m_maxRadius, event->modifiers(),
                                         event->angleDelta()));
}

void BrushSettingsWidget::adaptToImage(const Image &image)
{
    // Must come first: the field's limits and the slider position below are computed from these
    // two members.
    std::tie(m_minRadius, m_maxRadius) = ToolUtils::brushRadiusRange(image);
    const bool volume = image.descriptor().slices > 1;
    if (m_viewsFollowBox)
        m_viewsFollowBox->setVisible(volume);
    if (m_brush2DBox)
        m_brush2DBox->setVisible(volume);
    // The new range may clamp what the field shows; that is no edit of the user's.
    if (m_sizeSpinBinding)
        m_sizeSpinBinding->reshape(
            [this] { m_sizeSpin->setRange(2 * m_minRadius, 2 * m_maxRadius); });
    // The radius is not written here, yet its place on the slider moves with the range: a radius
    // of 25 is at position 25 for radii from 0 to 100, but at 50 for radii from 0 to 50.
    updateValues();
}

}  // namespace Quarvex
