#include "tools/labelmap/ui/EraseAction.h"

#include "common/VindraSettings.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/labelmap/LabelMapEditing.h"
#include "tools/labelmap/ui/LabelMapUiHelpers.h"
#include "views/annotation/ViewUtils.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/FreeformSelector.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace Quarvex {

namespace {

QGroupBox *group(const char *name, const QString &title, QWidget *parent, QVBoxLayout *into)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(name);
    into->addWidget(box);
    return box;
}

QWidget *placeholder(const char *name, QWidget *parent, QLayout *layout)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    layout->addWidget(w);
    return w;
}

}  // namespace

EraseAction::EraseAction() = default;

EraseAction::~EraseAction()
{
    if (m_penCursor)
        QGuiApplication::restoreOverrideCursor();
}

QIcon EraseAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("EraserAction.png");
}

QString EraseAction::text() const
{
    return "Erase";
}

QString EraseAction::description() const
{
    return "Clear the label map with various options";
}

QString EraseAction::docPath() const
{
    return "annotation.html#erase";
}

void EraseAction::configure(const Properties *p)
{
    if (!p)
        return;
    bool clearRoi = false;
    if (m_clearRoi && p->param("clearROI", clearRoi))
        m_clearRoi->setChecked(clearRoi);
    int mode = 0;
    if (m_frameSelector && p->param("frameSelection", mode))
        m_frameSelector->setMode(mode);
}

void EraseAction::configuration(Properties *p) const
{
    if (!p)
        return;
    p->setParam("clearROI", m_clearRoi && m_clearRoi->isChecked());
    p->setParam("frameSelection", m_frameSelector ? m_frameSelector->mode() : 0);
}

void EraseAction::init()
{
    m_brush = std::make_unique<Seg::Brush>(sharedState->painter, displayAdapter);
    m_brush->setShowIsolinePreview(false);
    m_brush->setShowCirclePreview(true);
    m_brush->setPreviewColor(0.8, 0.8, 0.8, 1.0);
    m_brush->signalStrokeStarted.connect(this, [this] { showLabelMapIn3D(false); });
    m_brush->signalLabelMapChanged.connect(
        this, [this](bool) { LabelMapUi::noteStrokeChange(dataSet, false); });
    m_brush->signalStrokeFinished.connect(this, [this] {
        showLabelMapIn3D(true);
        if (dataSet)
            sharedState->undo.recordUndoLevel(
                "Erase", {std::size_t(LabelMapEditing::focusedFrame(*dataSet))});
    });
    m_selector = std::make_unique<Seg::FreeformSelector>(displayAdapter);
    m_selector->signalSelectionFinished.connect(this, [this] { lassoCut(); });
}

