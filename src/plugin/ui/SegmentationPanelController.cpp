/*
 * Runs the annotation tools on an image and its label map inside the host's views, in one of two
 * modes. In plain mode the host's own sets are wrapped in an in-memory project, while in project
 * mode the algorithm loads a dataset that is saved when it is unloaded or the panel closes. init()
 * picks the mode, builds m_toolPanel and leaves the shared widgets, isolines and event filter to
 * initCommon(). From then on, canvas events go through eventFilter(), and changes of the host's
 * selection go through onSelectedDataChanged(). Views, isolines and tools hold plain pointers to
 * the data, so teardown detaches them before a set or the project is freed.
 */
#include "plugin/ui/SegmentationPanelController.h"

#include "app/ui/SaveFailureBoxes.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/LabelMapHelpers.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/SegmentProjectDataAlgorithm.h"
#include "plugin/SegmentationPanelAlgorithm.h"
#include "project/Project.h"
#include "project/ui/DataSetSaving.h"
#include "tools/framework/ui/AnnotationPanel.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/HostShell/Controllers.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Views/Isolines.h>

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <QWindow>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "KX.SegmentationPanelController";

}  // namespace

// The cast decides the mode for the controller's whole life: m_projectAlgorithm is null in plain
// mode, and the other methods test it to tell the two apart.
SegmentationPanelController::SegmentationPanelController(SegmentationPanelAlgorithm *algorithm)
    : AlgorithmController(algorithm)
    , m_algorithm(algorithm)
    , m_projectAlgorithm(dynamic_cast<SegmentProjectDataAlgorithm *>(algorithm))
    , m_dummyProject(nullptr, [](Project *project) {
        if (!project)
            return;
        // The dataset refers to the host's image and label map: it gives them up first.
        if (std::unique_ptr<DataSet> dataSet = project->takeCurrentDataSet())
            dataSet->release();
        delete project;
    })
{
    // The algorithm may still return the pointer after the host has deleted the image. This flag
    // is what keeps selection handling and teardown from using it.
    if (SharedImageSet *image = algorithm ? algorithm->image() : nullptr)
        image->signalDeleted.connect(this, [this](Data *) { m_imageDeleted = true; });
    setStyleSheet(QStringLiteral("QToolTip {    background-color: #282828;    color: white;    "
                                 "border: 1px solid #ffffff;    padding: 2px;    border-radius: "
                                 "3px;}"));
    // The renderer belongs to this object while the views get only its address. It must be removed
    // from the views before it is destroyed.
    m_isolines = std::make_unique<GlIsolineRenderer>();
    m_isolines->setThicknessPx(2);
    m_isolines->setVisible(true);
}

// Prefers the window this controller runs in and falls back to the application's main window. The
// result can be null, so callers check it or run only after init has checked it.
DisplayWidgetMulti *SegmentationPanelController::display() const
{
    if (auto *window = dynamic_cast<MainWindowBase *>(applicationController()))
        return window->displayWidget();
    MainWindowBase *window = MainWindowBase::find();
    return window ? window->displayWidget() : nullptr;
}

void SegmentationPanelController::init()
{
    // If the setup fails, no layout is built and there may be no tool panel, which is why later
    // code tests m_toolPanel before using it.
    const bool ready = m_projectAlgorithm ? initProject() : initPlain();
    if (!ready)
        return;
    initCommon();
}

namespace {

/// The label types of a host label map, background and values beyond 8 bits left out.
std::vector<ProjectLayers::PixelwiseLabelType> labelTypesOf(const LabelDataComponent &labels)
{
    std::vector<ProjectLayers::PixelwiseLabelType> types;
    for (const auto &[value, config] : labels.labelConfigs()) {
        // The value is stored in 8 bits: 255 is kept, but 256 would wrap to 0 and pass for the
        // background.
        if (value == 0 || value > 255)
            continue;
        ProjectLayers::PixelwiseLabelType type;
        type.value = uint8_t(value);
        type.name = QString::fromStdString(config.name);
        type.color = config.color;
        types.push_back(type);
    }
    return types;
}

void hideBackground(LabelDataComponent &labels)
{
    // An existing entry for 0 is copied so that its other settings survive, and only the two
    // visibility flags change. The copy has no effect until it is set back.
    LabelDataComponent::LabelConfig background = labels.labelConfigs().count(0)
                                                     ? labels.labelConfigs().at(0)
                                                     : LabelDataComponent::defaultLabelConfig(0);
    background.visible2d = false;
    background.visible3d = false;
    labels.setLabelConfig(0, background);
}

}  // namespace

