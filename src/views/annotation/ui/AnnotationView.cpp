/*
 * Shows a dataset in 2D and 3D views beside a tool panel and keeps the display controls, the
 * panel's shared label state and the views in step. Project signals drive it: a load fills views
 * and controls, an unload empties them. User changes to the controls end in refreshDisplayOptions,
 * which pushes them to the views, while emitting m_controlsShown makes bound controls take stored
 * values. Input comes through event filters or the page's own handlers into inputEvent, and what
 * the page leaves goes to the tool panel. Construction and teardown both depend on the order of
 * their steps.
 */
#include "views/annotation/ui/AnnotationView.h"

#include "common/AnimationSettings.h"
#include "common/VindraSettings.h"
#include "common/ui/BackgroundWorkDialog.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/FrameInfoDataComponent.h"
#include "dataset/LabelMapHelpers.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ui/DataSetOpener.h"
#include "project/ui/LayerSelector.h"
#include "project/ui/ProjectUi.h"
#include "views/annotation/AnnotationRenderers.h"
#include "views/annotation/AutoWindow.h"
#include "views/annotation/DisplayDecisions.h"
#include "views/annotation/Interaction.h"
#include "views/annotation/ToolDisplayState.h"
#include "views/annotation/ViewUtils.h"
#include "views/annotation/WindowToSelection.h"
#include "views/annotation/ui/AnnotationToolPanel.h"
#include "views/annotation/ui/DataControllerHandler.h"
#include "views/annotation/ui/DatasetStrip.h"
#include "views/annotation/ui/DisplayOptionsWidgetOverwrite.h"
#include "views/annotation/ui/NotchedScrollBar.h"
#include "views/annotation/ui/WindowingPresetStore.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Qt/TransferFunctionDisplayWidget.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/Isolines.h>
#include <Quarvex/Views/Overlays.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace Quarvex {

namespace {

// Compared with the event's native scan code, so the keys count by position and also work on
// layouts where digits need Shift. Code 10 is digit 1 and becomes index 0; code 18 is digit 9 and
// becomes index 8.
constexpr int kFirstDigitScanCode = 10;  // X11 key codes of the main-row digits 1 to 9
constexpr int kLastDigitScanCode = 18;
constexpr int kAllOverlaysButScaleBar = 2043;

// The layout comes back through the reference so that the caller can fill it; it belongs to the
// returned widget.
QWidget *row(QWidget *parent, const char *name, QHBoxLayout *&layout)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    return w;
}

QLabel *label(const QString &text, QWidget *parent, const char *name = nullptr)
{
    auto *l = new QLabel(text, parent);
    if (name)
        l->setObjectName(name);
    return l;
}

// With a maximum of 100 the value reads directly as a percentage; QSlider would otherwise stop at
// 99.
QSlider *opacitySlider(QWidget *parent, const char *name)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    s->setMaximum(100);
    return s;
}
}  // namespace

// The order of the steps matters. The side panel has to exist before the panel factory runs, the
// form before the strip and the data controller are set up, and the controls before project
// signals can reach them. A single-image page drops the sort filter, and without one neither strip
// nor opener is made, which is why later code tests m_strip and m_opener.
AnnotationView::AnnotationView(Project &project, ProjectSortFilter *sortFilter,
                               const PanelFactory &panel, bool singleImage, QWidget *parent,
                               ThumbnailLoader *thumbnailLoader)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(singleImage ? nullptr : sortFilter)
    , m_singleImage(singleImage)
    , m_display(std::make_unique<GUI::RadiologyDisplay>())
{
    if (objectName().isEmpty())
        setObjectName("Annotation");
    setFocusPolicy(Qt::NoFocus);
    resize(1098, 673);

    m_frameScrollBar = new NotchedScrollBar();
    m_frameScrollBar->setOrientation(Qt::Horizontal);
    m_frameScrollBar->setPageStep(1);
    m_frameScrollBar->setSingleStep(1);
    // A single shot with zero interval puts the step off until the event loop is free. Starting
    // the timer again while it waits restarts it, so several arrow presses handled in one go end
    // in one step, in the direction pressed last.
    m_frameStepTimer.setSingleShot(true);
    m_frameStepTimer.setInterval(0);
    connect(&m_frameStepTimer, &QTimer::timeout, this, &AnnotationView::stepDataSet);
    m_layerSelector = new LayerSelector(project, this);
    m_layerSelector->setObjectName("LayerSelector");

    m_displayWidget = new GUI::QtDisplayWidget(m_display.get(), this);
    m_displayWidget->setObjectName("DisplayWidget");
    m_displayWidget->setFocusPolicy(Qt::StrongFocus);
    m_displayWidget->setMouseTracking(true);
    m_displayWidget->setMinimumWidth(400);
    setupViews();

    // The tool panel is made inside the side panel it is shown in: moved there afterwards, each
    // widget of every tool page would be restyled (Qt does that on each change of parent).
    buildSplitter();
    // Without a factory the page runs with no tool panel, so m_panel can be null for the page's
    // whole life.
    if (panel)
        m_panel = panel(DisplayWidgetMultiAdapter(m_display.get()), m_ui.sidePanel);
    buildForm();
    m_windowingPresets = std::make_unique<WindowingPresetStore>(project, this);
    if (m_strip)
        setupStrip(thumbnailLoader);
    m_dataControllerHandler
        = std::make_unique<DataControllerHandler>(m_display.get(), m_ui.dataControllerPlaceholder);
    m_displayOptionsWidgetOverwrite = std::make_unique<DisplayOptionsWidgetOverwrite>(*this);
    setupRenderers();
    applySettings(true);
    VindraSettings::settingsChanged.connect(this, [this] { applySettings(false); });

    // The chooser is offered only while a list has more than one layer.
    m_layerSelector->setVisible(!m_layerSelector->trivial());
    followProject();
    connectControls();
    followToolDisplay();
    // The first full push of the control values to the views. applySettings(true) leaves it out,
    // so it happens here, once the controls are bound and the tools' state is followed.
    refreshDisplayOptions();
    m_ui.displayOptionsBox->setEnabled(false);
    // Input reaches the canvas; our filter, installed after the display widget's own, sees it
    // before the views.
    m_displayWidget->installEventFilter(this);
    if (m_displayWidget->canvas())
        m_displayWidget->canvas()->installEventFilter(this);
    // Made here but installed on the application just while the page is shown, see showEvent and
    // hideEvent.
    m_windowKeys = new UI::LambdaFilter(
        this, [this](QObject *receiver, QEvent *event) { return windowToolKey(receiver, event); });

    // A dataset loaded before the page existed sent its signal too early for the connection above.
    // It is taken over as the last step, when the parts dataLoaded works on are in place.
    if (m_project.currentDataSet())
        dataLoaded(*m_project.currentDataSet());
}

// Prepares overlays, rendering and mouse handling of the views. This runs before the panel and the
// form exist, so it works on m_display alone. The reset handlers call resetViews, which does
// nothing until a dataset with an image is loaded.
void AnnotationView::setupViews()
{
    std::vector<GUI::View *> views;
    for (const auto &v : m_display->views())
        views.push_back(v.get());
    GUI::RadiologyViewOverlays::addOverlays(views, kAllOverlaysButScaleBar);
    for (GUI::View *v : views) {
        GUI::RadiologyViewOverlays::setOverlayVisibility(
            *v, GUI::RadiologyViewOverlays::ValueUnderCursor, false);
        GUI::RadiologyViewOverlays::setOverlayVisibility(*v, GUI::RadiologyViewOverlays::ImageSize,
                                                         false);
    }
    for (int i = 1; i <= 3; ++i)
        static_cast<GUI::SliceView &>(*m_display->view(i)).setBlendingMode(0);
    // On contexts older than OpenGL 4.3 the volume view keeps the mode it started with.
    if (GL::ContextManager::get().hasVersion(4, 3))
        static_cast<GUI::VolumeView &>(m_display->view3D()).setRenderMode(5);  // shaded DVR

    // Our handlers replace the platform's defaults on every view.
    DisplayWidgetMultiAdapter adapter(m_display.get());
    for (GUI::View *v : views) {
        if (v->kind() == GUI::View::View3D) {
            auto &volume = static_cast<GUI::VolumeView &>(*v);
            // The default handler has to go, or it would answer the same mouse events as ours. The
            // loop is left right after the removal because the list being walked may have changed.
            for (GUI::EventHandler *h : v->eventHandlers())
                if (dynamic_cast<GUI::VolumeViewDefaultEventHandler *>(h)) {
                    v->removeEventHandler(h);
                    break;
                }
            auto handler = std::make_unique<Interaction3D>(volume);
            handler->resetRequested.connect(this, [this] { resetViews(true); });
            handler->pointDoubleClicked.connect(this, [adapter](Eigen::Vector3d p) {
                Seg::centerSliceViewsAt(adapter, p, nullptr, true, nullptr);
            });
            v->addEventHandler(std::move(handler), 0);
        } else {
            auto &slice = static_cast<GUI::SliceView &>(*v);
            for (GUI::EventHandler *h : v->eventHandlers())
                if (dynamic_cast<GUI::SliceViewDefaultEventHandler *>(h)) {
                    v->removeEventHandler(h);
                    break;
                }
            auto handler = std::make_unique<Interaction2D>(slice);
            handler->resetRequested.connect(this, [this] { resetViews(true); });
            // Hands over the clicked slice view as well, where the 3D handler passes null. The
            // captured reference holds because the handler is given to the very view it refers to.
            handler->pointDoubleClicked.connect(this, [adapter, &slice](Eigen::Vector3d p) {
                Seg::centerSliceViewsAt(adapter, p, &slice, true, nullptr);
            });
            v->addEventHandler(std::move(handler), 0);
        }
    }
}

