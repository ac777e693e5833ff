#include "tools/labelmap/ui/BrushAction.h"

#include "common/VindraSettings.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/labelmap/LabelMapEditing.h"
#include "tools/labelmap/ui/LabelMapUiHelpers.h"
#include "views/annotation/ViewUtils.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Seg/Brush.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace Quarvex {

BrushAction::BrushAction() = default;

BrushAction::~BrushAction() = default;

void BrushAction::init()
{
    m_brush = std::make_unique<Seg::Brush>(sharedState->painter, displayAdapter);
    m_brush->setShowIsolinePreview(true);
    m_brush->setShowCirclePreview(false);
    m_brush->signalStrokeStarted.connect(this, [this] { strokeStarted(); });
    m_brush->signalLabelMapChanged.connect(this, [this](bool wrote) { labelMapChanged(wrote); });
    m_brush->signalStrokeFinished.connect(this, [this] { strokeFinished(); });
}

QIcon BrushAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("BrushAction.png");
}

QString BrushAction::text() const
{
    return "Brush";
}

QString BrushAction::description() const
{
    return "Paint structures with a smart brush ";
}

QString BrushAction::docPath() const
{
    return "annotation.html#brush";
}

QWidget *BrushAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionBrush");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");
    auto *labelGroup = new QGroupBox("Active Label", m_page);
    labelGroup->setObjectName("LabelSelectorGroup");
    auto *labelLayout = new QVBoxLayout(labelGroup);
    labelLayout->setObjectName("LabelSelector");
    auto *labelPlaceholder = new QWidget(labelGroup);
    labelPlaceholder->setObjectName("LabelSelectorPlaceholder");
    labelLayout->addWidget(labelPlaceholder);
    auto *brushGroup = new QGroupBox("Brush Options", m_page);
    brushGroup->setObjectName("BrushGroup");
    auto *brushLayout = new QVBoxLayout(brushGroup);
    brushLayout->setObjectName("verticalLayout_4");
    brushLayout->setSpacing(9);
    auto *brushPlaceholder = new QWidget(brushGroup);
    brushPlaceholder->setObjectName("BrushSettingsPlaceholder");
    brushLayout->addWidget(brushPlaceholder);
    layout->addWidget(labelGroup);
    layout->addWidget(brushGroup);
    layout->addStretch(1);

    m_labelSelector = new LabelSelector(sharedState->labelMap,
                                        Flags<LabelSelector::SelectorOption>::fromInt(7), m_page);
    UI::replaceWidget(labelPlaceholder, m_labelSelector);
    m_brushSettings = new BrushSettingsWidget(
        sharedState->brush, Flags<BrushSettingsWidget::SettingsOption>::fromInt(63), m_page);
    UI::replaceWidget(brushPlaceholder, m_brushSettings);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);

    sharedState->brush.changed.connect(this, [this](bool only2DChanged) {
        if (!active)
            return;
        if (only2DChanged)
            alignViewsMaybe();
        updatePainter(true, false);
    });
    sharedState->labelMap.changed.connect(this, [this] {
        if (active)
            updatePainter(false, true);
    });
    return m_page;
}

void BrushAction::activate()
{
    if (m_brush)
        m_brush->enable();
    if (m_page)
        m_page->setEnabled(true);
    updatePainter(true, true);
    alignViewsMaybe();
}

void BrushAction::deactivate()
{
    if (m_brush)
        m_brush->disable();
}

void BrushAction::dataSetChanged()
{
    if (dataSet && dataSet->image() && dataSet->image()->get() && m_brushSettings)
        m_brushSettings->adaptToImage(*dataSet->image()->get());
}

void BrushAction::updatePainter(bool settings, bool labels)
{
    Seg::LabelPainter &painter = sharedState->painter;
    if (settings) {
        LabelMapEditing::applyBrushSettings(painter, sharedState->brush, m_suppressAdaptiveness);
        if (m_brush) {
            m_brush->setLinkViews(sharedState->brush.linkViews);
            m_brush->setPaintIn2D(sharedState->brush.only2D);
        }
    }
    if (labels && m_labelSelector) {
        if (const Project::PixelwiseLabelType *label = m_labelSelector->activeLabel(true)) {
            painter.setLabel(label->value);
            if (m_brush) {
                if (label->value == 0)
                    m_brush->setPreviewColor(0.5, 0.5, 0.5, 1.0);
                else
                    m_brush->setPreviewColor(label->color[0], label->color[1], label->color[2],
                                             label->color[3]);
            }
        }
        std::optional<uint8_t> override;
        if (const Project::PixelwiseLabelType *blank = m_labelSelector->blankOverride())
            override = blank->value;
        LabelMapEditing::applyLockedLabels(painter, sharedState->labelMap, override);
    }
    if (m_brush)
        m_brush->updateIsolinePreview();
}

void BrushAction::alignViewsMaybe()
{
    if (!active || !sharedState->brush.only2D || !dataSet || !dataSet->image())
        return;
    const SharedImage *image = dataSet->image()->get();
    if (!image)
        return;
    const ImageDescriptor &d = image->descriptor();
    if (d.slices <= 1 && d.height != 1)
        return;
    if (VindraSettings().alignViewsToVoxelGrid.value() != 1)
        return;
    ViewUtils::resetViews(displayAdapter, *image,
                          Flags<ViewUtils::ResetFlag>(ViewUtils::ResetFlag::Orientation)
                              | ViewUtils::ResetFlag::AlignToVoxelGrid,
                          true);
}

bool BrushAction::inputEvent(QEvent *event)
{
    if (event->type() == QEvent::Wheel && m_brushSettings)
        return LabelMapUi::forwardEvent(m_brushSettings, event);
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_X) {
        if (!key->isAutoRepeat()) {
            m_suppressAdaptiveness = event->type() == QEvent::KeyPress;
            updatePainter(true, false);
        }
        return true;
    }
    if (key->key() == Qt::Key_Space) {
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && m_brush) {
            const bool enable = !m_brush->isEnabled();
            if (enable)
                m_brush->enable();
            else
                m_brush->disable();
            if (m_page)
                m_page->setEnabled(enable);
            displayAdapter.update();
        }
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    if (m_brushSettings && LabelMapUi::forwardEvent(m_brushSettings, key))
        return true;
    if (m_labelSelector && LabelMapUi::forwardEvent(m_labelSelector, key))
        return true;
    return false;
}

void BrushAction::strokeStarted()
{
    showLabelMapIn3D(false);
}

void BrushAction::labelMapChanged(bool wroteLabel)
{
    LabelMapUi::noteStrokeChange(dataSet, wroteLabel);
}

void BrushAction::strokeFinished()
{
    if (dataSet && VindraSettings().recordUndoPaintBrush.value()) {
        const Project::PixelwiseLabelType *label
            = m_labelSelector ? m_labelSelector->activeLabel(true) : nullptr;
        sharedState->undo.recordUndoLevel(LabelMapEditing::paintUndoName(label),
                                          {std::size_t(LabelMapEditing::focusedFrame(*dataSet))});
    }
    showLabelMapIn3D(true);
}

}  // namespace Quarvex