QWidget *EraseAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionErase");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);

    QGroupBox *labels = group("groupBoxLabels", "Labels", m_page, layout);
    auto *labelsLayout = new QVBoxLayout(labels);
    QWidget *labelPlaceholder = placeholder("LabelSelectorPlaceholder", labels, labelsLayout);

    QGroupBox *eraser = group("groupBox_2", "Eraser", m_page, layout);
    auto *eraserLayout = new QVBoxLayout(eraser);
    m_erase = new QPushButton("&Erase", eraser);
    m_erase->setObjectName("EraserEnabled");
    m_erase->setCheckable(true);
    m_erase->setToolTip("Press E");
    eraserLayout->addWidget(m_erase);
    QWidget *optionsPlaceholder = placeholder("EraserOptionsPlaceholder", eraser, eraserLayout);

    QGroupBox *scissors = group("groupBox", "3D Scissors", m_page, layout);
    auto *scissorsLayout = new QVBoxLayout(scissors);
    m_cut = new QPushButton("C&ut Label Map", scissors);
    m_cut->setObjectName("CuttingEnabled");
    m_cut->setCheckable(true);
    m_cut->setToolTip("Press U");
    scissorsLayout->addWidget(m_cut);

    QGroupBox *clear = group("groupBoxClear", "Clear Label Map", m_page, layout);
    auto *clearLayout = new QVBoxLayout(clear);
    m_clearRoi = new QCheckBox("Clear only within Region of Interest", clear);
    m_clearRoi->setObjectName("ClearROI");
    clearLayout->addWidget(m_clearRoi);
    QWidget *framePlaceholder = placeholder("FrameSelectorPlaceholder", clear, clearLayout);
    auto *row = new QHBoxLayout();
    m_clearActive = new QPushButton("Clear Ac&tive Label", clear);
    m_clearActive->setObjectName("ClearActiveLabel");
    m_clearActive->setToolTip("Press T");
    m_clearAll = new QPushButton("Clear &All Labels", clear);
    m_clearAll->setObjectName("ClearAllLabels");
    m_clearAll->setToolTip("Press A");
    row->addWidget(m_clearActive);
    row->addWidget(m_clearAll);
    clearLayout->addLayout(row);
    layout->addStretch(1);

    m_labelSelector = new LabelSelector(sharedState->labelMap,
                                        Flags<LabelSelector::SelectorOption>::fromInt(15), m_page);
    UI::replaceWidget(labelPlaceholder, m_labelSelector);
    m_brushSettings = new BrushSettingsWidget(
        sharedState->brush, Flags<BrushSettingsWidget::SettingsOption>::fromInt(33), m_page);
    UI::replaceWidget(optionsPlaceholder, m_brushSettings);
    m_frameSelector = new FrameSelector(Flags<FrameSelector::Options>::fromInt(31), m_page);
    UI::replaceWidget(framePlaceholder, m_frameSelector);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);

    sharedState->labelMap.changed.connect(this, [this] {
        if (active)
            updatePainter(false, true);
    });
    sharedState->brush.changed.connect(this, [this](bool only2DChanged) {
        if (!active)
            return;
        if (only2DChanged)
            alignViewsMaybe();
        updatePainter(true, false);
    });
    QObject::connect(m_clearActive, &QPushButton::clicked, m_page, [this] { clearLabels(true); });
    QObject::connect(m_clearAll, &QPushButton::clicked, m_page, [this] { clearLabels(false); });
    QObject::connect(m_cut, &QPushButton::toggled, m_page, [this](bool on) {
        if (on) {
            m_erase->setChecked(false);
            if (m_selector)
                m_selector->enable();
        } else if (m_selector) {
            m_selector->disable();
        }
        updateUI();
    });
    QObject::connect(m_erase, &QPushButton::toggled, m_page, [this](bool on) {
        if (on) {
            m_cut->setChecked(false);
            if (m_brush)
                m_brush->enable();
        } else if (m_brush) {
            m_brush->disable();
        }
    });
    return m_page;
}

void EraseAction::activate()
{
    if (m_selector)
        m_selector->setImageToBeSelected(dataSet ? dataSet->image() : nullptr);
    updatePainter(true, true);
    alignViewsMaybe();
    // Choosing the eraser tool arms the eraser: a drag on a view erases, it does not change
    // window and level. The scissors stay as the user left them.
    if (m_erase && m_cut && !m_cut->isChecked())
        m_erase->setChecked(true);
    updateUI();
}

void EraseAction::deactivate()
{
    if (m_selector)
        m_selector->setImageToBeSelected(nullptr);
    if (m_erase)
        m_erase->setChecked(false);
    if (m_cut)
        m_cut->setChecked(false);
    updateUI();
}

void EraseAction::alignViewsMaybe()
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

void EraseAction::dataSetChanged()
{
    updateUI();
    if (!dataSet || !dataSet->image() || !dataSet->image()->get())
        return;
    if (m_brushSettings)
        m_brushSettings->adaptToImage(*dataSet->image()->get());
    if (m_frameSelector) {
        m_frameSelector->setSize(dataSet->image()->size());
        m_frameSelector->setVisible(m_frameSelector->useful());
    }
}