// Needs the strip and the opening indicator, so it runs after buildForm. It joins the strip, the
// opener that reads a chosen dataset and the delayed loading message.
void AnnotationView::setupStrip(ThumbnailLoader *thumbnailLoader)
{
    Project &project = m_project;
    m_opener = std::make_unique<DataSetOpener>(project);
    // Back on the loaded dataset's tile: the one still being read is not opened.
    connect(m_strip, &DatasetStrip::loadedTileChosen, m_opener.get(), &DataSetOpener::cancel);
    // A dataset chosen in the strip is read while the views keep the loaded one: the page
    // says so once the read takes a moment.
    m_openingDelay.setSingleShot(true);
    m_openingDelay.setInterval(BackgroundWorkDialog::kShowAfterMs);
    connect(&m_openingDelay, &QTimer::timeout, this, &AnnotationView::showOpening);
    // The pending identifier is empty when nothing is being read, so the end of a read just hides
    // the indicator. A switch from one pending dataset to another hides it too and waits the full
    // delay again before the new name is shown.
    connect(m_opener.get(), &DataSetOpener::pendingChanged, this, [this] {
        m_openingDelay.stop();
        m_ui.openingIndicator->hide();
        if (!m_opener->pending().isEmpty())
            m_openingDelay.start();
    });
    // Without the host's loader the strip's thumbnails come from one of its own until the host
    // shares its.
    if (thumbnailLoader)
        m_strip->setThumbnailLoader(thumbnailLoader);
    else
        m_strip->useOwnThumbnailLoader();
}

// Runs after the panel is made, since the renderers take the panel's shared state. They get null
// when there is no panel or when it shares nothing.
void AnnotationView::setupRenderers()
{
    // Label outlines and geometric annotations in every view; bound to a dataset when loaded.
    // Landmark and line display follow the settings the panel's tools edit.
    m_renderers = std::make_unique<AnnotationRenderers>(
        *m_display, m_panel ? m_panel->sharedState() : nullptr,
        VindraSettings().showLabelMapContours.value());
    // The stored animation mode holds from the first window on, not only after the settings
    // dialog was accepted.
    applyAnimationSettings(VindraSettings());
}

// Ties the page to the project's signals. The handlers use the strip, the scroll bar and the
// controls, so this comes after the form is built; the destructor disconnects them before those
// parts go.
void AnnotationView::followProject()
{
    m_project.signalLayersChanged.connect(
        this, [this] { m_layerSelector->setVisible(!m_layerSelector->trivial()); });
    m_project.signalDataSetLoaded.connect(this, [this](DataSet &d) { dataLoaded(d); });
    m_project.signalDataSetUnloading.connect(this, [this](DataSet &d) { dataUnloaded(d); });
    m_project.signalActivePixelwiseChanged.connect(
        this, [this](const auto *) { refreshDisplayOptions(); });
    m_project.signalBeforeActiveLayerChange.connect(this, [this] {
        if (m_panel)
            m_panel->activeLayerAboutToChange();
    });
    // The views take the new layer's label map before the panel is told, so a tool that restarts
    // finds the new layer on display. The scroll bar is repainted because its notches are computed
    // from the active layer's frames.
    m_project.signalActiveLayerChanged.connect(this, [this] {
        updateDataVisualization();
        if (m_panel)
            m_panel->activeLayerChanged();
        m_frameScrollBar->update();
        if (m_strip)
            m_strip->refresh();  // the label-map thumbnails are the active layer's
    });
    m_project.signalTagsChanged.connect(this, [this] {
        if (m_strip)
            m_strip->refresh();
    });
    // A modified descriptor repaints its own tile. The scroll bar follows just when the descriptor
    // is the loaded dataset's, compared by address, since the notches ask it which frames count as
    // annotated.
    m_project.signalDescriptorModified.connect(this, [this](DataDescriptor *d) {
        if (m_strip && d)
            m_strip->repaintTile(d->identifier());
        if (m_dataSet && d == &m_dataSet->descriptor())
            m_frameScrollBar->update();
    });
    m_project.signalThumbnailChanged.connect(this, [this](const DataDescriptor *d) {
        if (m_strip && d)
            m_strip->repaintTile(d->identifier());
    });
}

void AnnotationView::followToolDisplay()
{
    if (ToolDisplayState *shared = m_panel ? m_panel->sharedState() : nullptr) {
        // The tools changed the label display: the controls follow, without coming back here.
        shared->labelDisplayChanged().connect(this, [this, shared] {
            // refreshDisplayOptions hands the values on to the panel, which may change the shared
            // state again; with the signal blocked, that does not re-enter this handler. The
            // shared values go into the controls first, because refreshDisplayOptions reads the
            // controls and would otherwise push the old values back.
            SignalBlocker block(shared->labelDisplayChanged());
            refreshDisplayOptionsFromSharedState();
            refreshDisplayOptions();
        });
        // The related label map starts hidden, in step with its unchecked box. The function set
        // next captures the page, so the destructor takes it out again before the panel goes.
        shared->showRelatedLabelMap(false);
        shared->setGeometricAnnotationsShower(
            [this](bool visible) { setGeometricAnnotationsVisible(visible); });
    }
}

// Stops the sources of calls into the page first (key filter, opener, animations, signals), then
// releases the objects that refer to the display, and deletes the display widget last. A new
// member that holds on to the display or the panel has to be released before the thing it refers
// to.
AnnotationView::~AnnotationView()
{
    // The window's key filter sees the application's events: a page destroyed while shown (no
    // hide event comes then) must not be called through it once half destroyed.
    delete std::exchange(m_windowKeys, nullptr);
    // A read in flight finishes before the page goes; its files are dropped.
    m_opener.reset();
    Animations::cancelAllAnimations();
    SignalReceiver::disconnectAll();
    if (m_strip)
        m_strip->setThumbnailLoader(nullptr);
    // It was given references to the display and the image, so it ends before the display is taken
    // apart.
    m_windowToSelection.reset();
    // The panel's widget is a Qt child; the panel object goes before the display it addresses,
    // and its display settings with it.
    m_renderers->detach();
    if (ToolDisplayState *shared = m_panel ? m_panel->sharedState() : nullptr)
        shared->setGeometricAnnotationsShower(nullptr);
    m_panel.reset();
    m_displayOptionsWidgetOverwrite.reset();
    m_dataControllerHandler.reset();
    // The display widget draws the display: it goes first. Its teardown sends events to its
    // children, which must not reach our filter once it is half destroyed.
    if (m_displayWidget) {
        m_displayWidget->removeEventFilter(this);
        if (QWidget *canvas = m_displayWidget->canvas())
            canvas->removeEventFilter(this);
    }
    // The member is null before the deletion starts, so an event that arrives meanwhile meets the
    // null checks in eventFilter and fromDisplay.
    delete std::exchange(m_displayWidget, nullptr);
}

void AnnotationView::showOpening()
{
    // A read with a progress dialog of its own (the gallery's, the command line's) needs none.
    if (!m_opener || m_opener->pending().isEmpty() || m_opener->progressDialog())
        return;
    // If the project no longer finds the dataset when the delay ends, the text falls back to the
    // pending identifier.
    const DataDescriptor *reading = m_project.findDescriptorFromID(m_opener->pending());
    m_ui.openingLabel->setText(
        tr("Loading %1...").arg(reading ? reading->name() : m_opener->pending()));
    QWidget *indicator = m_ui.openingIndicator;
    indicator->adjustSize();
    // Over the lower left corner of the views, which stay as they are.
    const QRect views = m_displayWidget->geometry();
    const int margin = 8;
    // With the bottom of the views at 599 and an indicator 40 high, the upper edge lands at 599 -
    // 40 - 8 = 551. In views lower than the indicator this would fall above them, so the max keeps
    // it at their top.
    indicator->move(views.left() + margin,
                    std::max(views.top(), views.bottom() - indicator->height() - margin));
    indicator->raise();
    indicator->show();
}

// With a strip the opener reads the dataset and the page shows its own delayed message. Without
// one there is no opener and the switch goes through switchDataSetWithProgress.
void AnnotationView::openDataSet(DataDescriptor &descriptor)
{
    if (m_opener)
        m_opener->open(descriptor, this);
    else
        UI::switchDataSetWithProgress(m_project, descriptor, this);
}

// Makes the splitter and an empty side panel ahead of the rest of the form, because the panel
// factory needs the side panel as parent for its widgets. A widget made with a QSplitter as parent
// joins it at once, so the side panel is at index 0 until buildForm puts the views before it.
void AnnotationView::buildSplitter()
{
    auto *pageLayout = new QHBoxLayout(this);
    m_ui.splitter = new QSplitter(Qt::Horizontal, this);
    m_ui.splitter->setObjectName("AnnotationPanelSplitter");
    m_ui.splitter->setHandleWidth(6);
    pageLayout->addWidget(m_ui.splitter);
    m_ui.sidePanel = new QWidget(m_ui.splitter);
    m_ui.sidePanel->setObjectName("SidePanelContainer");
    m_ui.sidePanel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
}

void AnnotationView::buildForm()
{
    // The side panel joined the splitter when it was made: the views go before it.
    m_ui.splitter->insertWidget(0, buildDisplaySide());
    buildSidePanel();
    m_ui.splitter->addWidget(m_ui.sidePanel);
    // Index 0 is the side with the views: it cannot be dragged shut, and it takes the extra width
    // when the page grows.
    m_ui.splitter->setCollapsible(0, false);
    m_ui.splitter->setStretchFactor(0, 1);
    m_ui.focusContainer->hide();
}

// Stacks the views, the frame bar and, given a sort filter, the dataset strip. The display widget
// and the scroll bar were made earlier and move in here. The scroll bar had no parent until now;
// from here on Qt deletes it with its container.
QWidget *AnnotationView::buildDisplaySide()
{
    auto *displaySide = new QWidget(m_ui.splitter);
    displaySide->setObjectName("DisplayScrollBarContainer");
    QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Preferred);
    expanding.setHorizontalStretch(1);
    displaySide->setSizePolicy(expanding);
    auto *displayLayout = new QVBoxLayout(displaySide);
    displayLayout->setContentsMargins(4, 4, 4, 4);
    m_displayWidget->setParent(displaySide);
    m_displayWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    displayLayout->addWidget(m_displayWidget, 1);
    QHBoxLayout *focusLayout = nullptr;
    m_ui.focusContainer = row(displaySide, "FocusContainer", focusLayout);
    m_ui.focusContainer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_frameScrollBar->setParent(m_ui.focusContainer);
    m_frameScrollBar->setObjectName("FrameScrollBar");
    focusLayout->addWidget(m_frameScrollBar);
    m_ui.focusLabel = label("CurFrame", m_ui.focusContainer, "FocusLabel");
    m_ui.focusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_ui.focusLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    focusLayout->addWidget(m_ui.focusLabel);
    displayLayout->addWidget(m_ui.focusContainer);
    if (m_sortFilter) {
        m_strip = new DatasetStrip(
            *m_sortFilter, [this](DataDescriptor &d) { openDataSet(d); }, displaySide);
        m_strip->setObjectName("DatasetStrip");
        displayLayout->addWidget(m_strip);
        buildOpeningIndicator(displaySide);
    }
    return displaySide;
}

