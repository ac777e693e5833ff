#include "tools/labelmap/ui/RefineAction.h"

#include "common/Utils.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/labelmap/LabelMapEditing.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Quarvex {

RefineAction::RefineAction() = default;
RefineAction::~RefineAction() = default;

void RefineAction::configure(const Properties *p)
{
    if (!p || !m_filterSpin)
        return;
    RefineSettings settings;
    settings.filterSize = m_filterSpin->value();
    settings.removeComponentsSize = m_minimumSpin->value();
    settings.configure(p);
    m_filterSpin->setValue(settings.filterSize);
    m_minimumSpin->setValue(settings.removeComponentsSize);
    if (settings.frameSelection)
        m_frameSelector->setMode(*settings.frameSelection);
}

void RefineAction::configuration(Properties *p) const
{
    if (!p || !m_filterSpin)
        return;
    RefineSettings settings;
    settings.filterSize = m_filterSpin->value();
    settings.frameSelection = m_frameSelector->mode();
    settings.removeComponentsSize = m_minimumSpin->value();
    settings.configuration(p);
}

bool RefineAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers().empty();
}

bool RefineAction::isProjectCompatible(const Flags<ProjectType> &types, bool) const
{
    return types.testFlag(ProjectType::PixelwiseSegmentation);
}

bool RefineAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon RefineAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("RefineAction.png");
}

QString RefineAction::text() const
{
    return "Refine";
}

QString RefineAction::description() const
{
    return "Post-process the label map";
}

QString RefineAction::docPath() const
{
    return "annotation.html#refine";
}

QWidget *RefineAction::ui(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName("AnnotationActionRefine");
    page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(page);

    auto *labelGroup = new QGroupBox("Active Label", page);
    labelGroup->setObjectName("LabelSelectorGroup");
    auto *labelLayout = new QVBoxLayout(labelGroup);
    m_labelSelector = new LabelSelector(
        sharedState->labelMap, Flags<LabelSelector::SelectorOption>::fromInt(1 | 2 | 4 | 32),
        labelGroup);
    labelLayout->addWidget(m_labelSelector);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);
    layout->addWidget(labelGroup);

    m_frameGroup = new QGroupBox("Frame Selection", page);
    m_frameGroup->setObjectName("FrameGroupBox");
    auto *frameLayout = new QVBoxLayout(m_frameGroup);
    m_frameSelector = new FrameSelector(Flags<FrameSelector::Options>::fromInt(31), m_frameGroup);
    frameLayout->addWidget(m_frameSelector);
    m_frameGroup->setVisible(false);
    layout->addWidget(m_frameGroup);

    const auto makeButton = [this](RefineOperation operation, const QString &text,
                                   const QString &tip, QWidget *parentWidget) {
        auto *button = new QPushButton(text, parentWidget);
        button->setObjectName(RefinementLogic::info(operation).buttonName);
        if (!tip.isEmpty())
            button->setToolTip(tip);
        m_buttons[operation] = button;
        QObject::connect(button, &QPushButton::clicked, button,
                         [this, operation] { doOperation(operation); });
        return button;
    };

    m_connectivityGroup = new QGroupBox("Connectivity Analysis", page);
    m_connectivityGroup->setObjectName("ConnectivityGroupBox");
    auto *connectivity = new QVBoxLayout(m_connectivityGroup);
    connectivity->addWidget(makeButton(RefineOperation::KeepLargestComponent,
                                       "&Keep Largest Component", "Press K", m_connectivityGroup));
    auto *smallRow = new QHBoxLayout;
    smallRow->addWidget(makeButton(RefineOperation::RemoveSmallComponents,
                                   "Remove Small Components", {}, m_connectivityGroup));
    auto *minLabel = new QLabel("Min. Size:", m_connectivityGroup);
    minLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    smallRow->addWidget(minLabel);
    m_minimumSpin = new QSpinBox(m_connectivityGroup);
    m_minimumSpin->setObjectName("SmallComponentsSizeSpinBox");
    m_minimumSpin->setRange(1, 9999);
    m_minimumSpin->setSuffix(" pixels");
    smallRow->addWidget(m_minimumSpin);
    m_minimumLabel = new QLabel(m_connectivityGroup);
    m_minimumLabel->setObjectName("SmallComponentsSizeLabel");
    smallRow->addWidget(m_minimumLabel);
    connectivity->addLayout(smallRow);
    connectivity->addWidget(
        makeButton(RefineOperation::FillHoles, "&Fill Holes", "Press F", m_connectivityGroup));
    layout->addWidget(m_connectivityGroup);

    auto *filters = new QGroupBox("Filters", page);
    filters->setObjectName("PostProcessingGroup");
    auto *filtersLayout = new QVBoxLayout(filters);
    auto *sizeRow = new QHBoxLayout;
    auto *sizeLabel = new QLabel("Filter Size (Pixels)", filters);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(sizeLabel);
    m_filterSlider = new QSlider(Qt::Horizontal, filters);
    m_filterSlider->setObjectName("KernelSizeSlider");
    m_filterSlider->setMinimum(1);
    m_filterSlider->setPageStep(1);
    sizeRow->addWidget(m_filterSlider, 1);
    m_filterSpin = new QSpinBox(filters);
    m_filterSpin->setObjectName("KernelSizeSpinBox");
    m_filterSpin->setMinimum(1);
    sizeRow->addWidget(m_filterSpin);
    filtersLayout->addLayout(sizeRow);
    auto *grid = new QGridLayout;
    grid->addWidget(makeButton(RefineOperation::Dilate, "&Dilate", "Press D", filters), 0, 0);
    grid->addWidget(makeButton(RefineOperation::Erode, "&Erode", "Press E", filters), 0, 1);
    grid->addWidget(
        makeButton(RefineOperation::GaussianSmoothing, "Gaussian &Smoothing", "Press S", filters),
        1, 0);
    grid->addWidget(
        makeButton(RefineOperation::MedianSmoothing, "&Median Smoothing", "Press M", filters), 1,
        1);
    grid->addWidget(makeButton(RefineOperation::ImageBasedRefinement, "&Image-Based Refine",
                               "Press I", filters),
                    2, 0, 1, 2);
    filtersLayout->addLayout(grid);
    layout->addWidget(filters);
    layout->addStretch(1);

    QObject::connect(m_filterSlider, &QSlider::valueChanged, m_filterSpin, &QSpinBox::setValue);
    QObject::connect(m_filterSpin, qOverload<int>(&QSpinBox::valueChanged), m_filterSlider,
                     [this](int v) {
                         const QSignalBlocker blocker(m_filterSlider);
                         m_filterSlider->setValue(v);
                     });
    QObject::connect(m_minimumSpin, qOverload<int>(&QSpinBox::valueChanged), m_minimumLabel,
                     [this] { updateComponentSizeThreshold(); });
    return page;
}