// Builds a project with a single layer, one descriptor and one dataset around the host's sets,
// because the annotation panel works on a project. Each step needs the one before: the label types
// make the layer, the layer the project, the project the descriptor, and the descriptor the
// dataset.
bool SegmentationPanelController::initPlain()
{
    SharedImageSet *image = m_algorithm->image();
    SharedImageSet *labelMap = m_algorithm->labelMap();
    DisplayWidgetMulti *host = display();
    if (!image || !labelMap || !host)
        return false;
    auto *labels = labelMap->components().get<LabelDataComponent>();
    if (!labels)
        labels = labelMap->components().getOrCreate<LabelDataComponent>(labelMap);

    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(std::make_unique<Project::PixelwiseLayer>(
        QStringLiteral("dummy layer"), QStringLiteral("dummyLayerId"), labelTypesOf(*labels)));
    std::unique_ptr<Project> project
        = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
    if (!project)
        return false;
    // The only layer has index 0 and is made active before the dataset is loaded.
    project->setActivePixelwise(0);
    // The project moves to the pointer with the custom deleter, so later early returns leave it to
    // be taken down by that deleter.
    m_dummyProject.reset(project.release());

    hideBackground(*labels);

    std::unique_ptr<DataDescriptor> descriptor = DataDescriptor::create(
        *m_dummyProject, QString::fromStdString(image->name()), *image, DataSource());
    if (!descriptor)
        return false;
    // The address is taken before ownership moves into the project. m_descriptor is valid only as
    // long as m_dummyProject lives.
    DataDescriptor *raw = descriptor.get();
    m_dummyProject->addDummyDescriptor(std::move(descriptor));
    m_descriptor = raw;

    // The dataset works on the host's own image and label map and never deletes them.
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    // These unique_ptrs hold borrowed sets. Their ownership is undone by release() in the deleter
    // of m_dummyProject, which finds the dataset only as the project's current one, hence the
    // setCurrentDataSet() below.
    labelMaps.emplace_back(labelMap);
    std::unique_ptr<DataSet> dataSet = DataSet::load(
        *m_descriptor, std::unique_ptr<SharedImageSet>(image), std::move(labelMaps), false);
    if (!dataSet)
        return false;
    // A label map that came from the host may already hold labels, so the layer's flags are
    // brought up to date from its contents. One created for this session skips this.
    if (!m_algorithm->labelMapCreated())
        if (DataSet::PixelwiseData *layer = dataSet->pixelwise())
            layer->refreshFlagsByHistogram();
    m_dataSet = dataSet.get();
    m_dummyProject->setCurrentDataSet(std::move(dataSet));

    m_toolPanel = std::make_unique<AnnotationPanel>(*m_dummyProject, host->adapter(), &m_thumbnails,
                                                    true, false, nullptr);
    m_toolPanel->dataLoaded(*m_dataSet);
    followLabelContent(*m_dataSet);
    // Treats both sets as selected, so views that already show the image get the label map too.
    onSelectedDataChanged(DataList{image, labelMap});
    return true;
}

