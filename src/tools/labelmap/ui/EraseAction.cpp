/*
 * Builds the page for erasing labels and ties its controls to EraseLogic, which does the work. The
 * toggles are bound to values in the logic, and the clear buttons call clearLabels() directly. In
 * the other direction, a change of the scissors or a newly shown dataset runs updateUI(), which
 * sets the cursor and the visibility of the optional controls. m_penCursor is shared by updateUI()
 * and the destructor, so that the application's cursor stack stays balanced.
 */
#include "tools/labelmap/ui/EraseAction.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QCheckBox>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

QGroupBox *group(const char *name, const QString &title, QWidget *parent, QVBoxLayout *into)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(name);
    into->addWidget(box);
    return box;
}

// Holds a position in the layout with an empty widget until ui() swaps in the real one through
// UI::replaceWidget().
QWidget *placeholder(const char *name, QWidget *parent, QLayout *layout)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    layout->addWidget(w);
    return w;
}

}  // namespace

EraseAction::EraseAction()
    : ToolAction(EraseLogic::identity())
    , m_logic(*this)
{
    // Done in the body because m_logic is constructed after the base class.
    setLogic(m_logic);
}

EraseAction::~EraseAction()
{
    // The override cursor belongs to the application and would outlive this action. It is popped
    // only if updateUI() pushed it, as otherwise another owner's cursor would be removed.
    if (m_penCursor)
        QGuiApplication::restoreOverrideCursor();
}

QWidget *EraseAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionErase");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);

    m_labelSelector
        = ToolForm::addLabelGroup(layout, sharedState->labelMap, 15, "Labels", "groupBoxLabels");

    QGroupBox *eraser = group("groupBox_2", "Eraser", m_page, layout);
    auto *eraserLayout = new QVBoxLayout(eraser);
    m_erase = new QPushButton("&Erase", eraser);
    m_erase->setObjectName("EraserEnabled");
    // A checkable button keeps an on/off state, which the binding to eraserOn below relies on.
    m_erase->setCheckable(true);
    m_erase->setToolTip("Press E");
    eraserLayout->addWidget(m_erase);
    QWidget *optionsPlaceholder = placeholder("EraserOptionsPlaceholder", eraser, eraserLayout);

    auto scissors = UI::Form::addGroup(layout, "3D Scissors", "groupBox");
    m_cut = UI::Form::button("C&ut Label Map", "CuttingEnabled", scissors.box, "Press U");
    m_cut->setCheckable(true);
    scissors.layout->addWidget(m_cut);

    QGroupBox *clear = group("groupBoxClear", "Clear Label Map", m_page, layout);
    auto *clearLayout = new QVBoxLayout(clear);
    m_clearRoi = new QCheckBox("Clear only within Region of Interest", clear);
    m_clearRoi->setObjectName("ClearROI");
    clearLayout->addWidget(m_clearRoi);
    QWidget *framePlaceholder = placeholder("FrameSelectorPlaceholder", clear, clearLayout);
    m_clearActive = UI::Form::button("Clear Ac&tive Label", "ClearActiveLabel", clear, "Press T");
    m_clearAll = UI::Form::button("Clear &All Labels", "ClearAllLabels", clear, "Press A");
    UI::Form::addRow(clearLayout, {m_clearActive, m_clearAll});
    layout->addStretch(1);

    // The brush settings and the frame selector are made once the groups stand, then take the
    // places held for them. The placeholder pointers are not used after the swap.
    m_brushSettings = new BrushSettingsWidget(
        sharedState->brush,
        Flags<BrushSettingsWidget::SettingsOption>::fromInt(EraseLogic::kControls), m_page);
    UI::replaceWidget(optionsPlaceholder, m_brushSettings);
    m_frameSelector = new FrameSelector(m_logic.frames(), m_page);
    UI::replaceWidget(framePlaceholder, m_frameSelector);

    UI::bind(m_erase, m_logic.eraserOn);
    UI::bind(m_cut, m_logic.scissorsOn);
    UI::bind(m_clearRoi, m_logic.settings().clearROI);
    // The argument is onlyActive: true clears the active label, false in the next connection
    // clears them all.
    QObject::connect(m_clearActive, &QPushButton::clicked, m_page,
                     [this] { m_logic.clearLabels(true); });
    QObject::connect(m_clearAll, &QPushButton::clicked, m_page,
                     [this] { m_logic.clearLabels(false); });
    UI::follow(m_brushSettings, m_logic.scissorsOn.signalValueChanged, [this] { updateUI(); });
    // updateUI() runs even without an image. The brush settings adapt only when the dataset, its
    // image set and the image itself are all present, since the image is dereferenced.
    UI::follow(m_brushSettings, m_logic.signalDataSetShown, [this] {
        updateUI();
        if (dataSet && dataSet->image() && dataSet->image()->get())
            m_brushSettings->adaptToImage(*dataSet->image()->get());
    });
    return m_page;
}

// May be called at any time and any number of times. Comparing the wanted state with m_penCursor
// means the cursor is pushed or popped only on a change: two calls with the scissors on push it
// once, and the first call with them off pops it.
void EraseAction::updateUI()
{
    const bool pen = m_logic.scissorsOn;
    if (pen && !m_penCursor) {
        // Built on first use, because a QPixmap needs a running QGuiApplication. The hot spot lies
        // a fifth of the way in from the top left, so a 32 pixel wide pixmap would put it at x =
        // 6.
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
    // The pointer is null until ui() has run. Without a dataset the visibility stays as it was.
    if (dataSet && m_clearRoi)
        m_clearRoi->setVisible(m_logic.hasRegionOfInterest());
    if (dataSet && m_frameSelector)
        m_frameSelector->setVisible(m_logic.frames().useful());
}

namespace {
const AnnotationActionHelpers::ProvideTool<EraseAction> g_erase(EraseLogic::identity());
}  // namespace

}  // namespace Quarvex
