/*
 * Lets the user open a project, browse its datasets and bring them into the host. onCompute()
 * opens the project and shows the database window or goes straight to a named dataset; both ways
 * end in loadNewDataSet(), which either hands loaded data over to the host or shows the project's
 * current dataset for segmentation. In the second case the dataset keeps ownership, so
 * dataDeleting() and dataUnloading() work together to save it and take its images back from the
 * host before they are freed. m_wrapper holds the open project and must outlive the view, the
 * filter and the segmentation algorithm that use it.
 */
#include "plugin/ui/DatabaseBrowser.h"

#include "app/ui/SaveFailureBoxes.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/SegmentProjectDataAlgorithm.h"
#include "plugin/ui/SegmentationPanelController.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/DataSetSaving.h"
#include "project_format/RecentProjects.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/HostShell/MainWindowBase.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

DatabaseBrowserAlgorithm::DatabaseBrowserAlgorithm()
{
    projectDirectory.setSetting(10);
    projectDirectory.setAttribute("type", "OpenDirectory");
}

bool DatabaseBrowserAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty())
        return false;
    if (out)
        *out = new DatabaseBrowserAlgorithm;
    return true;
}

DatabaseBrowserController::DatabaseBrowserController(DatabaseBrowserAlgorithm *algorithm)
    : DefaultAlgorithmController(algorithm, QString(), true, false)
    , m_algorithm(algorithm)
{
}

// Connections are cut first, so that the teardown in reset() does not call back into a controller
// that is going away.
DatabaseBrowserController::~DatabaseBrowserController()
{
    disconnectAll();
    reset();
}

// Builds the panel below the generic parameter fields, which the base class has to set up first.
// The update button stays hidden until onMatrixChanged() shows it.
void DatabaseBrowserController::init()
{
    DefaultAlgorithmController::init();
    setComputeText(tr("Open"));
    m_updateRelated = new QPushButton(tr("Update Related Data in Project"), this);
    m_updateRelated->setObjectName(QStringLiteral("UpdateRelatedData"));
    m_updateRelated->hide();
    mainLayout()->addWidget(m_updateRelated);
    connect(m_updateRelated, &QPushButton::clicked, this, [this] { onUpdateRelated(); });

    m_importOptions = new QGroupBox(tr("Import Options"), this);
    m_importOptions->setObjectName(QStringLiteral("ImportOptions"));
    auto *options = new QVBoxLayout(m_importOptions);
    auto *row = new QHBoxLayout;
    m_imageOnly = new QCheckBox(tr("Image Data Only"), m_importOptions);
    m_imageOnly->setObjectName(QStringLiteral("ImageDataOnly"));
    m_replace = new QCheckBox(tr("Replace Mode"), m_importOptions);
    m_replace->setObjectName(QStringLiteral("ReplaceMode"));
    row->addWidget(m_imageOnly);
    row->addWidget(m_replace);
    options->addLayout(row);
    m_related = new QCheckBox(tr("Related Data"), m_importOptions);
    m_related->setObjectName(QStringLiteral("RelatedData"));
    m_related->setChecked(true);
    options->addWidget(m_related);
    mainLayout()->addWidget(m_importOptions);

    mainLayout()->addWidget(new QLabel(tr("<b>Recent Quarvex Vindra projects</b>"), this));
    auto *recent = new QListWidget(this);
    recent->setObjectName(QStringLiteral("RecentProjects"));
    for (const auto &[name, path] : ProjectHelpers::recentProjects()) {
        auto *item = new QListWidgetItem(name, recent);
        // The tooltip doubles as storage for the path: the activation handler below reads the
        // project directory from it.
        item->setToolTip(path);
    }
    mainLayout()->addWidget(recent);
    connect(recent, &QListWidget::activated, this, [this, recent](const QModelIndex &index) {
        if (!index.isValid())
            return;
        // Takes the same route as typing the path and pressing Open; the fields are refreshed so
        // that they show the chosen project.
        m_algorithm->projectDirectory.setValue(recent->item(index.row())->toolTip().toStdString());
        refreshFields();
        onCompute();
    });
    if (ApplicationController *host = applicationController())
        host->dataModel().signalDataRemoved.connect(this,
                                                    [this](Data *data) { dataDeleting(data); });
}