void AnnotationView::buildOpeningIndicator(QWidget *displaySide)
{
    // Outside the layout: shown over the views while a chosen dataset is read.
    m_ui.openingIndicator = new QFrame(displaySide);
    m_ui.openingIndicator->setObjectName("DataSetOpeningIndicator");
    m_ui.openingIndicator->setFrameShape(QFrame::StyledPanel);
    m_ui.openingIndicator->setAutoFillBackground(true);
    auto *openingLayout = new QHBoxLayout(m_ui.openingIndicator);
    m_ui.openingLabel = label(QString(), m_ui.openingIndicator, "DataSetOpeningLabel");
    openingLayout->addWidget(m_ui.openingLabel);
    auto *busy = new QProgressBar(m_ui.openingIndicator);
    // An empty range makes QProgressBar show a moving busy bar, as no measure of the read's
    // progress is at hand here.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    busy->setObjectName("DataSetOpeningProgress");
    openingLayout->addWidget(busy);
    m_ui.openingIndicator->hide();
}

void AnnotationView::buildSidePanel()
{
    auto *side = new QVBoxLayout(m_ui.sidePanel);
    // The tool panel gets the stretch, so spare height goes to it and not to the parts below.
    if (m_panel && m_panel->widget())
        side->addWidget(m_panel->widget(), 1);
    m_ui.dataControllerPlaceholder = new QWidget(m_ui.sidePanel);
    m_ui.dataControllerPlaceholder->setObjectName("DataControllerPlaceholder");
    m_ui.dataControllerPlaceholder->setEnabled(false);
    m_ui.dataControllerPlaceholder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    side->addWidget(m_ui.dataControllerPlaceholder);
    buildDisplayOptions();
    side->addWidget(m_ui.displayOptionsBox);
}

void AnnotationView::buildDisplayOptions()
{
    m_ui.displayOptionsBox = new QGroupBox(tr("Display Options"), m_ui.sidePanel);
    m_ui.displayOptionsBox->setObjectName("DisplayOptionsBox");
    auto *options = new QVBoxLayout(m_ui.displayOptionsBox);
    auto *windowRow = new QHBoxLayout();
    m_ui.windowLevel2D3D = new QComboBox(m_ui.displayOptionsBox);
    m_ui.windowLevel2D3D->setObjectName("WindowLevel2D3D");
    m_ui.windowLevel2D3D->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Order and texts both carry meaning: m_shown.windowLevel holds the index, and windowingTarget
    // compares the texts, so translating them would leave it without a match.
    m_ui.windowLevel2D3D->addItems({"2D", "3D"});
    m_ui.windowLevel2D3D->setStyleSheet("font-weight: bold");
    windowRow->addWidget(m_ui.windowLevel2D3D);
    m_transferFunctionWidget = new TransferFunctionDisplayWidget(nullptr, m_ui.displayOptionsBox);
    m_transferFunctionWidget->setCompactMode(true);
    windowRow->addWidget(m_transferFunctionWidget, 1);
    m_ui.windowLevelReset = new QToolButton(m_ui.displayOptionsBox);
    m_ui.windowLevelReset->setObjectName("WindowLevelReset");
    m_ui.windowLevelReset->setText("...");
    m_ui.windowLevelReset->setIcon(QtHelpers::generateMultiSizeIcon("ButtonReload.png"));
    windowRow->addWidget(m_ui.windowLevelReset);
    options->addLayout(windowRow);

    auto *interpolationRow = new QHBoxLayout();
    interpolationRow->addWidget(label(tr("Interpolation Mode"), m_ui.displayOptionsBox, "label_3"));
    m_ui.interpolationMode = new QComboBox(m_ui.displayOptionsBox);
    m_ui.interpolationMode->setObjectName("InterpolationMode");
    // refreshDisplayOptions passes the chosen text, not the index, to
    // DisplayDecisions::interpolationMode, so these strings have to stay as that function knows
    // them. The index is what configuration stores, so reordering the items would change the
    // meaning of saved settings.
    m_ui.interpolationMode->addItems({"Nearest Neighbour", "Linear", "Cubic"});
    interpolationRow->addWidget(m_ui.interpolationMode);
    interpolationRow->addStretch(1);
    options->addLayout(interpolationRow);
    buildOpacityRows();
    options->addWidget(m_ui.opacity);
    m_layerSelector->setParent(m_ui.displayOptionsBox);
    options->addWidget(m_layerSelector);
    buildRelatedData();
    options->addWidget(m_ui.relatedDataGroupBox);
}

// Builds the 2D and the 3D row with one lambda that fills the m_ui pointers through references.
// The checked boxes and the sliders at 50 are the start values: bindDisplayControls copies them
// into m_shown, so a change here changes what the page starts with.
void AnnotationView::buildOpacityRows()
{
    m_ui.opacity = new QWidget(m_ui.displayOptionsBox);
    m_ui.opacity->setObjectName("Opacity");
    auto *opacityLayout = new QVBoxLayout(m_ui.opacity);
    opacityLayout->setContentsMargins(0, 0, 0, 0);
    auto makeRow
        = [&](const char *containerName, const QString &text, QCheckBox *&visible,
              const char *visibleName, QWidget *&sliderWidget, const char *sliderWidgetName,
              const QString &sliderText, const char *textName, QSlider *&slider,
              const char *sliderName, QLabel *&value, const char *valueName) {
              QHBoxLayout *h = nullptr;
              QWidget *container = row(m_ui.opacity, containerName, h);
              h->setSpacing(6);
              h->addWidget(label(text, container));
              visible = new QCheckBox(container);
              visible->setObjectName(visibleName);
              visible->setChecked(true);
              h->addWidget(visible);
              QHBoxLayout *s = nullptr;
              sliderWidget = row(container, sliderWidgetName, s);
              auto *t = label(sliderText, sliderWidget, textName);
              t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
              s->addWidget(t);
              slider = opacitySlider(sliderWidget, sliderName);
              slider->setValue(50);
              s->addWidget(slider, 1);
              // The label is measured with its widest text, so the slider beside it keeps its
              // length when the value goes from 5% to 100%. refreshDisplayOptions writes the real
              // value later.
              value = label("100%", sliderWidget, valueName);
              value->setMinimumWidth(value->sizeHint().width());
              s->addWidget(value);
              h->addWidget(sliderWidget, 1);
              opacityLayout->addWidget(container);
              return container;
          };
    makeRow("VisibilityOpacity2DContainer", tr("Show 2D Annotations"), m_ui.labelsVisible2D,
            "LabelsVisible2D", m_ui.slider2DWidget, "Slider2DWidget", tr("Opacity 2D"),
            "LabelOpacityText2D", m_ui.labelOpacitySlider2D, "LabelOpacitySlider2D",
            m_ui.labelOpacityValue2D, "LabelOpacityValue2D");
    m_ui.visibilityOpacity3DContainer
        = makeRow("VisibilityOpacity3DContainer", tr("Show 3D Annotations"), m_ui.labelsVisible3D,
                  "LabelsVisible3D", m_ui.slider3DWidget, "Slider3DWidget", tr("Opacity 3D"),
                  "LabelOpacityText3D", m_ui.labelOpacitySlider3D, "LabelOpacitySlider3D",
                  m_ui.labelOpacityValue3D, "LabelOpacityValue3D");
    // The lambda hands out no pointer to the text labels, so they are fetched by object name. The
    // names have to match those in the calls above: refreshDisplayOptionsFromSharedState uses the
    // 2D label without a null check.
    m_ui.labelOpacityText2D = m_ui.opacity->findChild<QLabel *>("LabelOpacityText2D");
    m_ui.labelOpacityText3D = m_ui.opacity->findChild<QLabel *>("LabelOpacityText3D");
    // refreshDisplayOptions decides later whether the 3D row is shown, and dataLoaded enables the
    // whole block.
    m_ui.visibilityOpacity3DContainer->hide();
    m_ui.opacity->setEnabled(false);
}

void AnnotationView::buildRelatedData()
{
    m_ui.relatedDataGroupBox = new QGroupBox(tr("Related Data"), m_ui.displayOptionsBox);
    m_ui.relatedDataGroupBox->setObjectName("RelatedDataGroupBox");
    auto *related = new QVBoxLayout(m_ui.relatedDataGroupBox);
    auto *blendRow = new QHBoxLayout();
    blendRow->addWidget(label(tr("Data Visibility 2D"), m_ui.relatedDataGroupBox, "label_2"));
    blendRow->addWidget(label(tr("Main"), m_ui.relatedDataGroupBox, "label_5"));
    m_ui.blendingSlider = new QSlider(Qt::Horizontal, m_ui.relatedDataGroupBox);
    m_ui.blendingSlider->setObjectName("BlendingSlider");
    // With this range the slider leaves both images an alpha of at least 0.01, so neither vanishes
    // entirely.
    m_ui.blendingSlider->setRange(1, 99);
    m_ui.blendingSlider->setValue(50);
    blendRow->addWidget(m_ui.blendingSlider, 1);
    blendRow->addWidget(label(tr("Related"), m_ui.relatedDataGroupBox, "label_4"));
    related->addLayout(blendRow);
    auto *relatedChecks = new QHBoxLayout();
    m_ui.showRelatedLabelMapCheckBox
        = new QCheckBox(tr("Show Segmentations 2D"), m_ui.relatedDataGroupBox);
    m_ui.showRelatedLabelMapCheckBox->setObjectName("ShowRelatedLabelMapCheckBox");
    m_ui.showRelatedLabelMapCheckBox->setToolTip(
        tr("Shows an outline of the related labelmap in the views"));
    m_ui.showRelated3DCheckBox = new QCheckBox(tr("Show Data 3D"), m_ui.relatedDataGroupBox);
    m_ui.showRelated3DCheckBox->setObjectName("ShowRelated3DCheckBox");
    m_ui.showRelated3DCheckBox->setChecked(true);
    m_ui.showRelated3DCheckBox->setToolTip(tr("Shows related data in the 3D view"));
    relatedChecks->addWidget(m_ui.showRelatedLabelMapCheckBox);
    relatedChecks->addWidget(m_ui.showRelated3DCheckBox);
    related->addLayout(relatedChecks);
    // showRelatedBlending shows the box once the loaded dataset has a related one selected.
    m_ui.relatedDataGroupBox->hide();
}