void EraseAction::updateUI()
{
    const bool pen = active && m_cut && m_cut->isChecked();
    if (pen && !m_penCursor) {
        static const QCursor cursor = [] {
            const QPixmap pixmap(QStringLiteral(":/PenCursor.png"));
            return QCursor(pixmap, int(pixmap.width() * 0.2), int(pixmap.height() * 0.2));
        }();
        QGuiApplication::setOverrideCursor(cursor);
        m_penCursor = true;
    } else if (!pen && m_penCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_penCursor = false;
    }
    if (dataSet && m_clearRoi) {
        const DataDescriptor &d = dataSet->descriptor();
        m_clearRoi->setVisible(!d.roiLower().isZero() || !d.roiUpper().isZero());
    }
    displayAdapter.update();
}

void EraseAction::updatePainter(bool settings, bool labels)
{
    Seg::LabelPainter &painter = sharedState->painter;
    if (settings) {
        painter.setRadiusMM(sharedState->brush.radius);
        painter.setAdaptiveness(0.0);
        if (m_brush)
            m_brush->setPaintIn2D(sharedState->brush.only2D);
    }
    if (labels) {
        painter.setLabel(0);
        LabelMapEditing::applyLockedLabels(painter, sharedState->labelMap);
    }
    displayAdapter.update();
}

void EraseAction::lassoCut()
{
    if (!dataSet || !m_selector || !m_selector->selectedVolume())
        return;
    DataSet::PixelwiseData *layer = dataSet->pixelwise();
    SharedImageSet *labelMap = layer ? layer->labelMap() : nullptr;
    SharedImage *labels = labelMap ? labelMap->get() : nullptr;
    const SharedImage *selection = m_selector->selectedVolume()->get();
    std::optional<bool> remain;
    if (labels && selection)
        remain = LabelMapEditing::cutOutsideSelection(*labels, *selection,
                                                      sharedState->labelMap.lockedLabels());
    m_selector->clearSelectedVolume();
    if (!remain)
        return;
    const uint64_t frame = LabelMapEditing::focusedFrame(*dataSet);
    layer->setHasData(frame, *remain, false);
    layer->incrementDataTimestamp();
    sharedState->undo.recordUndoLevel("Lasso Cut", {std::size_t(frame)});
    displayAdapter.update();
}

void EraseAction::clearLabels(bool onlyActive)
{
    if (!dataSet || !m_labelSelector)
        return;
    DataSet::PixelwiseData *layer = dataSet->pixelwise();
    if (!layer)
        return;
    const Project::PixelwiseLabelType *label = m_labelSelector->activeLabel(true);
    if (onlyActive && !label)
        return;
    std::optional<std::array<int, 6>> roi;
    const DataDescriptor &d = dataSet->descriptor();
    if (m_clearRoi && m_clearRoi->isChecked())
        roi = std::array<int, 6>{d.roiLower().x(), d.roiLower().y(), d.roiLower().z(),
                                 d.roiUpper().x(), d.roiUpper().y(), d.roiUpper().z()};
    const auto [first, last]
        = m_frameSelector ? m_frameSelector->range(int(LabelMapEditing::focusedFrame(*dataSet)))
                          : std::pair<int, int>(0, 0);
    const std::vector<std::size_t> frames = LabelMapEditing::clearLabels(
        *layer, first, last, onlyActive ? std::optional<uint8_t>(label->value) : std::nullopt,
        sharedState->labelMap.lockedLabels(), roi);
    sharedState->undo.recordUndoLevel(
        onlyActive ? "Clear Label " + label->name.toStdString() : "Clear All Labels", frames);
    displayAdapter.update();
}

bool EraseAction::inputEvent(QEvent *event)
{
    if (event->type() == QEvent::Wheel && m_brushSettings)
        return LabelMapUi::forwardEvent(m_brushSettings, event);
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (m_brushSettings && LabelMapUi::forwardEvent(m_brushSettings, key))
        return true;
    if (m_labelSelector && LabelMapUi::forwardEvent(m_labelSelector, key))
        return true;
    QPushButton *button = nullptr;
    switch (key->key()) {
    case Qt::Key_E:
        button = m_erase;
        break;
    case Qt::Key_U:
        button = m_cut;
        break;
    case Qt::Key_T:
        button = m_clearActive;
        break;
    case Qt::Key_A:
        button = m_clearAll;
        break;
    default:
        return false;
    }
    if (!key->isAutoRepeat() && button)
        button->click();
    return true;
}

}  // namespace Quarvex