bool SegmentationPanelController::initProject()
{
    // The load has to run first, because the dataset and the wrapper are read from the algorithm
    // right after it.
    m_projectAlgorithm->compute();
    DataSet *dataSet = m_projectAlgorithm->currentData();
    Vindra::ProjectWrapper *wrapper = m_projectAlgorithm->projectWrapper();
    DisplayWidgetMulti *host = display();
    if (!dataSet || !wrapper || !host) {
        QVX_LOG_ERROR(kCategory, "Could not load project data");
        return false;
    }
    // A failed save asks the user (Discard, Export, Retry) instead of losing the edits.
    m_failureBoxes = std::make_unique<Vindra::SaveFailureBoxes>(this);
    // The wrapper gets a plain pointer to an object owned here, so the destructor sets it back to
    // null before the boxes go.
    wrapper->setFailureQuestions(m_failureBoxes.get());

    Project &project = *wrapper->project();
    std::vector<SharedImageSet *> shown{dataSet->image()};
    if (DataSet::PixelwiseData *layer = dataSet->pixelwise(); layer && layer->labelMap()) {
        shown.push_back(layer->labelMap());
        showLabelsAsTheProjectNamesThem(*layer->labelMap(), project);
    }
    showInViews(shown, *dataSet->image());

    m_toolPanel = std::make_unique<AnnotationPanel>(project, host->adapter(), &m_thumbnails, true,
                                                    false, nullptr);
    // An empty setting leaves the panel as it was constructed.
    if (!m_projectAlgorithm->allowedActions.value().empty()) {
        Properties configuration;
        configuration.setParam("allowedActions", m_projectAlgorithm->allowedActions.value());
        m_toolPanel->configure(&configuration);
    }
    // These connections serve later datasets. The first one was loaded before they existed, so it
    // is handed to the panel by the direct call below.
    project.signalDataSetLoaded.connect(this, [this](DataSet &loaded) {
        if (m_toolPanel)
            m_toolPanel->dataLoaded(loaded);
    });
    project.signalDataSetUnloading.connect(
        this, [this](DataSet &leaving) { onDataSetUnloading(leaving); });
    m_toolPanel->dataLoaded(*dataSet);
    m_dataSet = dataSet;
    followLabelContent(*dataSet);
    return true;
}

// The old connection is dropped before a new one is made, so labelContentChanged() follows one
// layer at a time. A dataset without a pixelwise layer leaves no connection.
void SegmentationPanelController::followLabelContent(DataSet &dataSet)
{
    if (m_contentConnection)
        m_contentConnection->disconnect();
    m_contentConnection.reset();
    if (DataSet::PixelwiseData *layer = dataSet.pixelwise())
        m_contentConnection = layer->signalDataTimestampChanged.connect(
            this, [this](uint64_t) { Q_EMIT labelContentChanged(); });
}

void SegmentationPanelController::initCommon()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_toolPanel.get());
    if (ControllerDecorator *decorator = getDecorator()) {
        decorator->setOption(2);
        if (auto *frame = dynamic_cast<DefaultControllerDecorator *>(decorator))
            frame->setResizable(true);
    }
    // Without a pixelwise layer there is nothing to fade or outline. The slider, event filter and
    // isolines are not set up, so later code tests the slider and filter pointers.
    if (!m_dataSet || !m_dataSet->pixelwise())
        return;

    DisplayWidgetMulti *host = display();
    // The canvas is remembered so that the destructor can remove the filter from the same object.
    m_filtered = host->canvas();
    m_filtered->installEventFilter(this);

    auto *options = new QGroupBox(tr("Display Options"), this);
    options->setObjectName(QStringLiteral("DisplayOptions"));
    auto *row = new QHBoxLayout(options);
    row->addWidget(new QLabel(tr("Opacity"), options));
    m_opacitySlider = new QSlider(Qt::Horizontal, options);
    m_opacitySlider->setObjectName(QStringLiteral("OpacitySlider"));
    m_opacitySlider->setRange(0, 100);
    m_opacitySlider->setValue(50);
    m_opacityLabel = new QLabel(QStringLiteral("50%"), options);
    m_opacityLabel->setObjectName(QStringLiteral("OpacityValue"));
    row->addWidget(m_opacitySlider, 1);
    row->addWidget(m_opacityLabel);
    layout->addWidget(options);
    connect(m_opacitySlider, &QSlider::valueChanged, this,
            &SegmentationPanelController::onOpacityChanged);
    // The slider got its value before the signal was connected, so the start opacity has to be
    // applied by hand.
    onOpacityChanged(m_opacitySlider->value());

    SharedImageSet *image = m_algorithm->image();
    SharedImageSet *labelMap = m_algorithm->labelMap();
    if (!image || !labelMap)
        return;
    for (const InteractiveViewAdapter &view : host->adapter().dataViews(image))
        view.addObject(m_isolines.get());
    // The isolines show the label map frame with the index of the image's focused frame. With a
    // one-frame label map and focus 3 they get null instead of reading past the end. The lambda
    // captures both sets as plain pointers, so m_focusConnection must be cut before either of them
    // goes.
    const auto followFocus = [this, image, labelMap] {
        const int frame = image->selection().focus();
        m_isolines->setLabelMap(frame >= 0 && frame < labelMap->size() ? labelMap->get(frame)
                                                                       : nullptr);
    };
    followFocus();
    m_isolines->setLabelDataComponent(
        labelMap->components().getOrCreate<LabelDataComponent>(labelMap));
    m_focusConnection = image->selection().signalSelectionChanged.connect(this, followFocus);
}