// Ties the controls to stored values. A field consists of a signal, a getter and a setter: on
// m_controlsShown the control takes the getter's value, and a change by the user goes to the
// setter. Code can thus move a control by writing m_shown and emitting the signal.
void AnnotationView::bindDisplayControls()
{
    // The controls start from what they show; the user's changes reach the views.
    m_shown.windowLevel = m_ui.windowLevel2D3D->currentIndex();
    m_shown.labels2D = m_ui.labelsVisible2D->isChecked();
    m_shown.opacity2D = m_ui.labelOpacitySlider2D->value();
    m_shown.labels3D = m_ui.labelsVisible3D->isChecked();
    m_shown.opacity3D = m_ui.labelOpacitySlider3D->value();
    // Without an image the getter returns the bar's own value, so a refresh leaves the bar where
    // it stands. With one, the image's selection is the source of the frame number: moving the bar
    // sets the focus there, and the handler in refreshFrameControls updates the label and the
    // histogram.
    m_frameBinding = UI::bind(
        m_frameScrollBar,
        UI::Field<int>{m_controlsShown,
                       [this] {
                           SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
                           return image ? image->selection().focus() : m_frameScrollBar->value();
                       },
                       [this](int frame) {
                           if (!m_dataSet || !m_dataSet->image())
                               return;
                           m_dataSet->image()->selection().setFocus(frame);
                           m_display->update();
                       }});
    // The choice is remembered even with nothing loaded; the transfer function is switched just
    // when there is an image to window.
    UI::bind(m_ui.windowLevel2D3D,
             UI::Field<int>{m_controlsShown, [this] { return m_shown.windowLevel; },
                            [this](int index) {
                                m_shown.windowLevel = index;
                                if (!m_dataSet || !m_dataSet->image())
                                    return;
                                m_transferFunctionWidget->setTransferFunction(windowingTarget());
                                m_transferFunctionWidget->resetZoom();
                            }});
    // Makes the field for one member of m_shown from a pointer to that member. T comes out as bool
    // for the checkboxes and as int for the sliders, so one lambda serves both kinds.
    const auto shown = [this](auto member) {
        using T = std::decay_t<decltype(m_shown.*member)>;
        return UI::Field<T>{m_controlsShown, [this, member] { return m_shown.*member; },
                            [this, member](const T &value) {
                                m_shown.*member = value;
                                refreshDisplayOptions();
                            }};
    };
    UI::bind(m_ui.labelsVisible2D, shown(&ShownControls::labels2D));
    UI::bind(m_ui.labelsVisible3D, shown(&ShownControls::labels3D));
    UI::bind(m_ui.labelOpacitySlider2D, shown(&ShownControls::opacity2D));
    UI::bind(m_ui.labelOpacitySlider3D, shown(&ShownControls::opacity3D));
    // The slider counts in percent and m_relatedBlending in fractions, so 30 is stored as 0.3.
    // Dragging with Alt in handleMouse changes the same number and moves this slider through the
    // signal.
    UI::bind(m_ui.blendingSlider,
             UI::Field<int>{m_controlsShown, [this] { return int(m_relatedBlending * 100); },
                            [this](int value) {
                                m_relatedBlending = value / 100.0;
                                refreshDisplayOptions();
                            }});
}

void AnnotationView::connectControls()
{
    bindDisplayControls();
    // The button windows whichever options the 2D/3D box selects. Where windowingTarget finds
    // none, as with 3D selected for a flat image, the click does nothing.
    connect(m_ui.windowLevelReset, &QToolButton::clicked, m_ui.windowLevelReset, [this] {
        if (!m_dataSet || !m_dataSet->image())
            return;
        if (DisplayOptionsBase *target = windowingTarget())
            Utils::autoWindow(*m_dataSet->image(), *target, 0.001, 0.001);
    });
    UI::bind(m_ui.interpolationMode, m_interpolationMode);
    m_interpolationMode.signalValueChanged.connect(this, [this] { refreshDisplayOptions(); });
    connect(m_ui.showRelatedLabelMapCheckBox, &QCheckBox::clicked, m_ui.showRelatedLabelMapCheckBox,
            [this](bool checked) {
                if (ToolDisplayState *shared = m_panel ? m_panel->sharedState() : nullptr)
                    shared->showRelatedLabelMap(checked);
            });
    // Acts on the 3D view alone and at once. updateDataVisualization asks for the box's state
    // again after it has shown the data anew, so the choice outlasts this click.
    connect(m_ui.showRelated3DCheckBox, &QCheckBox::clicked, m_ui.showRelated3DCheckBox,
            [this](bool checked) {
                if (!m_dataSet || !m_dataSet->relatedImage())
                    return;
                if (checked)
                    m_display->view3D().showData(m_dataSet->relatedImage());
                else
                    m_display->view3D().hideData(m_dataSet->relatedImage());
                m_display->update();
            });
}

// Applies the stored settings, once during construction and again when they change. The first run
// also sets border properties that no setting covers. Later runs start from the view's current
// border options and change just the width, which leaves those properties as they are.
void AnnotationView::applySettings(bool initial)
{
    VindraSettings settings;
    const Eigen::Vector4d bg = settings.displayWidgetBackground.value();
    m_display->setBackgroundColor(QColor::fromRgbF(bg[0], bg[1], bg[2]));
    const auto &views = m_display->views();
    for (std::size_t i = 0; i < views.size(); ++i) {
        GUI::View &view = *views[i];
        GUI::View::BorderOptions border = view.borderOptions();
        border.width = settings.displayWidgetViewBorderSize.value();
        if (initial) {
            border.shown = true;
            border.int1 = 0;
            if (view.kind() != GUI::View::SliceOfVolume)
                border.color1 = QColor(Qt::white).darker(115);
            border.int2 = 1;
            border.color2 = QColor::fromRgbF(0.33, 0.33, 0.33);
            border.setMask = true;
        }
        view.setBorderOptions(border);
        // Patient information is limited to the first two views, and appears there just when the
        // setting allows it.
        GUI::RadiologyViewOverlays::setOverlayVisibility(
            view, GUI::RadiologyViewOverlays::PatientInformation,
            i <= 1 && settings.showPatientInformation.value());
        if (view.kind() == GUI::View::View3D) {
            // Zero turns the low-quality drawing during interaction off. The size threshold is set
            // in megabytes and converted here.
            const int lod = settings.volumeRendererInteractionLod.value();
            static_cast<GUI::VolumeView &>(view)
                .glVolumeView()
                .setUseLowQualityRenderingDuringInteraction(
                    lod != 0, ByteSize::fromMB(uint64_t(
                                  settings.volumeRendererInteractionLodSizeThreshold.value())));
        }
    }
    if (!initial)
        refreshDisplayOptions();
}

// Read from the settings at each call, so a changed step holds from the next key press on.
int AnnotationView::pageStep() const
{
    return int(VindraSettings().pageStep.value());
}

// Needs a dataset with an image, which dataLoaded has checked. An image that already carries frame
// information keeps it, so marks made earlier are not replaced by this first guess.
void AnnotationView::markAnnotatedFrames(DataSet &dataSet)
{
    SharedImageSet *image = dataSet.image();
    // Frames with data in the active layer count as annotated until the label map says more.
    if (!image->components().get<FrameInfoDataComponent>()) {
        auto info = std::make_unique<FrameInfoDataComponent>();
        if (const DataSet::PixelwiseData *layer = dataSet.pixelwise()) {
            const std::vector<bool> &flags = layer->hasData();
            // The flags and the image may differ in length, so the loop stops at the shorter of
            // the two. Flags {no, yes, yes} on an image of two frames mark frame 1 alone.
            for (std::size_t f = 0; f < flags.size() && int(f) < image->size(); ++f)
                if (flags[f])
                    info->addFrame(uint64_t(f), FrameInfoDataComponent::Annotated);
        }
        image->components().add(std::move(info));
    }
}

// Before the change the old related image can still be reached through m_dataSet, which is the
// last chance to take it out of the views. Afterwards controls, blending and visible data are
// built from the new one. dataLoaded and dataUnloaded disconnect both signals, so the handlers do
// not pile up.
void AnnotationView::followRelatedImage(DataSet &dataSet)
{
    dataSet.signalBeforeRelatedImageChange.connect(this, [this] {
        if (m_dataSet && m_dataSet->relatedImage())
            for (const auto &v : m_display->views())
                v->hideData(m_dataSet->relatedImage());
    });
    dataSet.signalRelatedImageChanged.connect(this, [this] {
        refreshRelatedControls();
        refreshDisplayOptions();
        updateDataVisualization();
    });
}

