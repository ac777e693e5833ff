/*
 * Edits window, level, opacity and presets of one set of 2D display options, and registers that
 * editor as the popup of the views' display-options button. User input goes from a control
 * straight into the options; their change signal comes back through refresh(), which rewrites the
 * controls with signals blocked so the loop ends there. The registration happens in the
 * constructor of a static object, so no other code has to call it.
 */
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/DisplayOptions2dWidget.h>
#include <Quarvex/Views/InteractiveViewOptionsOverlay.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>
#include <limits>

namespace Quarvex {

DisplayOptions2dWidget::DisplayOptions2dWidget(DisplayOptions2d *options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
{
    setObjectName("DisplayOptions2dWidget");
    auto *form = new QFormLayout(this);
    auto spin = [this](const char *name) {
        auto *s = new QDoubleSpinBox(this);
        s->setObjectName(name);
        s->setRange(-1e9, 1e9);
        s->setDecimals(1);
        // Typing reports a value when the entry is finished, not after each digit, so a half-typed
        // window is not applied to the image.
        s->setKeyboardTracking(false);
        return s;
    };
    m_window = spin("Window");
    m_level = spin("Level");
    m_window->setMinimum(0.0);
    // The special text replaces the number at the minimum, which the line above set to 0, so a
    // window of 0 reads as "Auto".
    m_window->setSpecialValueText(tr("Auto"));  // no window of its own: the value range
    form->addRow(tr("Window"), m_window);
    form->addRow(tr("Level"), m_level);
    m_opacity = new QSlider(Qt::Horizontal, this);
    m_opacity->setObjectName("Opacity");
    m_opacity->setRange(0, 100);
    form->addRow(tr("Opacity"), m_opacity);
    auto *presetRow = new QHBoxLayout();
    m_presets = new QComboBox(this);
    m_presets->setObjectName("Presets");
    m_presets->setMinimumContentsLength(10);
    presetRow->addWidget(m_presets, 1);
    m_addPreset = new QPushButton(tr("Add Preset"), this);
    m_addPreset->setObjectName("AddPreset");
    presetRow->addWidget(m_addPreset);
    form->addRow(tr("Presets"), presetRow);

    // Without options the controls are shown disabled and nothing is connected; the lambdas below
    // and refresh() use m_options unchecked.
    if (!m_options) {
        setEnabled(false);
        return;
    }
    auto applyWindowLevel
        = [this] { m_options->setWindowLevel(m_window->value(), m_level->value()); };
    connect(m_window, qOverload<double>(&QDoubleSpinBox::valueChanged), this, applyWindowLevel);
    connect(m_level, qOverload<double>(&QDoubleSpinBox::valueChanged), this, applyWindowLevel);
    connect(m_opacity, &QSlider::valueChanged, this,
            [this](int v) { m_options->setAlpha(v / 100.0); });
    // activated() fires for a choice by the user, not when refresh() refills the box. Row 0 is the
    // prompt, so row 3 applies preset 2.
    connect(m_presets, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index > 0)
            m_options->applyWindowLevelPreset(index - 1);
    });
    connect(m_addPreset, &QPushButton::clicked, this, [this] {
        // The number is the preset count plus one: with two presets stored, the new one is called
        // "Preset 3".
        m_options->addWindowLevelPreset(
            {tr("Preset %1").arg(m_options->windowLevelPresets().size() + 1).toStdString(),
             m_options->window(), m_options->level()});
        refresh();
    });
    m_options->signalChanged.connect(this, [this](DisplayOptions2d &) { refresh(); });
    refresh();
}

DisplayOptions2dWidget::~DisplayOptions2dWidget() = default;

void DisplayOptions2dWidget::refresh()
{
    // Unblocked, the first setValue() would write back a mix of new and old values: going from
    // window 100, level 40 to 200, 80 would store 200, 40 before the level box is updated.
    const QSignalBlocker b1(m_window), b2(m_level), b3(m_opacity), b4(m_presets);
    m_window->setValue(m_options->window());
    m_level->setValue(m_options->level());
    // Rounds instead of truncating: an alpha of 0.29 times 100 is slightly below 29 in floating
    // point and would otherwise show as 28.
    m_opacity->setValue(int(std::lround(m_options->alpha() * 100.0)));
    m_presets->clear();
    m_presets->addItem(tr("Choose a preset"));
    for (const auto &p : m_options->windowLevelPresets())
        m_presets->addItem(QString::fromStdString(p.name));
    m_presets->setEnabled(m_presets->count() > 1);
}

namespace {

/// The widget side of the views' display-options button: the 2D display options of the shown
/// image, opened as a popup under the pointer.
struct ViewOptionsRegistrar
{
    ViewOptionsRegistrar()
    {
        GUI::InteractiveViewOptionsOverlay::setDefaultCreator(
            [](Data *data, GUI::View &view) -> std::unique_ptr<QWidget> {
                auto *image = dynamic_cast<SharedImageSet *>(data);
                // The cast also gives null for null data. A null widget tells the opener below to
                // show nothing.
                if (!image || view.kind() == GUI::View::View3D)
                    return nullptr;
                return std::make_unique<DisplayOptions2dWidget>(
                    image->components().getOrCreate<DisplayOptions2d>());
            });
        GUI::InteractiveViewOptionsOverlay::setOpener(
            [](GUI::InteractiveViewOptionsOverlay &overlay, GUI::View &view,
               const GUI::InputEvent &event) {
                const auto &creator = overlay.displayOptionsWidgetCreator();
                std::unique_ptr<QWidget> widget
                    = creator ? creator(view.primaryData(), view) : nullptr;
                if (!widget)
                    return;
                QWidget *popup = widget.release();
                popup->setWindowFlags(Qt::Popup);
                // release() gave up ownership, so the popup has to delete itself when it closes.
                popup->setAttribute(Qt::WA_DeleteOnClose);
                // Other kinds of event carry no pointer position here; the popup then appears
                // where the window system puts it.
                if (const auto *mouse = dynamic_cast<const QMouseEvent *>(event.source))
                    popup->move(mouse->globalPos());
                popup->show();
            });
    }
};

const ViewOptionsRegistrar g_viewOptionsRegistrar;

}  // namespace

}  // namespace Quarvex