// A volume goes to the MPR views of the first view group, other images to the first 2D view. If
// that view or group does not exist, no data is set, but the layout is still switched.
void SegmentationPanelController::showInViews(const std::vector<SharedImageSet *> &data,
                                              const SharedImageSet &image)
{
    DisplayWidgetMulti *host = display();
    if (!host)
        return;
    DisplayWidgetMultiAdapter adapter = host->adapter();
    const bool volume = MainWindowBase::showsAsVolume(image);
    std::vector<InteractiveViewAdapter> targets;
    if (volume) {
        if (auto group = adapter.viewGroup(0))
            targets = group->mprViews();
    } else if (InteractiveViewAdapter view = adapter.view2D(0)) {
        targets.push_back(view);
    }
    for (const InteractiveViewAdapter &view : targets) {
        // The data is set before fitting, since the fit is meant for the new contents.
        view.setVisibleData(data);
        view.view()->fitToData();
    }
    // The two flags are opposites, so one kind of view is shown and the other hidden.
    adapter.show2DView(!volume);
    adapter.showMPRViews(volume);
    host->display()->relayout();
    adapter.update();
}

void SegmentationPanelController::showLabelsAsTheProjectNamesThem(SharedImageSet &labelMap,
                                                                  const Project &project)
{
    // The layer's names and colours; the background is not drawn.
    if (const Project::PixelwiseLayer *layer = project.pixelwise())
        Utils::setLabelDataComponent(labelMap, layer->types(), true, true, {});
}

// The slider counts in percent and the panel takes fractions: 50 shows "50%" and passes 0.5 for
// both values.
void SegmentationPanelController::onOpacityChanged(int value)
{
    m_opacityLabel->setText(tr("%1%").arg(value));
    if (m_toolPanel)
        m_toolPanel->setPixelwiseOpacityVisibility(float(value) / 100.0f, float(value) / 100.0f,
                                                   true, true);
}