// Returns false when the load has been overtaken and dataLoaded has to stop. A missing related
// dataset or a failed read of its image is no reason to stop: the result is then true and the
// dataset is shown without it.
bool AnnotationView::loadRelatedImage(DataSet &dataSet)
{
    // Related data: the selected related dataset's image is loaded with this one.
    m_ui.showRelatedLabelMapCheckBox->setEnabled(false);
    if (!dataSet.descriptor().selectedRelatedDataDescriptor())
        return true;
    if (!dataSet.relatedImage())
        if (const DataDescriptor::RelatedData *relation
            = dataSet.descriptor().selectedRelatedData()) {
            // A server's download runs on a worker while this window waits behind a modal
            // progress window, shown once the wait is more than a glance; its Cancel shows the
            // dataset without the related image.
            ProgressDialog progress(UI::getProgressParent(this), Qt::FramelessWindowHint);
            progress.setObjectName(QStringLiteral("RelatedImageProgress"));
            progress.setWindowModality(Qt::ApplicationModal);
            // The dialog is the context of the timer call. If the load ends before the delay, the
            // dialog is destroyed and the call dropped with it, so no window flashes up.
            QTimer::singleShot(BackgroundWorkDialog::kShowAfterMs, &progress,
                               [&progress] { progress.show(); });
            dataSet.loadRelatedImage(*relation, &progress);
            // Events can be handled during the wait, so another dataset may have been loaded
            // meanwhile or this one unloaded. Going on would fill the page with a dataset that is
            // no longer its own.
            if (m_dataSet != &dataSet || m_project.currentDataSet() != &dataSet)
                return false;
        }
    refreshRelatedControls();
    m_ui.showRelated3DCheckBox->setEnabled(dataSet.descriptor().imageMetadata().slices > 1);
    return true;
}

// The decision takes the kind of image and the last choice, and gives back the entry to show and
// whether the user may change it. Writing m_shown and emitting moves the box.
void AnnotationView::showWindowLevelTarget(bool is3D)
{
    const auto target = DisplayDecisions::windowLevelTarget(is3D, m_shown.windowLevel);
    m_shown.windowLevel = target.index;
    m_controlsShown.emitSignal();
    m_ui.windowLevel2D3D->setEnabled(target.enabled);
}

// Brings a dataset onto the page, in an order set by what the steps use: the related image before
// the visible data are put together, the visible data before the views are fitted, and the panel
// after that, since it may rearrange the views. Without an image it stops early with m_dataSet
// already set, which is why other methods test both the dataset and its image.
void AnnotationView::dataLoaded(DataSet &dataSet)
{
    // Covers a load that no unload came before. The old dataset's related-image signals are
    // dropped while the pointer still leads to it; if the same dataset is loaded again, this keeps
    // followRelatedImage from connecting twice.
    if (m_dataSet) {
        SignalReceiver::disconnect(m_dataSet->signalRelatedImageChanged);
        SignalReceiver::disconnect(m_dataSet->signalBeforeRelatedImageChange);
    }
    m_dataSet = &dataSet;
    SharedImageSet *image = dataSet.image();
    if (!image)
        return;

    markAnnotatedFrames(dataSet);
    followRelatedImage(dataSet);

    if (!loadRelatedImage(dataSet))
        return;

    m_ui.displayOptionsBox->setEnabled(true);
    auto *options2d = image->components().getOrCreate<DisplayOptions2d>();
    // The server's presets are reported through the callback. The call below shows those already
    // at hand, and the list is built again once the read reports back.
    if (m_project.type() == Project::Type::Remote && m_project.authProvider())
        m_windowingPresets->readFromServer([this] { updateWindowingPresets(); });
    updateWindowingPresets();
    options2d->signalChanged.connect(this, [this](DisplayOptions2d &) { m_display->update(); });

    const bool is3D = image->get() && image->get()->descriptor().dimension() == 3;
    if (is3D)
        image->components().getOrCreate<DisplayOptions3d>()->signalChanged.connect(
            this, [this](DisplayOptions3d &) { m_display->update(); });
    // The box has to be settled first, because windowingTarget on the next line reads the text it
    // shows.
    showWindowLevelTarget(is3D);
    m_transferFunctionWidget->setTransferFunction(windowingTarget());
    showFocusedFrameHistogram();

    refreshFrameControls();

    // Indices 0 to 3 are slice views, which the cast relies on; the volume view is reached through
    // view3D().
    const bool flip = dataSet.descriptor().imageMetadata().topDown;
    for (int i = 0; i < 4; ++i)
        static_cast<GUI::SliceView &>(*m_display->view(i)).setFlipY(flip);

    updateDataVisualization();
    drawFirstVolumeFrameFast();
    resetViews(false);
    // From here on a resize of the display widget fits the views again, as the page may get its
    // final size after the load. This ends with the user's first key, click or wheel turn in
    // inputEvent, or with dataUnloaded.
    m_fitOnResize = true;
    const auto viewports = [this] {
        std::vector<QRect> out;
        for (const auto &v : m_display->views())
            out.push_back(v->viewport());
        return out;
    };
    // The places of the views are noted before the panel hears of the dataset. If the list is the
    // same afterwards, the layout has stayed and the second fit is spared.
    const std::vector<QRect> fitted = viewports();
    if (m_panel)
        m_panel->dataLoaded(dataSet);
    // A tool may choose other views for the dataset (the pointer shows those that can show
    // it): the views are fitted again in the places they then have.
    if (viewports() != fitted)
        resetViews(false);
    m_dataControllerHandler->dataLoaded(dataSet);
    refreshDisplayOptions();
    m_ui.opacity->setEnabled(true);
    {
        // The start value depends on where the slider stands, on whether a label layer is active
        // and on whether the dataset has data. The slider is bound, so a new value takes the same
        // way to the views as a move by the user.
        const int value = DisplayDecisions::initialLabelOpacity3D(
            m_ui.labelOpacitySlider3D->value(), m_ui.labelOpacitySlider3D->maximum(),
            m_project.activePixelwiseIndex().has_value(), dataSet.descriptor().hasData());
        m_ui.labelOpacitySlider3D->setValue(value);
    }
    if (isVisible()) {
        update();
        m_display->update();
    }
}

// Sets up the scroll bar, its notches and the frame label. With one frame or none it returns
// early, and the bar stays hidden as buildForm or dataUnloaded left it.
void AnnotationView::refreshFrameControls()
{
    SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
    const int frames = image ? image->size() : 0;
    if (frames <= 1)
        return;
    // A new range can move the bar by itself: if it stood at 80 and the next image has 10 frames,
    // Qt pulls the value down to 9. The change therefore goes through the binding instead of
    // straight to the bar.
    m_frameBinding->reshape([this, frames] { m_frameScrollBar->setRange(0, frames - 1); });
    DataSet *dataSet = m_dataSet;
    // Answers for one frame from the live state, so repainting the bar is enough to show a change.
    // It holds a plain pointer to the dataset and must not outlive it, which is why dataUnloaded
    // clears it.
    m_frameNotchFunction = [this, dataSet](int f) {
        // A tool that marks frames its own way (the contour tool marks hand-drawn contours)
        // decides while it has its marker installed.
        if (ToolDisplayState *shared = m_panel ? m_panel->sharedState() : nullptr)
            if (const auto mark = shared->frameMark(f))
                return *mark;
        DisplayDecisions::FrameState state;
        if (const DataSet::PixelwiseData *layer = dataSet->pixelwise(); layer && layer->labelMap())
            if (auto *info = layer->labelMap()->components().get<FrameInfoDataComponent>())
                state.recordedTypeOne
                    = info->hasTypeAtFrame(uint64_t(f), FrameInfoDataComponent::Propagated);
        state.hasData = dataSet->hasData(std::size_t(f));
        state.consideredAnnotated = dataSet->descriptor().isConsideredAnnotated(std::size_t(f));
        return DisplayDecisions::frameNotch(state);
    };
    m_frameScrollBar->notchColors = m_frameNotchFunction;
    // Any layer's per-frame flags show in the notches at once, whoever changed them.
    for (std::size_t i = 0; i < m_dataSet->pixelwiseLayerCount(); ++i)
        if (DataSet::PixelwiseData *layer = m_dataSet->pixelwise(i))
            layer->signalHasDataChanged.connect(this, [this] { m_frameScrollBar->update(); });
    for (std::size_t i = 0; i < m_dataSet->geometricLayerCount(); ++i)
        if (DataSet::GeometricAnnotationData *layer = m_dataSet->geometricAnnotations(i))
            layer->signalHasDataChanged.connect(this, [this] { m_frameScrollBar->update(); });

    // The widest text goes in first to fix the minimum width, then the real one replaces it. The
    // label thus keeps its place while the user scrolls through the frames.
    m_ui.focusLabel->setText(DisplayDecisions::focusLabelWidestText(frames));
    m_ui.focusLabel->setMinimumWidth(m_ui.focusLabel->sizeHint().width());
    m_ui.focusLabel->setText(DisplayDecisions::focusLabelText(image->selection().focus(), frames));
    m_ui.focusContainer->show();

    // Follows a change of frame from whichever side it comes: the bar, the page keys or a tool.
    // The histogram and the outlines are handed a single image and not the set, so both have to be
    // given the new frame's.
    image->selection().signalSelectionChanged.connect(this, [this] {
        if (!m_dataSet || !m_dataSet->image())
            return;
        SharedImageSet *img = m_dataSet->image();
        m_frameBinding->refresh();
        m_ui.focusLabel->setText(
            DisplayDecisions::focusLabelText(img->selection().focus(), img->size()));
        m_transferFunctionWidget->setImage(nullptr);
        showFocusedFrameHistogram();
        m_transferFunctionWidget->resetZoom();
        if (const DataSet::PixelwiseData *layer = m_dataSet->pixelwise();
            layer && layer->labelMap())
            m_renderers->isolines().setLabelMap(layer->labelMap()->get());
        m_frameScrollBar->update();
    });
}

void AnnotationView::drawFirstVolumeFrameFast()
{
    GlVolumeView &volume = static_cast<GUI::VolumeView &>(m_display->view3D()).glVolumeView();
    // If the quick frame of an earlier load is still waiting to appear, the volume counts as
    // interacting and the call returns here. The connection made then is still in place and
    // refines whatever volume is shown by that time.
    if (!m_displayWidget->usesOpenGL() || !volume.useLowQualityRenderingDuringInteraction()
        || volume.interacting())
        return;
    // The new volume shows at once at interaction quality; the full-quality frame follows once
    // that one is on screen.
    volume.setInteracting(true);
    QObject::disconnect(m_refineConnection);
    m_refineConnection
        = connect(m_displayWidget, &GUI::QtDisplayWidget::frameSwapped, this, [this] {
              // frameSwapped comes again with later frames, so the connection removes itself first
              // and the refinement runs once. setDirty is needed because nothing else here tells
              // the view that its picture is out of date.
              QObject::disconnect(m_refineConnection);
              GlVolumeView &v = static_cast<GUI::VolumeView &>(m_display->view3D()).glVolumeView();
              v.setInteracting(false);
              v.setDirty();
              m_display->update();
          });
}

