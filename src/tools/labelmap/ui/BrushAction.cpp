/*
 * Builds the brush page and connects it to a BrushLogic, which does the painting. The public
 * constructor passes its own identity and factory to the protected one, through which a derived
 * tool supplies a different logic. ui() binds the label list and brush options to the shared state
 * and then follows the logic's signals.
 */
#include "tools/labelmap/ui/BrushAction.h"

#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QGroupBox>
#include <QVBoxLayout>

namespace Quarvex {

BrushAction::BrushAction()
    : BrushAction(BrushLogic::identity(),
                  [](const ToolContext &context) { return std::make_unique<BrushLogic>(context); })
{
}

BrushAction::BrushAction(const ToolIdentity &identity, const LogicFactory &makeLogic)
    : ToolAction(identity)
{
    // The action itself serves as the logic's context. m_logic owns the logic; setLogic() is given
    // a reference to it.
    m_logic = makeLogic(*this);
    setLogic(*m_logic);
}

BrushAction::~BrushAction() = default;

QWidget *BrushAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionBrush");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");
    m_labelSelector = ToolForm::addLabelGroup(layout, sharedState->labelMap, 7);
    // The selector receives a copy of its own, so the logic's label is not handed over.
    if (const Project::PixelwiseLabelType *blank = m_logic->blankOverride())
        m_labelSelector->setBlankOverride(std::make_unique<Project::PixelwiseLabelType>(*blank));
    m_brushSettings = ToolForm::addBrushGroup(layout, sharedState->brush, BrushLogic::kControls);
    layout->addStretch(1);

    // Space switches the brush and greys the page out.
    UI::follow(m_brushSettings, m_logic->signalBrushEnabled,
               [this](bool enabled) { m_page->setEnabled(enabled); });
    UI::follow(m_brushSettings, m_logic->signalImageChanged, [this] {
        // The signal may come while no image is shown, so each step to the image is tested.
        if (dataSet && dataSet->image() && dataSet->image()->get())
            m_brushSettings->adaptToImage(*dataSet->image()->get());
    });
    return m_page;
}

namespace {
// Constructed during static initialisation, when no action exists yet; it needs only the identity.
const AnnotationActionHelpers::ProvideTool<BrushAction> g_brush(BrushLogic::identity());
}  // namespace

}  // namespace Quarvex