// Tears down in the order of use. The segmentation algorithm goes first because it borrows
// m_wrapper, then the window with the view, which holds references to the thumbnail loader and the
// filter, and the project last. Clearing m_loaded drops pointers only; the data themselves stay
// where they are.
void DatabaseBrowserController::reset()
{
    if (m_segment) {
        // The panel goes with its algorithm; the host shows it.
        if (ApplicationController *host = applicationController())
            host->removeAlgorithm(m_segment.release());
        m_segment.reset();
    }
    m_panel = nullptr;
    // The view is a child of the window's central widget and is deleted with the window, so only
    // the pointer is cleared here.
    m_view = nullptr;
    m_window.reset();
    m_thumbnails.reset();
    m_sortFilter.reset();
    m_wrapper.reset();
    m_loaded = DataList();
}

// Works in two ways. Without a data name, the project is opened anew and its database window
// shown. With a data name, a project that is already open is kept and the named dataset loaded
// from it, so that several datasets can be opened in turn without reading the project again.
void DatabaseBrowserController::onCompute()
{
    if (!m_wrapper || m_algorithm->dataName.value().empty()) {
        reset();
        m_wrapper = std::make_unique<Vindra::ProjectWrapper>();
        m_wrapper->progress = m_algorithm->progress();
        // Made once and reused for later projects, whereas each new wrapper has to be told about
        // it.
        if (!m_failureBoxes)
            m_failureBoxes = std::make_unique<Vindra::SaveFailureBoxes>(this);
        m_wrapper->setFailureQuestions(m_failureBoxes.get());
        if (!m_wrapper->load(m_algorithm->projectDirectory.value())) {
            m_wrapper.reset();
            return;
        }
        // Connected before this controller loads a dataset, so that dataUnloading() can save it
        // when it is replaced or unloaded.
        m_wrapper->project()->signalDataSetUnloading.connect(
            this, [this](DataSet &dataSet) { dataUnloading(dataSet); });
    }
    m_importOptions->setVisible(!m_algorithm->segmentationMode.value());
    if (m_algorithm->dataName.value().empty()) {
        m_window = std::make_unique<QMainWindow>(this);
        m_window->setObjectName(QStringLiteral("DatabaseWindow"));
        m_window->setWindowTitle(tr("Quarvex Vindra Database"));
        // Takes four fifths of the host window: 1600 x 1000 gives 1280 x 800. Without a main
        // window the default size stays.
        if (auto *host = MainWindowBase::find())
            m_window->resize(QSize(qRound(host->width() * 0.8), qRound(host->height() * 0.8)));
        auto *central = new QWidget(m_window.get());
        auto *layout = new QVBoxLayout(central);
        // Filter and thumbnail loader must exist before the view, which is given references to
        // them.
        m_sortFilter = std::make_unique<ProjectSortFilter>(*m_wrapper->project());
        m_thumbnails = std::make_unique<ThumbnailLoader>(256, false);
        m_view = new DatabaseView(*m_wrapper->project(), *m_sortFilter, *m_thumbnails, central);
        m_view->openDataSet = [this](DataDescriptor &descriptor) { loadNewDataSet(descriptor); };
        layout->addWidget(m_view);
        m_window->setCentralWidget(central);
        m_window->show();
        return;
    }
    if (DataDescriptor *descriptor = m_wrapper->findData(m_algorithm->dataName.value()))
        loadNewDataSet(*descriptor);
    else
        QVX_LOG_WARN("", "Could not find data set with name {}", m_algorithm->dataName.value());
}