void AnnotationView::refreshRelatedControls()
{
    if (!m_dataSet)
        return;
    const DataDescriptor &record = m_dataSet->descriptor();
    if (DataDescriptor *related = record.selectedRelatedDataDescriptor()) {
        const DataDescriptor::PixelwiseData *layer = related->pixelwise();
        // The outline can be offered when the related dataset has a label layer with data and its
        // dimensions are reported as compatible with this one's.
        m_ui.showRelatedLabelMapCheckBox->setEnabled(layer && layer->hasData()
                                                     && record.isRelatedDimensionCompatible());
    }
    // An empty viewport means that the current layout gives the 3D view no room, and the box would
    // then switch something the user cannot see.
    const QRect viewport = m_display->view3D().viewport();
    m_ui.showRelated3DCheckBox->setEnabled(viewport.width() > 0 && viewport.height() > 0
                                           && record.imageMetadata().slices > 1);
}

// Gives the related image the presets of its modality and, where there are none, a window computed
// from its focused frame. Runs each time updateDataVisualization shows a related image, so it
// starts by clearing the old presets.
void AnnotationView::windowRelatedImage(SharedImageSet &related)
{
    auto *options = related.components().getOrCreate<DisplayOptions2d>();
    {
        // After an earlier run our redraw handler is connected to this signal, and without the
        // block the display would be asked to redraw for each preset removed or added.
        SignalBlocker block(options->signalChanged);
        while (!options->windowLevelPresets().empty())
            options->removeWindowLevelPreset(0);
        if (const auto *presets = m_windowingPresets->table().find(related.modality()))
            for (const WindowingPreset &p : *presets)
                options->addWindowLevelPreset({p.name, p.window, p.level});
        if (options->windowLevelPresets().empty()) {
            auto *histogram = related.components().get<HistogramDataComponent>();
            if (!histogram)
                histogram
                    = related.components().add(std::make_unique<HistogramDataComponent>(&related));
            // The window spans the computed bounds and the level is their middle: 100 and 500 give
            // a window of 400 at level 300. Bounds that are not finite are dropped, and the
            // options keep the window they had.
            const auto [low, high]
                = histogram->computeAutoWindowing(0.0, 1.0, related.selection().focus(), true);
            if (std::isfinite(low) && std::isfinite(high)) {
                options->setWindow(high - low);
                options->setLevel((low + high) / 2.0);
            }
        }
    }
    // Disconnected first because this method runs again and again for the same image; otherwise
    // each run would add one more redraw per change.
    SignalReceiver::disconnect(options->signalChanged);
    options->signalChanged.connect(this, [this](DisplayOptions2d &) { m_display->update(); });
}

// Picks the options that the windowing controls edit. The result is null without an image, or when
// 3D is selected for an image that is not a volume. Callers either test it or hand the null on to
// the transfer function widget, as dataUnloaded does too.
DisplayOptionsBase *AnnotationView::windowingTarget() const
{
    SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
    if (!image)
        return nullptr;
    const bool is3D = image->get() && image->get()->descriptor().dimension() == 3;
    if (m_ui.windowLevel2D3D->currentText() == "3D" && is3D)
        return image->components().getOrCreate<DisplayOptions3d>();
    if (m_ui.windowLevel2D3D->currentText() == "2D")
        return image->components().getOrCreate<DisplayOptions2d>();
    return nullptr;
}

void AnnotationView::showFocusedFrameHistogram()
{
    SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
    m_transferFunctionWidget->setImage(image ? image->getShared() : nullptr);
}

// Undoes dataLoaded while the dataset can still be used. The selection mode goes first because it
// refers to the image, and the panel is told while m_dataSet is still set. updateDataVisualization
// runs after the pointer is null, as that is what makes it empty the views.
void AnnotationView::dataUnloaded(DataSet &)
{
    m_windowToSelection.reset();
    m_ui.displayOptionsBox->setEnabled(false);
    m_transferFunctionWidget->setTransferFunction(nullptr);
    m_transferFunctionWidget->setImage(nullptr);
    // A read still under way belongs to the dataset that is leaving, so it is cancelled before the
    // new presets are sent to the server.
    m_windowingPresets->cancelRead();
    if (m_project.type() == Project::Type::Remote && m_project.authProvider())
        m_windowingPresets->sendNewInBackground();
    if (m_panel)
        m_panel->dataUnloaded();
    m_dataControllerHandler->dataUnloaded();
    if (m_dataSet) {
        SignalReceiver::disconnect(m_dataSet->signalRelatedImageChanged);
        SignalReceiver::disconnect(m_dataSet->signalBeforeRelatedImageChange);
        if (SharedImageSet *image = m_dataSet->image())
            SignalReceiver::disconnect(image->selection().signalSelectionChanged);
    }
    m_dataSet = nullptr;
    m_fitOnResize = false;
    updateDataVisualization();
    m_ui.opacity->setEnabled(false);
    m_ui.focusContainer->hide();
    // The member and the scroll bar have a copy each, both with the pointer to the dataset that is
    // leaving, so both are cleared.
    m_frameNotchFunction = {};
    m_frameScrollBar->notchColors = {};
}

// Builds anew what the views show: the image, then the related image, then the active layer's
// label map. It runs on load and unload and when the active layer or the related image changes.
// Without an image it unbinds the renderers and empties the views.
void AnnotationView::updateDataVisualization()
{
    if (!m_dataSet || !m_dataSet->image()) {
        m_renderers->bind(nullptr, nullptr);
        for (const auto &v : m_display->views())
            v->setVisibleData({});
        m_display->update();
        return;
    }
    std::vector<SharedImageSet *> data{m_dataSet->image()};
    SharedImageSet *related = m_dataSet->relatedImage();
    const bool relatedSelected = m_dataSet->descriptor().selectedRelatedDataDescriptor() != nullptr;
    // Both conditions count: a related image that is present but no longer selected is not shown.
    if (related && relatedSelected) {
        m_ui.blendingSlider->setToolTip(
            tr("Adjusts the visibility of related data (Alt + Mouse Drag)"));
        data.push_back(related);
        windowRelatedImage(*related);
    }
    SharedImageSet *labelMap = nullptr;
    if (DataSet::PixelwiseData *layer = m_dataSet->pixelwise(); layer && layer->labelMap()) {
        labelMap = layer->labelMap();
        data.push_back(labelMap);
    }
    m_renderers->bind(m_dataSet, labelMap);
    if (labelMap)
        labelMap->components().getOrCreate<DisplayOptions3d>();
    for (const auto &v : m_display->views())
        v->setVisibleData(data);
    // The loop above has just put the related image into the 3D view too, so the unchecked box is
    // honoured after it. Done earlier, the hiding would be undone.
    if (related && relatedSelected && !m_ui.showRelated3DCheckBox->isChecked())
        m_display->view3D().hideData(related);
    m_display->relayout();
    m_display->update();
}

// Passes label opacity and visibility on to the panel and to the label map's own settings.
// refreshDisplayOptions calls it just while a label layer is active.
void AnnotationView::showLabelOpacity(const DisplayDecisions::OpacityInput &in,
                                      const DisplayDecisions::OpacityState &s)
{
    ToolDisplayState *shared = m_panel ? m_panel->sharedState() : nullptr;
    // Holds the signal back until the function returns. The panel may change the shared state
    // here, and the handler from followToolDisplay would then refresh the controls once more. It
    // is optional because there may be no shared state to block.
    std::optional<SignalBlocker> block;
    if (shared)
        block.emplace(shared->labelDisplayChanged());
    if (m_panel)
        m_panel->setPixelwiseOpacityVisibility(s.alpha2D, s.alpha3D, in.visible2D, in.visible3D);
    // The label map's own label settings decide what the views draw: the switches and the
    // tools' per-label visibility go there.
    DataSet *loaded = m_project.currentDataSet();
    const DataSet::PixelwiseData *layer = loaded ? loaded->pixelwise() : nullptr;
    if (layer && layer->labelMap() && m_project.pixelwise())
        Utils::setLabelDataComponent(
            *layer->labelMap(), m_project.pixelwise()->types(), in.visible2D, in.visible3D,
            shared ? shared->labelDisplay().labelsVisible : std::vector<bool>());
}

void AnnotationView::showRelatedBlending()
{
    if (!m_dataSet || !m_dataSet->image())
        return;
    const bool relatedSelected = m_dataSet->descriptor().selectedRelatedDataDescriptor() != nullptr;
    m_ui.relatedDataGroupBox->setVisible(relatedSelected);
    auto *options = m_dataSet->image()->components().getOrCreate<DisplayOptions2d>();
    // The caller, refreshDisplayOptions, redraws at its end, so the change signal of the main
    // image is not needed here.
    SignalBlocker block(options->signalChanged);
    // The two alphas add up to one: a blending of 0.3 gives the related image 0.3 and the main one
    // 0.7. Without a related image the main one goes back to 1.0, or it would stay dimmed from an
    // earlier blend.
    if (relatedSelected && m_dataSet->relatedImage()) {
        m_dataSet->relatedImage()->components().getOrCreate<DisplayOptions2d>()->setAlpha(
            m_relatedBlending);
        options->setAlpha(1.0 - m_relatedBlending);
    } else {
        options->setAlpha(1.0);
    }
}

