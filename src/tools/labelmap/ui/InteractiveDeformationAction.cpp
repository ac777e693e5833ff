/*
 * Builds the page of the deformation tool: brush settings and a warning that is shown when
 * resources are lacking. InteractiveDeformationLogic drives it through two signals, one for
 * whether the tool is enabled and one for a changed image. The page itself sends nothing to the
 * logic here; the brush settings work on the shared brush.
 */
#include "tools/labelmap/ui/InteractiveDeformationAction.h"

#include "common/ui/SignalLink.h"
#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QLabel>
#include <QVBoxLayout>

namespace Quarvex {

InteractiveDeformationAction::InteractiveDeformationAction()
    : ToolAction(InteractiveDeformationLogic::identity())
    , m_logic(*this)
{
    // The logic is a member and does not exist yet while the base class is constructed, hence the
    // call here.
    setLogic(m_logic);
}

InteractiveDeformationAction::~InteractiveDeformationAction() = default;

QWidget *InteractiveDeformationAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionInteractiveDeformation");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    m_noResources = new QLabel(
        "<b><span style=\"color:#ff494c;\">Insufficient system resources</span></b>", m_page);
    m_noResources->setObjectName("NoResources");
    // Stays hidden until the signalEnabled handler finds the resources unavailable.
    m_noResources->hide();
    layout->addWidget(m_noResources);
    m_size = ToolForm::addBrushGroup(layout, sharedState->brush,
                                     InteractiveDeformationLogic::kControls, "Deformation options",
                                     "groupBox", -1);
    layout->addStretch(1);

    // The warning is set both ways on each signal, so it disappears again once resources are
    // available. Disabling the page also disables its child widgets, but leaves the warning
    // visible.
    UI::follow(m_page, m_logic.signalEnabled, [this](bool enabled) {
        m_noResources->setVisible(m_logic.resourcesUnavailable());
        m_page->setEnabled(enabled);
    });
    UI::follow(m_page, m_logic.signalImageChanged, [this] {
        // The image is dereferenced, so each step to it is checked first; without one the brush
        // settings keep their present state.
        if (dataSet && dataSet->image() && dataSet->image()->get())
            m_size->adaptToImage(*dataSet->image()->get());
    });
    return m_page;
}

namespace {
const AnnotationActionHelpers::ProvideTool<InteractiveDeformationAction>
    g_deformation(InteractiveDeformationLogic::identity());
}  // namespace

}  // namespace Quarvex