// Brings one dataset into the host in one of two ways. For segmentation it becomes the project's
// current dataset and the host merely shows its data. Otherwise the data are loaded as independent
// objects whose ownership passes to the host. Once a segmentation algorithm exists, later calls
// stay with the first way, whatever the mode parameter says.
void DatabaseBrowserController::loadNewDataSet(DataDescriptor &descriptor)
{
    ApplicationController *host = applicationController();
    if (!m_wrapper || !host)
        return;
    if (m_algorithm->segmentationMode.value() || m_segment) {
        const DataList loaded = m_wrapper->loadAsCurrent(&descriptor);
        if (loaded.empty())
            return;
        // The host shows and may remove them; the project's dataset still owns them.
        for (Data *data : loaded)
            host->dataModel().add(data);
        m_loaded = loaded;
        if (auto *window = dynamic_cast<MainWindowBase *>(host))
            window->selectData(loaded);
        // Made for the first dataset only; later ones reuse the algorithm and its panel.
        if (!m_segment) {
            auto segment = std::make_unique<SegmentProjectDataAlgorithm>();
            // Lent before the host gets the algorithm, so that its compute() finds a project in
            // use and does not open a second one.
            segment->lendProjectWrapper(m_wrapper.get());
            m_segment.reset(static_cast<SegmentProjectDataAlgorithm *>(
                host->addAlgorithm(std::move(segment), false)));
            if (auto *window = dynamic_cast<MainWindowBase *>(host))
                m_panel = dynamic_cast<SegmentationPanelController *>(
                    window->controllerOf(m_segment.get()));
        }
        return;
    }
    OwningDataList loaded
        = m_wrapper->loadData(&descriptor, !m_imageOnly->isChecked(), m_related->isChecked());
    if (loaded.empty())
        return;
    // Old data are removed only after the new ones have loaded, so a failed load leaves the host
    // as it was.
    if (m_replace->isChecked()) {
        // Each removal reaches dataDeleting, which rewrites the loaded list: walk a copy.
        const DataList previous = m_loaded;
        for (Data *data : previous)
            host->dataModel().remove(data);
    }
    // Noted before the loop empties the list. The pointers stay valid, because handing over a
    // unique_ptr does not move the object behind it.
    m_loaded = loaded.getAll();
    // Takes the first item each time, which keeps the order of loading. The history entry has to
    // be made before add(), since the item is moved away there.
    while (!loaded.empty()) {
        std::unique_ptr<Data> item = loaded.extractItem(0);
        // The host's history gets the load that reproduces the item, so that a workspace saved
        // now brings it back.
        if (const std::unique_ptr<IoAlgorithm> loader
            = IoAlgorithm::createFromLastDataSource(*item))
            host->recordAlgorithm(*loader, true, {item->name()});
        host->dataModel().add(std::move(item));
    }
    // With related images loaded, moving any of them in the host may be stored as their new
    // relative placement.
    std::vector<Data *> movable;
    for (Data *data : m_loaded)
        if (data->modality() != Data::Modality::Label)
            movable.push_back(data);
    // A single image has nothing to be placed against: an image with its label map counts as one
    // and is not watched, while two images are both watched.
    if (movable.size() > 1)
        for (Data *data : movable)
            data->signalPoseChanged.connect(this, [this](const Data &) { onMatrixChanged(); });
}

void DatabaseBrowserController::onMatrixChanged()
{
    if (m_wrapper && m_wrapper->project())
        m_updateRelated->show();
}

namespace {

/// Whether two placements differ beyond rounding: the summed squared element differences
/// against the smaller of the two summed squares.
bool placementsDiffer(const Eigen::Matrix4d &a, const Eigen::Matrix4d &b)
{
    // Both sides are squared, so 1e-24 stands for a relative difference of 1e-12. Two matrices
    // near the identity have a squared norm of about 4, which sets the limit at 4e-24: a shift of
    // 0.001 gives 1e-6 and counts as a change, while equal matrices give 0 and do not.
    return (a - b).squaredNorm() > 1e-24 * std::min(a.squaredNorm(), b.squaredNorm());
}

}  // namespace