// Pushes the state of the controls to the views, the panel and the renderers, then sets which
// controls can be used. It reads most values from the widgets and not from m_shown, so a new value
// has to be in the widget before this runs. It may be called with no dataset loaded.
void AnnotationView::refreshDisplayOptions()
{
    const int mode = DisplayDecisions::interpolationMode(
        m_ui.interpolationMode->itemText(m_interpolationMode));
    for (int i = 0; i < 4; ++i)
        static_cast<GUI::SliceView &>(*m_display->view(i)).setInterpolationMode(mode);

    DisplayDecisions::OpacityInput in;
    in.slider2D = m_ui.labelOpacitySlider2D->value();
    in.slider3D = m_ui.labelOpacitySlider3D->value();
    in.visible2D = m_ui.labelsVisible2D->isChecked();
    in.visible3D = m_ui.labelsVisible3D->isChecked();
    const DataSet *current = m_project.currentDataSet();
    // With no dataset the page counts as 3D; just an image of exactly one slice counts as flat.
    in.is3D = !current || current->descriptor().imageMetadata().slices != 1;
    VindraSettings settings;
    in.linkSetting = settings.link2DAnd3DOpacity.value();
    in.showContoursSetting = settings.showLabelMapContours.value();
    in.hasActiveLabelLayer = m_project.activePixelwiseIndex().has_value();
    in.geometricAnnotationsVisible = m_geometricAnnotationsVisible;
    const DisplayDecisions::OpacityState s = DisplayDecisions::opacityState(in);

    m_ui.visibilityOpacity3DContainer->setVisible(s.container3DVisible);
    if (in.hasActiveLabelLayer)
        showLabelOpacity(in, s);
    showRelatedBlending();

    // Geometric annotations need their own switch and that of the dimension. Label outlines follow
    // the 2D switch and also need an active label layer and the contour setting.
    m_renderers->setVisibility(in.visible2D && m_geometricAnnotationsVisible,
                               in.visible3D && m_geometricAnnotationsVisible,
                               in.visible2D && in.hasActiveLabelLayer && in.showContoursSetting);
    m_ui.slider2DWidget->setEnabled(s.slider2DEnabled);
    m_ui.labelOpacitySlider2D->setToolTip(s.slider2DToolTip);
    m_ui.slider3DWidget->setEnabled(s.slider3DEnabled);
    // With linked opacities the 2D slider is moved through m_shown and the signal. This has to
    // come before the texts below, which read the sliders, or the percentage would lag behind.
    if (s.linked) {
        m_shown.opacity2D = s.slider2D;
        m_controlsShown.emitSignal();
    }
    m_ui.labelOpacityValue2D->setText(QString("%1%").arg(m_ui.labelOpacitySlider2D->value()));
    m_ui.labelOpacityValue3D->setText(QString("%1%").arg(m_ui.labelOpacitySlider3D->value()));
    m_display->update();
}

// The opposite direction of refreshDisplayOptions: label visibility and opacity go from the
// panel's shared state into the controls. The state holds fractions and the sliders percent, so
// 0.5 becomes 50.
void AnnotationView::refreshDisplayOptionsFromSharedState()
{
    ToolDisplayState *shared = m_panel ? m_panel->sharedState() : nullptr;
    if (!shared)
        return;
    const ToolDisplayState::LabelDisplay labels = shared->labelDisplay();
    const DataSet *current = m_project.currentDataSet();
    // A flat image has nothing to show in 3D, so its 3D switch appears off whatever the tools say.
    // Without a dataset the shared value is taken as it is.
    const bool visible3D
        = current && current->descriptor().imageMetadata().slices == 1 ? false : labels.visible3D;
    m_shown.labels2D = labels.visible2D;
    m_shown.opacity2D = int(labels.opacity2D * 100);
    m_shown.labels3D = visible3D;
    m_shown.opacity3D = int(labels.opacity3D * 100);
    m_controlsShown.emitSignal();
    m_ui.labelOpacityValue2D->setText(QString("%1%").arg(m_ui.labelOpacitySlider2D->value()));
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_ui.labelOpacitySlider2D, m_ui.labelOpacityValue2D, m_ui.labelOpacityText2D})
        w->setEnabled(labels.visible2D);
    m_ui.labelOpacityValue3D->setText(QString("%1%").arg(m_ui.labelOpacitySlider3D->value()));
    m_ui.slider3DWidget->setEnabled(visible3D);
    m_ui.slider2DWidget->setEnabled(labels.visible2D);
}

// Reached from the tools through the function set in followToolDisplay. The flag is kept because
// refreshDisplayOptions combines it with the 2D and 3D switches each time.
void AnnotationView::setGeometricAnnotationsVisible(bool visible)
{
    m_geometricAnnotationsVisible = visible;
    refreshDisplayOptions();
}

// Centres the views on the loaded image and fits zoom and orientation, or does nothing without an
// image. Resets the user asks for are animated; those after a load or a resize are not.
void AnnotationView::resetViews(bool animate)
{
    if (!m_dataSet || !m_dataSet->image() || !m_dataSet->image()->get())
        return;
    Flags<ViewUtils::ResetFlag> flags
        = Flags<ViewUtils::ResetFlag>(ViewUtils::ResetFlag::Center) | ViewUtils::ResetFlag::Zoom
          | ViewUtils::ResetFlag::Orientation | ViewUtils::ResetFlag::UseCroppingMask;
    if (VindraSettings().alignViewsToVoxelGrid.value() == 0)
        flags |= ViewUtils::ResetFlag::AlignToVoxelGrid;
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(m_display.get()), *m_dataSet->image()->get(),
                          flags, animate);
    m_display->update();
}

// Rebuilds the preset list of the loaded image. The modality's presets come first and the
// dataset's own after them, and the order counts because digitKey picks by number: with three
// modality presets, Alt+4 gives number 3, which is the dataset's first own preset.
void AnnotationView::updateWindowingPresets()
{
    if (!m_dataSet || !m_dataSet->image())
        return;
    SharedImageSet *image = m_dataSet->image();
    auto *options = image->components().getOrCreate<DisplayOptions2d>();
    {
        SignalBlocker block(options->signalChanged);
        while (!options->windowLevelPresets().empty())
            options->removeWindowLevelPreset(0);
        for (const WindowingPreset &p : m_windowingPresets->presets(image->modality()))
            options->addWindowLevelPreset({p.name, p.window, p.level});
        for (const WindowLevelPreset &p : m_dataSet->descriptor().viewerMetadata().windowingPresets)
            options->addWindowLevelPreset({p.name, p.window, p.level});
    }
    // One signal for the whole rebuild instead of one per preset, so listeners see the finished
    // list.
    options->signalChanged.emitSignal(*options);
}

void AnnotationView::addWindowingPreset(const WindowingPreset &preset, bool forAllOfModality)
{
    if (!m_dataSet || !m_dataSet->image())
        return;
    // A preset for the modality goes to the store, from which other datasets of that modality get
    // it too. Otherwise it is kept in this dataset's descriptor alone.
    if (forAllOfModality) {
        m_windowingPresets->addForModality(m_dataSet->image()->modality(), preset);
    } else {
        DataDescriptor &descriptor = m_dataSet->descriptor();
        // The meta data are copied, extended and handed back whole, so the change passes through
        // WriteBack instead of being made in place.
        ViewerMetadata viewer = descriptor.viewerMetadata();
        viewer.windowingPresets.push_back({preset.name, preset.window, preset.level});
        DataDescriptor::WriteBack(descriptor).setViewerMetadata(std::move(viewer));
    }
    updateWindowingPresets();
}

// Restores saved settings; a value that is absent leaves the view as it is. The panel is
// configured before the last call, so the controls take up the label display as the panel has
// restored it.
void AnnotationView::configure(const Properties *p)
{
    if (!p)
        return;
    m_windowingPresets->configure(*p);
    const AnnotationViewSettings settings = AnnotationViewSettings::read(*p);
    if (settings.intersectionLines2D)
        for (int i = 0; i < 4; ++i)
            static_cast<GUI::SliceView &>(*m_display->view(i))
                .setShowIntersectionLines(*settings.intersectionLines2D);
    if (settings.slices3D)
        m_display->view3D().setShowSlices(*settings.slices3D);
    if (m_panel)
        m_panel->configure(p);
    if (settings.interpolationMode)
        m_interpolationMode = *settings.interpolationMode;
    refreshDisplayOptionsFromSharedState();
}

void AnnotationView::configuration(Properties *p) const
{
    if (!p)
        return;
    m_windowingPresets->configuration(*p);
    // What the views show now. The slice views of volumes switch their lines together (the
    // 2D view of flat images has no other planes to show).
    AnnotationViewSettings settings;
    settings.intersectionLines2D = m_display->sliceView(0).showIntersectionLines();
    settings.slices3D = m_display->view3D().showSlices();
    settings.interpolationMode = m_interpolationMode.value();
    // A remote project leaves out the panel's settings. The page's own are written in both cases,
    // and the flag tells write which kind of project it deals with.
    const bool local = m_project.type() != Project::Type::Remote;
    settings.write(*p, local);
    if (local && m_panel)
        m_panel->configuration(p);
}

// Sees the events of the display widget and its canvas before they do. True ends an event here;
// false lets it go on to the views.
bool AnnotationView::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *canvas = m_displayWidget ? m_displayWidget->canvas() : nullptr;
    if (!m_displayWidget || (watched != m_displayWidget && watched != canvas))
        return QWidget::eventFilter(watched, event);
    if (watched == m_displayWidget && event->type() == QEvent::Resize && m_fitOnResize) {
        // The filter runs before the widget's own resize: the display takes the new size first.
        m_display->resize(static_cast<QResizeEvent *>(event)->size());
        resetViews(false);
        return false;
    }
    // Moving the mouse over the views gives them the keyboard focus, so the shortcuts work there
    // without a click.
    if (event->type() == QEvent::MouseMove)
        (canvas ? canvas : m_displayWidget)->setFocus(Qt::OtherFocusReason);
    // With a canvas, all input of the display area reaches the canvas first; what it leaves
    // alone climbs to the display widget and the page, and is not routed again.
    if (watched == m_displayWidget && canvas)
        return false;
    // An event the display widget leaves alone climbs up to the page: route it only once.
    const bool consumed = inputEvent(event);
    // An event that was not consumed is remembered by its address. If it climbs to one of the
    // page's own handlers, alreadyRouted recognises it and inputEvent does not see it a second
    // time.
    m_routedEvent = consumed ? nullptr : event;
    return consumed;
}

// Tells the page's own handlers to leave an event alone. A match uses up the remembered address.
// Failing that, focus or position shows whether the event came from the display area, whose input
// goes through the filter.
bool AnnotationView::alreadyRouted(QEvent *event)
{
    if (event == m_routedEvent) {
        m_routedEvent = nullptr;
        return true;
    }
    return fromDisplay(event);
}