// Returning true consumes the event, so the canvas does not see it. O and H are handled here, and
// everything else, mouse events included, is offered to the tool panel, whose answer decides.
bool SegmentationPanelController::eventFilter(QObject *, QEvent *event)
{
    DisplayWidgetMulti *host = display();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // Keys go to the views once the display's window is active.
        if (host && window()->isActiveWindow()
            && QGuiApplication::focusWindow() != host->window()->windowHandle())
            host->window()->activateWindow();
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_O && m_opacitySlider) {
            // O switches between hidden and 50, not back to the earlier value: 80 becomes 0 and
            // then 50. Setting the slider also applies the opacity through onOpacityChanged().
            m_opacitySlider->setValue(m_opacitySlider->value() != 0 ? 0 : 50);
            if (host)
                host->adapter().update();
            return true;
        }
        if (key == Qt::Key_H) {
            // The isolines lead: their new state is given to the slice objects as well, so both
            // are shown or hidden together even if they differed before.
            const bool visible = !m_isolines->visible();
            m_isolines->setVisible(visible);
            if (host) {
                const InteractiveViewAdapter view2D = host->adapter().view2D(0);
                const auto shown = view2D ? view2D.visibleData() : std::vector<SharedImageSet *>{};
                // Slice objects are switched only if the 2D view shows this panel's image, so
                // those drawn over other data keep their state.
                if (std::find(shown.begin(), shown.end(), m_algorithm->image()) != shown.end())
                    if (auto *glView = dynamic_cast<GlView *>(view2D.view()))
                        for (GlObject *object : glView->objects())
                            if (object->typeName() == "GlObjectOnSlice")
                                object->setVisible(visible);
                host->adapter().update();
            }
            return true;
        }
        break;
    }
    default:
        break;
    }
    return m_toolPanel && m_toolPanel->inputEvent(event);
}

void SegmentationPanelController::onSelectedDataChanged(const DataList &selected)
{
    SharedImageSet *image = m_algorithm->image();
    SharedImageSet *labelMap = m_algorithm->labelMap();
    DisplayWidgetMulti *host = display();
    // m_inSelectionChange stops a nested call while this method changes the views, and the
    // destructor sets it for good. A deleted image is refused because the code below uses its
    // pointer.
    if (m_inSelectionChange || !image || !host || m_imageDeleted)
        return;
    // A project dataset the host does not hold is shown whatever the host selects.
    ApplicationController *controller = applicationController();
    if (m_projectAlgorithm && (!controller || !controller->dataModel().contains(image)))
        return;
    m_inSelectionChange = true;
    const auto &items = selected.items();
    const bool imageSelected = std::find(items.begin(), items.end(), image) != items.end();
    // With the image selected, views that show it also get the label map. Otherwise both are taken
    // out of every view, and other data stays.
    for (const InteractiveViewAdapter &view : host->adapter().views()) {
        std::vector<SharedImageSet *> visible = view.visibleData();
        const bool showsImage = std::find(visible.begin(), visible.end(), image) != visible.end();
        if (imageSelected) {
            if (showsImage && labelMap
                && std::find(visible.begin(), visible.end(), labelMap) == visible.end()) {
                visible.push_back(labelMap);
                view.setVisibleData(visible);
            }
        } else {
            // remove_if only moves the kept sets to the front, and erase() then shortens the list:
            // {image, other, labelMap} becomes {other}. Views that showed neither set are not
            // touched.
            const auto end = std::remove_if(visible.begin(), visible.end(), [&](SharedImageSet *s) {
                return s == image || s == labelMap;
            });
            if (end != visible.end()) {
                visible.erase(end, visible.end());
                view.setVisibleData(visible);
            }
        }
    }
    host->adapter().update();
    m_inSelectionChange = false;
}

void SegmentationPanelController::saveDataSet(DataSet &dataSet)
{
    // The layers are written on a worker while the host keeps repainting behind a progress
    // window; a failed write still asks here.
    auto saved = UI::saveDataSetBehindProgress(dataSet, this);
    if (!saved)
        UI::showError(tr("Save Dataset"), QString::fromStdString(saved.error()), this);
}

// Takes the given sets out of all views, and should run before they are freed.
void SegmentationPanelController::removeFromViews(const std::vector<SharedImageSet *> &data)
{
    DisplayWidgetMulti *host = display();
    if (!host)
        return;
    for (const InteractiveViewAdapter &view : host->adapter().views()) {
        std::vector<SharedImageSet *> visible = view.visibleData();
        const auto end = std::remove_if(visible.begin(), visible.end(), [&](SharedImageSet *s) {
            // Sets are compared by address only, so a null entry from a layer without a label map
            // matches no real set and does no harm.
            return std::find(data.begin(), data.end(), s) != data.end();
        });
        if (end != visible.end()) {
            visible.erase(end, visible.end());
            view.setVisibleData(visible);
        }
    }
    host->adapter().update();
}

