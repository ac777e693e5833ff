/*
 * Builds the page of the slice interpolation tool and runs the interpolation when its button is
 * clicked. ui() has to run first, because runInterpolation() needs the label list as the parent of
 * its progress dialog. The work itself is done by m_logic, whose result decides whether the user
 * sees nothing, an information box or an error box.
 */
#include "tools/labelmap/ui/SliceInterpolationAction.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Qt/ProgressDialog.h>

#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

SliceInterpolationAction::SliceInterpolationAction()
    : ToolAction(SliceInterpolationLogic::identity())
    , m_logic(*this)
{
    // The base class is constructed before m_logic, so the logic can be handed over only here in
    // the body.
    setLogic(m_logic);
}

SliceInterpolationAction::~SliceInterpolationAction() = default;

QWidget *SliceInterpolationAction::ui(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName("AnnotationActionSliceInterpolation");
    page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(page);
    m_labelSelector = ToolForm::addLabelGroup(layout, sharedState->labelMap, 15);
    m_button = new QPushButton("Run 3D Slice Interpolation", page);
    m_button->setObjectName("InterpolateButton");
    layout->addWidget(m_button);
    layout->addStretch(1);
    // With the page as context object, Qt drops this connection when the page is destroyed.
    QObject::connect(m_button, &QPushButton::clicked, page, [this] { runInterpolation(); });
    return page;
}

void SliceInterpolationAction::runInterpolation()
{
    // Without a dataset, a pixelwise layer or a built page the call does nothing and shows no
    // message.
    if (!dataSet || !dataSet->pixelwise() || !m_labelSelector)
        return;
    // Declared outside the block so that the outcome outlives the progress dialog.
    SliceInterpolationResult result;
    {
        // The interpolation reports to a frameless dialog over the label list; it is gone
        // before anything is told to the user.
        ProgressDialog progress(m_labelSelector, Qt::FramelessWindowHint);
        result = m_logic.interpolate(&progress);
    }
    // Success is silent; the other outcomes carry a message, shown as information or as an error.
    if (result.outcome == SliceInterpolationResult::Outcome::Interpolated)
        return;
    if (result.isInformation())
        UI::showInfo(SliceInterpolation::kTitle, result.message());
    else
        UI::showError(SliceInterpolation::kTitle, result.message());
}

namespace {
const AnnotationActionHelpers::ProvideTool<SliceInterpolationAction>
    g_interpolation(SliceInterpolationLogic::identity());
}  // namespace

}  // namespace Quarvex