bool AnnotationView::windowToolKey(QObject *receiver, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    // Qt offers a key to the window object, which is no widget, before the focus widget gets it;
    // the widget test keeps one press from counting twice. The range test works because the codes
    // of F1 to F12 follow one another.
    if (key < Qt::Key_F1 || key > Qt::Key_F12 || !receiver->isWidgetType())
        return false;
    // Taken before the control the key is for sees it. Keys of other windows (a dialog, a
    // list's popup) stay theirs.
    const auto *control = static_cast<QWidget *>(receiver);
    if (control->window() != window() || !isVisible())
        return false;
    return inputEvent(event);
}

void AnnotationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Installed on the application, the filter sees keys for controls outside the views as well.
    // Qt does not add the same filter twice, so a repeated show event does no harm.
    QCoreApplication::instance()->installEventFilter(m_windowKeys);
}

void AnnotationView::hideEvent(QHideEvent *event)
{
    QCoreApplication::instance()->removeEventFilter(m_windowKeys);
    QWidget::hideEvent(event);
}

bool AnnotationView::fromDisplay(QEvent *event) const
{
    if (!m_displayWidget)
        return false;
    QWidget *focus = QApplication::focusWidget();
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // isAncestorOf does not count the widget itself, hence the separate comparison.
        return focus && (focus == m_displayWidget || m_displayWidget->isAncestorOf(focus));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        // The global position is mapped back because the event's own position may be relative to
        // another widget.
        const QPoint p
            = m_displayWidget->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPos());
        return m_displayWidget->rect().contains(p);
    }
    case QEvent::Wheel: {
        const QPoint p = m_displayWidget->mapFromGlobal(
            static_cast<QWheelEvent *>(event)->globalPosition().toPoint());
        return m_displayWidget->rect().contains(p);
    }
    default:
        return false;
    }
}

// Returns true when the page has used the key up. Releases are not consumed here and go on to the
// panel.
bool AnnotationView::handleKey(QKeyEvent *event)
{
    const bool press = event->type() == QEvent::KeyPress;
    const bool fresh = press && !event->isAutoRepeat();
    const int scanCode = int(event->nativeScanCode());
    const bool digit = scanCode >= kFirstDigitScanCode && scanCode <= kLastDigitScanCode;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The event is acted on yet reported as not consumed, so the panel still gets it. The
    // modifiers have to match exactly, so Ctrl+Shift+1 is not taken, and a key held down does not
    // switch again with each repeat.
    if (fresh && digit && (modifiers == Qt::AltModifier || modifiers == Qt::ControlModifier)) {
        digitKey(scanCode - kFirstDigitScanCode, modifiers == Qt::AltModifier);
        return false;
    }
    if (!press)
        return false;
    // The stepping keys repeat while held down. The shortcuts after them need a fresh press, or
    // holding L would keep switching the labels on and off.
    if (steppingKey(event->key()))
        return true;
    return fresh && shortcutKey(event->key());
}

// The number counts from zero: Alt+1 applies preset 0, and Ctrl+1 maximises the first view that
// accepts the image. Views that cannot show it are not counted, so the same digit may mean another
// view for another dataset.
void AnnotationView::digitKey(int n, bool alt)
{
    SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
    if (alt) {
        if (image) {
            image->components().getOrCreate<DisplayOptions2d>()->applyWindowLevelPreset(n);
            m_display->update();
        }
        return;
    }
    std::vector<GUI::View *> candidates;
    if (image)
        for (const auto &v : m_display->views())
            if (ViewUtils::acceptsData(InteractiveViewAdapter(v.get()), *image))
                candidates.push_back(v.get());
    // A number past the last candidate does nothing. Choosing the view that is already maximised
    // passes null instead, which ends the maximised state.
    if (int(candidates.size()) > n)
        if (GUI::DisplayAutoLayouter *layouter = m_display->autoLayouter()) {
            GUI::View *view = candidates[std::size_t(n)];
            layouter->setMaximizedView(layouter->maximizedView() == view ? nullptr : view);
            m_display->relayout();
            m_display->update();
        }
}

bool AnnotationView::steppingKey(int key)
{
    SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (image && image->size() > 0) {
            // PageUp goes towards higher frame numbers. The result is kept inside the image: from
            // frame 7 of 0 to 9, a step of 5 gives 12 and lands on 9. Pressed again, the frame
            // does not change and no redraw is asked for.
            const int step = key == Qt::Key_PageUp ? pageStep() : -pageStep();
            const int current = image->selection().focus();
            const int next = std::clamp(current + step, 0, image->size() - 1);
            if (next != current) {
                image->selection().setFocus(next);
                m_display->update();
            }
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The arrows change the dataset and not the frame, in spite of the member's name. The
        // timer puts the step off, so the change does not begin inside the key event.
        m_frameStepBackwards = key == Qt::Key_Left;
        m_frameStepTimer.start();
        return true;
    default:
        return false;
    }
}

bool AnnotationView::shortcutKey(int key)
{
    SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
    switch (key) {
    case Qt::Key_R:
        resetViews(true);
        return true;
    case Qt::Key_C:
        ViewUtils::center2DViewsAtIntersection(DisplayWidgetMultiAdapter(m_display.get()));
        m_display->update();
        return true;
    case Qt::Key_L:
        // Goes through the checkbox, so its binding updates m_shown and the views just as a click
        // would.
        m_ui.labelsVisible2D->toggle();
        m_display->update();
        return true;
    case Qt::Key_W:
        // Without an image there is nothing to window; the key is not consumed and goes on to the
        // panel.
        if (!image)
            return false;
        // The mode ends itself (selection or Escape) from within a view's event; it is
        // destroyed on the next pass of the event loop.
        m_windowToSelection = std::make_unique<WindowToSelection>(
            *m_display, *image, *image->components().getOrCreate<DisplayOptions2d>(),
            [this] {
                QTimer::singleShot(0, this, [this] {
                    if (m_windowToSelection && !m_windowToSelection->isActive())
                        m_windowToSelection.reset();
                });
            },
            QColor(UI::resolveStyleSheetVariable("yellow")));
        m_display->update();
        return true;
    default:
        return false;
    }
}

bool AnnotationView::handleMouse(QMouseEvent *event)
{
    const Eigen::Vector2d pos(std::round(event->localPos().x()), std::round(event->localPos().y()));
    switch (event->type()) {
    // The press is noted but left to the tools and views. It sets the point from which a drag is
    // measured.
    case QEvent::MouseButtonPress:
        m_pressedButtons = int(event->button());
        m_blendDragActive = false;
        m_lastMousePos = pos;
        m_mouseDragDelta.setZero();
        return false;
    case QEvent::MouseButtonRelease:
        m_pressedButtons = 0;
        m_blendDragActive = false;
        m_lastMousePos = pos;
        m_mouseDragDelta.setZero();
        return false;
    case QEvent::MouseMove:
        // A press whose release went elsewhere (a context menu opened by the press takes it)
        // has ended once a move comes with no button held.
        if (event->buttons() == Qt::NoButton) {
            m_pressedButtons = 0;
            m_blendDragActive = false;
        }
        if (m_pressedButtons == 0)
            return false;
        m_blendDragActive = true;
        // Just Alt on its own drags the blending; a move with other modifiers, or with none, goes
        // on to the tools and views.
        if (event->modifiers() != Qt::AltModifier)
            return false;
        // A pixel to the right adds 0.0025 to the related image's share: 40 pixels make 0.1, and
        // 400 cross the whole range. The clamp stops at 0 and 1. Since the last position is
        // updated each time, just the new distance is added.
        m_mouseDragDelta = pos - m_lastMousePos;
        m_relatedBlending = std::clamp(m_relatedBlending + 0.0025 * m_mouseDragDelta.x(), 0.0, 1.0);
        m_controlsShown.emitSignal();
        refreshDisplayOptions();
        m_lastMousePos = pos;
        event->accept();
        return true;
    default:
        return false;
    }
}

// Takes input for the page and then for the panel; true means that one of them consumed it. The
// page's own keys and drags come first. Double clicks and wheel turns have no case here and go
// straight to the panel.
bool AnnotationView::inputEvent(QEvent *event)
{
    // The user works in the page now: the views stay as they are set from here on.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress
        || event->type() == QEvent::Wheel)
        m_fitOnResize = false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (handleKey(static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        if (handleMouse(static_cast<QMouseEvent *>(event)))
            return true;
        break;
    default:
        break;
    }
    // The page's notch function is put back before the panel sees the event, and the bar is
    // repainted to show the current marks.
    m_frameScrollBar->notchColors = m_frameNotchFunction;
    m_frameScrollBar->update();
    return m_panel ? m_panel->inputEvent(event) : false;
}

// Runs when the step timer fires. The signal goes out with or without a strip, so a host can react
// to the arrow keys in both cases.
void AnnotationView::stepDataSet()
{
    if (m_strip)
        m_strip->step(m_frameStepBackwards);
    Q_EMIT dataSetStepRequested(m_frameStepBackwards);
}

// An event that has already been routed skips inputEvent and goes to the base class. QWidget
// ignores it there by default, so it climbs on to the page's parent. The handlers below follow the
// same pattern.
void AnnotationView::keyPressEvent(QKeyEvent *event)
{
    if (alreadyRouted(event) || !inputEvent(event))
        QWidget::keyPressEvent(event);
}

void AnnotationView::keyReleaseEvent(QKeyEvent *event)
{
    if (alreadyRouted(event) || !inputEvent(event))
        QWidget::keyReleaseEvent(event);
}

void AnnotationView::mousePressEvent(QMouseEvent *event)
{
    if (alreadyRouted(event) || !inputEvent(event))
        QWidget::mousePressEvent(event);
}

void AnnotationView::mouseMoveEvent(QMouseEvent *event)
{
    if (alreadyRouted(event) || !inputEvent(event))
        QWidget::mouseMoveEvent(event);
}

void AnnotationView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (alreadyRouted(event) || !inputEvent(event))
        QWidget::mouseDoubleClickEvent(event);
}

void AnnotationView::wheelEvent(QWheelEvent *event)
{
    if (alreadyRouted(event) || !inputEvent(event))
        QWidget::wheelEvent(event);
}

}  // namespace Quarvex