// Compares the host's present placements with those stored in the project and writes back the ones
// that differ. Each image with a descriptor is taken in turn as the reference, and its related
// entries are matched by identifier with the other images in the host. If A lists B and B has been
// moved, the entry for B in A's descriptor gets the new matrix.
void DatabaseBrowserController::onUpdateRelated()
{
    ApplicationController *host = applicationController();
    if (!host || !m_wrapper || !m_wrapper->project())
        return;
    const std::vector<SharedImageSet *> images = host->dataModel().getAll().getImages();
    if (images.size() < 2)
        return;
    std::vector<DataDescriptor *> descriptors;
    // Runs parallel to images, so index i means the same data in both lists. A null entry marks an
    // image without a descriptor and is kept to preserve the numbering.
    for (const SharedImageSet *image : images)
        descriptors.push_back(m_wrapper->descriptorOf(*image));
    int changed = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        DataDescriptor *descriptor = descriptors[i];
        if (!descriptor)
            continue;
        // A copy, so that the changes made through the descriptor below do not disturb the loop.
        const std::vector<DataDescriptor::RelatedData> entries = descriptor->relatedData();
        for (std::size_t k = 0; k < entries.size(); ++k)
            for (std::size_t j = 0; j < images.size(); ++j) {
                if (j == i || !descriptors[j] || descriptors[j]->identifier() != entries[k].ID)
                    continue;
                if (entries[k].toWorld) {
                    const Eigen::Matrix4d current = images[j]->matrix();
                    if (placementsDiffer(current, *entries[k].toWorld)) {
                        // The selection must come first, as the matrix is written to whichever
                        // entry is selected.
                        descriptor->setSelectedRelatedDataIndex(int32_t(k));
                        DataDescriptor::WriteBack(*descriptor)
                            .setSelectedRelatedDataMatrix(current);
                        ++changed;
                    }
                    QVX_LOG_INFO("", "Updating related data pose of image '{}'", images[j]->name());
                }
                // Landmarks are saved for both images of a matching pair, even if the placement is
                // unchanged or the entry has none.
                m_wrapper->saveLandmarks(images[i]);
                m_wrapper->saveLandmarks(images[j]);
            }
    }
    // The project is saved once after all pairs, and only if at least one matrix was written.
    if (changed > 0)
        m_wrapper->save();
}

// Called when the host removes data. The pointer is always dropped from m_loaded, as it may soon
// be invalid; the project is touched only if the data are the image or label map of its current
// dataset. In that case the whole dataset is unloaded, since its other half cannot stay in use
// alone.
void DatabaseBrowserController::dataDeleting(Data *data)
{
    // Taking the remaining images out of the host during the unload may report further removals;
    // the flag makes those return here instead of starting a second unload.
    if (m_deleting)
        return;
    std::vector<Data *> kept;
    for (Data *item : m_loaded)
        if (item != data)
            kept.push_back(item);
    m_loaded = DataList(kept);
    ApplicationController *host = applicationController();
    if (!host || !m_wrapper || !m_wrapper->project())
        return;
    DataSet *current = m_wrapper->project()->currentDataSet();
    if (!current)
        return;
    DataSet::PixelwiseData *layer = current->pixelwise();
    SharedImageSet *labelMap = layer ? layer->labelMap() : nullptr;
    if (current->image() != data && labelMap != data)
        return;
    // Unloading saves the edits while the dataset is whole and has the host give its images
    // back instead of deleting them (dataUnloading); the dataset then frees them once.
    m_deleting = true;
    m_wrapper->project()->unloadCurrentDataSet();
    m_deleting = false;
}

// Runs while the project unloads a dataset. Saving comes first, as it needs the image and label
// map still in place. A failed save is shown to the user, and the images are taken back from the
// host all the same, because the dataset is about to free them.
void DatabaseBrowserController::dataUnloading(DataSet &dataSet)
{
    // Written on a worker behind a progress window, as the panel's own save of the dataset.
    if (auto saved = UI::saveDataSetBehindProgress(dataSet, this); !saved)
        UI::showError(tr("Save Dataset"), QString::fromStdString(saved.error()), this);
    ApplicationController *host = applicationController();
    if (!host)
        return;
    // Either pointer may be null, for instance for a dataset without a label map, and is then
    // skipped below.
    std::vector<Data *> leaving{dataSet.image()};
    if (DataSet::PixelwiseData *layer = dataSet.pixelwise())
        leaving.push_back(layer->labelMap());
    for (Data *data : leaving)
        if (data)
            host->dataModel().take(data).release();  // owned by the dataset
}

}  // namespace Quarvex
