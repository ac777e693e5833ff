/*
 * Builds the page of the refine tool and connects it to RefineLogic, which holds the settings and
 * does the operations. Each operation button calls run() on the logic; the logic hands its work to
 * the executor set here, which runs it behind a progress dialog. The size fields are bound to the
 * logic's settings, while limits and units that depend on the image are set by fitToImage()
 * whenever the logic reports a new image. The two build functions must run before the bindings,
 * because they create the widgets that are bound.
 */
#include "tools/labelmap/ui/RefineAction.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Quarvex {

RefineAction::RefineAction()
    : ToolAction(RefineLogic::identity())
    , m_logic(*this)
{
    // Handed over in the body because m_logic is a member and is constructed only after the base
    // class.
    setLogic(m_logic);
}

RefineAction::~RefineAction() = default;

QWidget *RefineAction::ui(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName("AnnotationActionRefine");
    page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(page);

    m_labelSelector = ToolForm::addLabelGroup(layout, sharedState->labelMap, 1 | 2 | 4 | 32);

    m_frameGroup = new QGroupBox("Frame Selection", page);
    m_frameGroup->setObjectName("FrameGroupBox");
    auto *frameLayout = new QVBoxLayout(m_frameGroup);
    m_frameSelector = new FrameSelector(m_logic.frames(), m_frameGroup);
    frameLayout->addWidget(m_frameSelector);
    // Stays hidden until fitToImage() finds that a choice of frame is useful for the image.
    m_frameGroup->setVisible(false);
    layout->addWidget(m_frameGroup);
    buildConnectivityGroup(layout);
    buildFiltersGroup(layout);
    layout->addStretch(1);

    // Slider and field show the one filter size.
    UI::bind(m_filterSlider, m_logic.filterSize);
    UI::bind(m_filterSpin, m_logic.filterSize);
    UI::bind(m_minimumSpin, m_logic.removeComponentsSize);
    // The label's text is computed by the logic from the minimum size, so it is renewed each time
    // that setting changes.
    UI::follow(m_minimumLabel, m_logic.removeComponentsSize.signalValueChanged,
               [this] { m_minimumLabel->setText(m_logic.minimumSizeText()); });
    UI::follow(page, m_logic.signalImageChanged, [this] { fitToImage(); });
    UI::follow(page, m_logic.signalFailed,
               [] { UI::showError("Refine", "The label map could not be refined."); });
    // Lets the logic run its work in the background without knowing about widgets. The dialog's
    // parent is read when an operation runs, so the group must still exist then.
    m_logic.setExecutor([this](const std::function<void()> &work) {
        QtHelpers::runInBackground(work, "Computing...", "Refine", m_connectivityGroup);
    });
    return page;
}

QPushButton *RefineAction::makeButton(RefineOperation operation, const QString &text,
                                      const QString &tip, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // The name comes from the operation's own entry in the logic, so code that looks a button up
    // by name depends on that entry.
    button->setObjectName(RefinementLogic::info(operation).buttonName);
    if (!tip.isEmpty())
        button->setToolTip(tip);
    // button() reads this map with at(), which throws for an operation whose button has not been
    // made, for instance before ui() has run.
    m_buttons[operation] = button;
    // The operation is captured by value, as the parameter is gone when the click comes. With the
    // button as context, the connection ends when the button is destroyed.
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, operation] { m_logic.run(operation); });
    return button;
}

void RefineAction::buildConnectivityGroup(QVBoxLayout *layout)
{
    // Works only while the layout is already installed on a widget; ui() creates it directly on
    // the page.
    QWidget *page = layout->parentWidget();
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
    // Has to precede the binding in ui(): a QSpinBox starts with the range 0 to 99, which would
    // cut a stored size of 500 down to 99.
    m_minimumSpin->setRange(1, 9999);
    // Only a first unit; fitToImage() changes it to voxels for a volume.
    m_minimumSpin->setSuffix(" pixels");
    smallRow->addWidget(m_minimumSpin);
    m_minimumLabel = new QLabel(m_connectivityGroup);
    m_minimumLabel->setObjectName("SmallComponentsSizeLabel");
    smallRow->addWidget(m_minimumLabel);
    connectivity->addLayout(smallRow);
    connectivity->addWidget(
        makeButton(RefineOperation::FillHoles, "&Fill Holes", "Press F", m_connectivityGroup));
    layout->addWidget(m_connectivityGroup);
}

void RefineAction::buildFiltersGroup(QVBoxLayout *layout)
{
    QWidget *page = layout->parentWidget();
    auto *filters = new QGroupBox("Filters", page);
    filters->setObjectName("PostProcessingGroup");
    auto *filtersLayout = new QVBoxLayout(filters);
    auto *sizeRow = new QHBoxLayout;
    auto *sizeLabel = new QLabel("Filter Size (Pixels)", filters);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(sizeLabel);
    m_filterSlider = new QSlider(Qt::Horizontal, filters);
    m_filterSlider->setObjectName("KernelSizeSlider");
    // Only the lower limit is fixed. The upper one depends on the image and is set in
    // fitToImage(), for the slider and the field alike, so that both can show the same sizes.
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
    // Takes row 2 from column 0, one row high and two columns wide, so it lies under both columns
    // of the four buttons above.
    grid->addWidget(makeButton(RefineOperation::ImageBasedRefinement, "&Image-Based Refine",
                               "Press I", filters),
                    2, 0, 1, 2);
    filtersLayout->addLayout(grid);
    layout->addWidget(filters);
}

void RefineAction::fitToImage()
{
    // Comes before the check, so the text is renewed even when there is no image.
    m_minimumLabel->setText(m_logic.minimumSizeText());
    // Without a loaded image the frame group, the size limits and the unit stay as they were for
    // the last one.
    if (!dataSet || !dataSet->image() || !dataSet->image()->get())
        return;
    m_frameGroup->setVisible(m_logic.frames().useful());
    // A size beyond the new maximum comes down to it, in the setting too.
    m_filterSlider->setMaximum(m_logic.maximumFilterSize());
    m_filterSpin->setMaximum(m_logic.maximumFilterSize());
    m_minimumSpin->setSuffix(m_logic.volume() ? " voxels" : " pixels");
}

namespace {
const AnnotationActionHelpers::ProvideTool<RefineAction> g_refine(RefineLogic::identity());
}  // namespace

}  // namespace Quarvex
