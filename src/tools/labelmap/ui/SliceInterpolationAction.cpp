#include "tools/labelmap/ui/SliceInterpolationAction.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/labelmap/LabelMapEditing.h"
#include "tools/labelmap/SliceInterpolationLogic.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

bool SliceInterpolationAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers().empty();
}

bool SliceInterpolationAction::isProjectCompatible(const Flags<ProjectType> &types, bool) const
{
    return types.testFlag(ProjectType::PixelwiseSegmentation);
}

bool SliceInterpolationAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

bool SliceInterpolationAction::isDataSetCompatible(const DataSet &d) const
{
    return SliceInterpolation::isAvailable(d);
}

QIcon SliceInterpolationAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("SliceInterpolationAction.png");
}

QString SliceInterpolationAction::text() const
{
    return SliceInterpolation::kTitle;
}

QString SliceInterpolationAction::description() const
{
    return "Propagate segmentations of 2D slices to a 3D volume";
}

QString SliceInterpolationAction::docPath() const
{
    return "annotation.html#slice-interpolation";
}

QWidget *SliceInterpolationAction::ui(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName("AnnotationActionSliceInterpolation");
    page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(page);
    auto *group = new QGroupBox("Active Label", page);
    group->setObjectName("LabelSelectorGroup");
    auto *groupLayout = new QVBoxLayout(group);
    m_labelSelector = new LabelSelector(sharedState->labelMap,
                                        Flags<LabelSelector::SelectorOption>::fromInt(15), group);
    groupLayout->addWidget(m_labelSelector);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);
    layout->addWidget(group);
    m_button = new QPushButton("Run 3D Slice Interpolation", page);
    m_button->setObjectName("InterpolateButton");
    layout->addWidget(m_button);
    layout->addStretch(1);
    QObject::connect(m_button, &QPushButton::clicked, page, [this] { runInterpolation(); });
    return page;
}

bool SliceInterpolationAction::inputEvent(QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_labelSelector)
        return false;
    event->setAccepted(false);
    QCoreApplication::sendEvent(m_labelSelector, event);
    return event->isAccepted();
}

void SliceInterpolationAction::runInterpolation()
{
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (!layer || !m_labelSelector)
        return;
    const auto *label = m_labelSelector->activeLabel(true);
    const std::size_t frame = std::size_t(LabelMapEditing::focusedFrame(*dataSet));
    SliceInterpolationResult result;
    {
        // The interpolation reports to a frameless dialog over the label list; it is gone
        // before anything is told to the user.
        ProgressDialog progress(m_labelSelector, Qt::FramelessWindowHint);
        result = SliceInterpolation::run(*layer, frame, label, sharedState->labelMap.lockedLabels(),
                                         &progress);
    }
    if (result.outcome != SliceInterpolationResult::Outcome::Interpolated) {
        if (result.isInformation())
            UI::showInfo(SliceInterpolation::kTitle, result.message());
        else
            UI::showError(SliceInterpolation::kTitle, result.message());
        return;
    }
    sharedState->undo.recordUndoLevel(result.undoName, {result.frame});
    displayAdapter.update();
}

}  // namespace Quarvex