void RefineAction::dataSetChanged()
{
    if (!dataSet || !dataSet->image() || !dataSet->image()->get() || !m_filterSpin) {
        if (m_minimumLabel)
            m_minimumLabel->clear();
        return;
    }
    const ImageDescriptor &d = dataSet->image()->get()->descriptor();
    m_frameSelector->setSize(dataSet->image()->size());
    m_frameGroup->setVisible(m_frameSelector->useful());
    const int maximum = RefinementLogic::maximumFilterSize(d.width, d.height, d.slices);
    m_filterSlider->setMaximum(maximum);
    m_filterSpin->setMaximum(maximum);
    m_minimumSpin->setSuffix(d.slices > 1 ? " voxels" : " pixels");
    updateComponentSizeThreshold();
}

void RefineAction::updateComponentSizeThreshold()
{
    if (!dataSet || !dataSet->image() || !dataSet->image()->get()) {
        m_minimumLabel->clear();
        return;
    }
    const auto [number, unit]
        = Utils::volumeDisplay(std::size_t(m_minimumSpin->value()),
                               dataSet->image()->get()->descriptor(), dataSet->image()->matrix());
    m_minimumLabel->setText(number + unit);
}

void RefineAction::activate()
{
    if (dataSet)
        m_logic.activate(*dataSet);
}

void RefineAction::deactivate()
{
    m_logic.deactivate();
}

bool RefineAction::inputEvent(QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (event->type() == QEvent::KeyPress && m_labelSelector) {
        event->setAccepted(false);
        QCoreApplication::sendEvent(m_labelSelector, event);
        if (event->isAccepted())
            return true;
    }
    const std::optional<RefineOperation> operation = RefinementLogic::operationForKey(key->key());
    if (!operation)
        return false;
    // One press, one operation: repeats and releases of the shortcut are swallowed.
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
        m_buttons.at(*operation)->click();
    return true;
}

void RefineAction::doOperation(RefineOperation operation)
{
    if (!m_labelSelector || !dataSet || !project || !project->pixelwise())
        return;
    const auto *label = m_labelSelector->activeLabel(true);
    if (!label)
        return;
    RefineRequest request;
    request.operation = operation;
    request.activeValue = label->value;
    request.labelLocks = RefinementLogic::labelLocks(*project->pixelwise(),
                                                     sharedState->labelMap.locked, label->value);
    const auto [first, last] = m_frameSelector->range(int(LabelMapEditing::focusedFrame(*dataSet)));
    request.firstFrame = first;
    request.lastFrame = last;
    request.filterSize = m_filterSpin->value();
    request.minimumSize = m_minimumSpin->value();
    const std::optional<RefinementLogic::Outcome> outcome
        = m_logic.run(request, [this](const std::function<void()> &work) {
              QtHelpers::runInBackground(work, "Computing...", "Refine", m_connectivityGroup);
          });
    if (!outcome)
        return;
    if (!outcome->succeeded) {
        UI::showError("Refine", "The label map could not be refined.");
        displayAdapter.update();
        return;
    }
    sharedState->undo.recordUndoLevel(outcome->undoName, outcome->frames);
    displayAdapter.update();
}

}  // namespace Quarvex