// The save comes first, while views, tools and layers are still attached to the dataset. After
// that, everything here that points into it is cut, so nothing reads it once it is gone.
void SegmentationPanelController::onDataSetUnloading(DataSet &dataSet)
{
    saveDataSet(dataSet);
    std::vector<SharedImageSet *> leaving{dataSet.image()};
    if (DataSet::PixelwiseData *layer = dataSet.pixelwise())
        leaving.push_back(layer->labelMap());
    removeFromViews(leaving);
    // The isolines hold a frame of the label map and its label component by address, so both are
    // cleared.
    m_isolines->setLabelMap(nullptr);
    m_isolines->setLabelDataComponent(nullptr);
    // The focus handler would otherwise set a frame of the departed label map again at the next
    // selection change.
    if (m_focusConnection)
        m_focusConnection->disconnect();
    if (m_contentConnection)
        m_contentConnection->disconnect();
    if (m_toolPanel)
        m_toolPanel->dataUnloaded();
    // Cleared only if it still names the dataset that leaves, so a newer one is kept.
    if (m_dataSet == &dataSet)
        m_dataSet = nullptr;
}

void SegmentationPanelController::onAddImage(SharedImageSet *image)
{
    if (!m_projectAlgorithm || !image)
        return;
    Vindra::ProjectWrapper *wrapper = m_projectAlgorithm->projectWrapper();
    if (!wrapper)
        return;
    // The image is added as a copy and does not update an existing dataset. Both options are set
    // on the shared wrapper and keep these values after the call.
    wrapper->copyData = true;
    wrapper->updateExisting = false;
    // The project is saved only if a dataset was really added.
    if (wrapper->addData(*image, nullptr, {}, std::string())) {
        QVX_LOG_INFO(kCategory, "Dataset {} added.", image->name());
        wrapper->save();
    }
}

void SegmentationPanelController::onLoadImage(QString name)
{
    if (!m_projectAlgorithm)
        return;
    Vindra::ProjectWrapper *wrapper = m_projectAlgorithm->projectWrapper();
    if (!wrapper)
        return;
    DataDescriptor *descriptor = wrapper->findData(name.toStdString());
    if (!descriptor)
        return;
    const DataList loaded = wrapper->loadAsCurrent(descriptor);
    // Asked for after the load, because only then does it name the new dataset.
    DataSet *current = m_projectAlgorithm->currentData();
    if (!current || !current->image())
        return;
    m_dataSet = current;
    std::vector<SharedImageSet *> shown;
    // The loaded list can hold other kinds of data. Only image sets can be shown in the views.
    for (Data *data : loaded)
        if (auto *set = dynamic_cast<SharedImageSet *>(data))
            shown.push_back(set);
    if (DataSet::PixelwiseData *layer = current->pixelwise(); layer && layer->labelMap())
        showLabelsAsTheProjectNamesThem(*layer->labelMap(), *wrapper->project());
    showInViews(shown, *current->image());
    const auto images = loaded.getImages();
    // The first image set is taken as the image and the second as the label map; a lone set gives
    // a null label map.
    m_projectAlgorithm->setShownData(images.empty() ? nullptr : images[0],
                                     images.size() > 1 ? images[1] : nullptr);
    QVX_LOG_INFO(kCategory, "Dataset {} loaded.", name.toStdString());
}

// Decides what becomes of the label map in plain mode. A returned set is to be deleted by the
// caller; null means that the host keeps it, that the data model took or refused it, or that there
// was nothing to take down.
std::unique_ptr<SharedImageSet> SegmentationPanelController::teardownPlain()
{
    SharedImageSet *image = m_algorithm->image();
    SharedImageSet *labelMap = m_algorithm->labelMap();
    if (!m_dataSet || !labelMap)
        return nullptr;
    // The frames' masks are cleared because the sets may live on in the host. The label map can be
    // shorter: with 3 image frames and 1 label frame, only frame 0 is cleared in both. With a
    // deleted image its frames can no longer be reached.
    if (!m_imageDeleted && image)
        for (int i = 0; i < image->size(); ++i) {
            image->get(i)->setMask(nullptr);
            if (i < labelMap->size())
                labelMap->get(i)->setMask(nullptr);
        }
    DataSet::PixelwiseData *layer = m_dataSet->pixelwise();
    const bool anyData = layer && layer->hasAnyData();
    auto *labels = labelMap->components().getOrCreate<LabelDataComponent>(labelMap);
    if (!m_algorithm->labelMapCreated()) {
        labels->removeUnusedLabels(*labelMap);  // the host keeps its label map
        return nullptr;
    }
    // Deleted by the caller once the in-memory dataset has let go of it.
    if (m_imageDeleted || !anyData) {
        removeFromViews({labelMap});
        return std::unique_ptr<SharedImageSet>(labelMap);
    }
    // Labels without pixels are removed and the name is set before the host receives the set: an
    // image "CT" gives "CT segmentation".
    labels->removeUnusedLabels(*labelMap);
    labelMap->setName(image->name() + " segmentation");
    ApplicationController *host = applicationController();
    if (!host) {
        removeFromViews({labelMap});
        return std::unique_ptr<SharedImageSet>(labelMap);
    }
    // The data model deletes what it refuses.
    if (!host->dataModel().add(std::unique_ptr<Data>(labelMap)))
        return nullptr;
    // Both sets are selected so that the result shows up with its image. The destructor has
    // already blocked onSelectedDataChanged(), so this panel does not react to it.
    if (auto *window = dynamic_cast<MainWindowBase *>(host))
        window->selectData(DataList{image, labelMap});
    return nullptr;
}

// Takes the panel down from the outside in: input first, then views, then saving, then tools, and
// the data last. Moving a step can leave a view or tool with a pointer to something already freed.
SegmentationPanelController::~SegmentationPanelController()
{
    // The view and selection changes below could otherwise lead back into onSelectedDataChanged().
    m_inSelectionChange = true;
    // A running action is ended before the save, while its dataset and views are still there.
    if (m_toolPanel)
        m_toolPanel->deactivateCurrentAction();
    if (m_filtered)
        m_filtered->removeEventFilter(this);
    if (DisplayWidgetMulti *host = display())
        for (const InteractiveViewAdapter &view : host->adapter().views())
            view.removeObject(m_isolines.get());
    if (m_projectAlgorithm) {
        // A dataset that was unloaded earlier has been saved by onDataSetUnloading(). This covers
        // the one that is still current.
        if (DataSet *dataSet = m_projectAlgorithm->currentData()) {
            QVX_LOG_INFO(kCategory, "Saving data to project");
            saveDataSet(*dataSet);
            std::vector<SharedImageSet *> shown{dataSet->image()};
            if (DataSet::PixelwiseData *layer = dataSet->pixelwise())
                shown.push_back(layer->labelMap());
            removeFromViews(shown);
        }
    }
    // The tools let go of the dataset before a label map made here may be deleted.
    if (m_toolPanel)
        m_toolPanel->dataUnloaded();
    // The label map is only held here and not yet deleted, because the dataset in m_dummyProject
    // still refers to it.
    std::unique_ptr<SharedImageSet> unused = m_projectAlgorithm ? nullptr : teardownPlain();
    disconnectAll();
    // The wrapper belongs to the algorithm and may outlive this panel, so it must not keep the
    // address of the failure boxes.
    if (m_projectAlgorithm && m_projectAlgorithm->projectWrapper())
        m_projectAlgorithm->projectWrapper()->setFailureQuestions(nullptr);
    m_isolines.reset();
    // The panel was built on a reference to the project, so it goes before m_dummyProject. The
    // project's deleter then makes the dataset release its sets, and only after that may the
    // unused label map be freed.
    m_toolPanel.reset();
    m_dummyProject.reset();
    unused.reset();
}

}  // namespace Quarvex
