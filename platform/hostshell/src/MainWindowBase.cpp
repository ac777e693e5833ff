/*
 * The host's main window, which joins a data model, a list of its data, a display and a dock of
 * algorithm panels. Signals from the model keep the list in step, and a selection flows through
 * onSelectionChanged to the display and then to the open controllers. Running an algorithm either
 * opens a panel through addAlgorithm or computes at once and hands the outputs back to the host.
 * m_frames and m_controllers are keyed by algorithm and hold entries only for those with a panel.
 * Teardown goes controller, frame, algorithm, data, because a controller may still use the others
 * while it is destroyed.
 */
#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/AlgorithmUtils.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/HostShell/Controllers.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/IO/FileLoader.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

#include <map>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "HostShell";

}  // namespace

MainWindowBase::MainWindowBase(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Quarvex Halvard"));
    setObjectName(QStringLiteral("HostMainWindow"));
    m_display = new DisplayWidgetMulti(this);
    m_display->init();
    m_display->setMinimumSize(400, 300);
    setCentralWidget(m_display);

    m_dataList = new QListWidget(this);
    m_dataList->setObjectName(QStringLiteral("DataList"));
    m_dataList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto *dataDock = new QDockWidget(tr("Data"), this);
    dataDock->setObjectName(QStringLiteral("DataDock"));
    dataDock->setWidget(m_dataList);
    dataDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::LeftDockWidgetArea, dataDock);

    m_dockContents = new QWidget;
    m_dockLayout = new QVBoxLayout(m_dockContents);
    m_dockLayout->setContentsMargins(4, 4, 4, 4);
    // The stretch stays the last item of the layout and pushes the panels to the top; addAlgorithm
    // relies on it when it inserts at count() - 1.
    m_dockLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_dockContents);
    auto *algorithmDock = new QDockWidget(tr("Algorithms"), this);
    algorithmDock->setObjectName(QStringLiteral("AlgorithmDock"));
    algorithmDock->setWidget(scroll);
    algorithmDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    algorithmDock->setMinimumWidth(420);
    addDockWidget(Qt::RightDockWidgetArea, algorithmDock);

    connect(m_dataList, &QListWidget::itemSelectionChanged, this,
            &MainWindowBase::onSelectionChanged);
    // Passing this as the receiver lets the destructor cut both connections with disconnectAll().
    dataModel().signalDataAdded.connect(this, [this](Data *data) { onDataAdded(data); });
    dataModel().signalDataRemoved.connect(this, [this](Data *data) { onDataRemoved(data); });
    rebuildMenus();
    statusBar();
}

MainWindowBase::~MainWindowBase()
{
    m_closing = true;
    // Controllers first (they may still save into their data), then the algorithms and data;
    // the list and display must not hear of it any more.
    while (!m_algorithms.empty())
        releaseAlgorithm(m_algorithms.size() - 1);
    // From here on onDataRemoved is not called, so the views and annotations it would have cleaned
    // are emptied by hand before the model is cleared.
    SignalReceiver::disconnectAll();
    for (const auto &view : m_display->display()->views())
        view->setVisibleData({});
    m_annotations.clear();
    dataModel().clear();
}

// Looks at top-level widgets only, so a window embedded in another widget is not found; null means
// there is none.
MainWindowBase *MainWindowBase::find()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWindowBase *>(widget))
            return window;
    return nullptr;
}

// A set of 8 x 8 x 4 voxels counts as a volume because of its 4 slices, 512 x 512 x 1 as a 2D
// image, and 512 x 1 x 1 as a volume because of its height. Without a frame the answer is false.
bool MainWindowBase::showsAsVolume(const SharedImageSet &set)
{
    const SharedImage *frame = set.get();
    return frame && (frame->descriptor().slices > 1 || frame->descriptor().height <= 1);
}

// Builds the menu bar from the factories registered at this moment, so it has to run again after
// plug-ins add factories. Hidden and I/O algorithms get no entry.
void MainWindowBase::rebuildMenus()
{
    // QMenuBar::clear() takes away the actions but does not delete the menus made by addMenu(),
    // which would pile up with each rebuild.
    for (QMenu *menu : m_algorithmMenus)
        delete menu;
    m_algorithmMenus.clear();
    menuBar()->clear();

    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("Open Data..."), this, &MainWindowBase::openFilesDialog);
    file->addAction(tr("Open Workspace..."), this, &MainWindowBase::openWorkspaceDialog);
    file->addAction(tr("Save Workspace..."), this, &MainWindowBase::saveWorkspaceDialog);
    file->addSeparator();
    file->addAction(tr("Quit"), this, &QWidget::close);
    m_algorithmMenus.push_back(file);

    std::map<QString, QMenu *> menus;
    for (AlgorithmFactory *factory : FactoryRegistry::get().getAlgorithmFactories()) {
        for (const AlgorithmFactory::Descriptor &d : factory->descriptors()) {
            if (d.isIo || (d.flags & AlgorithmFactory::Hidden))
                continue;
            const auto [category, name] = AlgorithmUtils::splitCategory(d.name);
            const QString title = QString::fromStdString(category.empty() ? "Other" : category);
            // The reference writes a new menu straight into the map, so later algorithms of the
            // same category find it. "Testing;Panel Tool" becomes the entry "Panel Tool" in the
            // menu "Testing".
            QMenu *&menu = menus[title];
            if (!menu) {
                menu = menuBar()->addMenu(title);
                m_algorithmMenus.push_back(menu);
            }
            const std::string id = d.first;
            QAction *action = menu->addAction(QString::fromStdString(name));
            action->setData(QString::fromStdString(id));
            connect(action, &QAction::triggered, this, [this, id] { runAlgorithm(id); });
        }
    }
}

// The item stores the address of the data as an integer, by which rows are matched to data later.
// The row therefore has to go when the data does, or selectedData would return a dangling pointer.
void MainWindowBase::onDataAdded(Data *data)
{
    auto *item = new QListWidgetItem(QString::fromStdString(data->name()), m_dataList);
    item->setData(Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(data)));
}

void MainWindowBase::onDataRemoved(Data *data)
{
    // Panels working on the data close first, while it still exists.
    closeAlgorithmsUsing(data);
    for (const auto &view : m_display->display()->views()) {
        std::vector<SharedImageSet *> visible = view->visibleData();
        // std::remove only moves the kept pointers forward, so the tail has to be erased. When it
        // returns end(), the view did not show this data and is left alone.
        const auto end = std::remove(visible.begin(), visible.end(), data);
        if (end != visible.end()) {
            visible.erase(end, visible.end());
            view->setVisibleData(visible);
        }
    }
    m_annotations.removeAnnotationsOf(data);
    for (int row = 0; row < m_dataList->count(); ++row) {
        if (m_dataList->item(row)->data(Qt::UserRole).value<quintptr>() == quintptr(data)) {
            delete m_dataList->takeItem(row);
            break;
        }
    }
    m_display->update();
}

// Data without a row is ignored, and an empty list clears the selection. The list's signals are
// blocked while the rows change, so that the display and controllers are refreshed once at the end
// rather than for each row, and also when the selection stayed the same.
void MainWindowBase::selectData(const DataList &data)
{
    {
        const QSignalBlocker blocker(m_dataList);
        for (int row = 0; row < m_dataList->count(); ++row) {
            QListWidgetItem *item = m_dataList->item(row);
            const auto *held = reinterpret_cast<Data *>(item->data(Qt::UserRole).value<quintptr>());
            const auto &items = data.items();
            item->setSelected(std::find(items.begin(), items.end(), held) != items.end());
        }
    }
    onSelectionChanged();
}

// The result follows the order of the rows, not the order in which the user picked them.
DataList MainWindowBase::selectedData() const
{
    DataList list;
    for (int row = 0; row < m_dataList->count(); ++row) {
        QListWidgetItem *item = m_dataList->item(row);
        if (item->isSelected())
            list.add(reinterpret_cast<Data *>(item->data(Qt::UserRole).value<quintptr>()));
    }
    return list;
}

// The display is updated before the controllers hear of the selection, and selectionChanged goes
// out last, when both have been served.
void MainWindowBase::onSelectionChanged()
{
    showSelection();
    const DataList selected = selectedData();
    for (const auto &[algorithm, controller] : m_controllers)
        controller->onSelectedDataChanged(selected);
    Q_EMIT selectionChanged();
}

// A selection without images leaves the display as it was. One volume is enough to send the whole
// selection to the slice and 3D views: a volume ct with a flat label map ends up there in the
// order ct, label map.
void MainWindowBase::showSelection()
{
    // Images first, label maps over them; volumes in the slice and 3D views, 2D images in the
    // 2D view.
    std::vector<SharedImageSet *> images, labels;
    bool volume = false;
    for (SharedImageSet *set : selectedData().getImages()) {
        (set->modality() == Data::Modality::Label ? labels : images).push_back(set);
        volume = volume || showsAsVolume(*set);
    }
    if (images.empty() && labels.empty())
        return;
    images.insert(images.end(), labels.begin(), labels.end());
    DisplayWidgetMultiAdapter adapter = m_display->adapter();
    // The views are emptied first, since a switch between volumes and 2D images would otherwise
    // leave old data in views outside the filter.
    for (const InteractiveViewAdapter &view : adapter.views())
        view.setVisibleData({});
    const int filter
        = volume ? DisplayWidgetMultiAdapter::SliceViews | DisplayWidgetMultiAdapter::Views3D
                 : DisplayWidgetMultiAdapter::Views2D;
    for (const InteractiveViewAdapter &view : adapter.views(filter)) {
        view.setVisibleData(images);
        view.view()->fitToData();
    }
    adapter.show2DView(!volume);
    adapter.showMPRViews(volume);
    adapter.show3DView(volume);
    m_display->display()->relayout();
    adapter.update();
}

Algorithm *MainWindowBase::addAlgorithm(std::unique_ptr<Algorithm> algorithm, bool record,
                                        const DataList &inputs)
{
    Algorithm *kept = ApplicationController::addAlgorithm(std::move(algorithm), record, inputs);
    if (!kept)
        return nullptr;
    std::unique_ptr<AlgorithmController> controller
        = AlgorithmControllerFactory::createController(kept);
    auto *widget = dynamic_cast<QWidget *>(controller.get());
    if (!widget)
        return kept;  // no panel: the algorithm stays open until closed
    const QString title
        = QString::fromStdString(AlgorithmUtils::splitCategory(kept->factoryInfo().name).second);
    auto *frame = new DefaultControllerDecorator(title, widget, m_dockContents);
    // count() - 1 is the slot before the stretch: the first panel sees a count of 1 and goes to 0,
    // the next sees 2 and goes to 1, so panels stand in the order they were opened.
    m_dockLayout->insertWidget(m_dockLayout->count() - 1, frame);
    AlgorithmController *raw = controller.release();  // owned by its frame from now on
    m_frames[kept] = frame;
    m_controllers[kept] = raw;
    connect(frame, &DefaultControllerDecorator::closeRequested, this,
            [this, kept] { removeAlgorithm(kept); });
    // Decorator and host are set before init(), so that init() can use them. The selection is
    // passed explicitly because onSelectionChanged reports only later changes.
    raw->setDecorator(frame);
    raw->setApplicationController(this);
    raw->init();
    raw->onSelectedDataChanged(selectedData());
    return kept;
}

AlgorithmController *MainWindowBase::controllerOf(const Algorithm *algorithm) const
{
    const auto found = m_controllers.find(algorithm);
    return found == m_controllers.end() ? nullptr : found->second;
}

// The index only serves to look up the algorithm; after that its pointer identifies it. With A, B,
// C open and index 1, a teardown of B that closes A leaves B at 0, where the last loop finds it.
// An index out of range does nothing.
void MainWindowBase::releaseAlgorithm(std::size_t index)
{
    if (index >= m_algorithms.size())
        return;
    Algorithm *algorithm = m_algorithms[index].algorithm.get();
    // The controller goes before its algorithm: its teardown may still use it. It leaves the
    // lists first, since its teardown may add data and change the selection.
    DefaultControllerDecorator *frame = nullptr;
    if (auto found = m_frames.find(algorithm); found != m_frames.end()) {
        frame = found->second;
        m_frames.erase(found);
    }
    AlgorithmController *controller = nullptr;
    if (auto found = m_controllers.find(algorithm); found != m_controllers.end()) {
        controller = found->second;
        m_controllers.erase(found);
    }
    // The controller goes while its frame still stands: its teardown may ask the user.
    delete dynamic_cast<QWidget *>(controller);
    // Destroying the controller took it out of the frame's children, so the frame does not delete
    // it a second time.
    delete frame;
    // The teardown may have changed the list: find the algorithm again.
    for (std::size_t i = 0; i < m_algorithms.size(); ++i)
        if (m_algorithms[i].algorithm.get() == algorithm) {
            ApplicationController::releaseAlgorithm(i);
            return;
        }
}

void MainWindowBase::prepareWorkspaceRun()
{
    // Panels whose data is gone cannot be part of a new run.
    std::vector<Algorithm *> stale;
    for (const OpenAlgorithm &open : m_algorithms)
        for (Data *data : open.inputs)
            if (!dataModel().contains(data))
                stale.push_back(open.algorithm.get());
    // Closing waits for a second pass, since removeAlgorithm changes m_algorithms while the loop
    // above still walks it.
    for (Algorithm *algorithm : stale)
        removeAlgorithm(algorithm);
}

// True means that a panel was opened, or that the computation succeeded and its outputs were
// handed over. An algorithm without a panel is destroyed on return.
bool MainWindowBase::runAlgorithm(const std::string &id)
{
    const DataList selected = selectedData();
    std::unique_ptr<Algorithm> algorithm
        = FactoryRegistry::get().instantiateAlgorithm(id, selected);
    if (!algorithm) {
        statusBar()->showMessage(
            tr("%1 does not work on the selected data").arg(QString::fromStdString(id)), 5000);
        return false;
    }
    // This controller only answers whether the algorithm has a panel; addAlgorithm creates the one
    // that is shown. It is destroyed before the algorithm is moved on, so the two do not work on
    // it at the same time.
    std::unique_ptr<AlgorithmController> probe
        = AlgorithmControllerFactory::createController(algorithm.get());
    if (probe) {
        probe.reset();
        return addAlgorithm(std::move(algorithm), true, selected) != nullptr;
    }
    algorithm->compute();
    if (algorithm->status() != Algorithm::Success) {
        statusBar()->showMessage(tr("%1 failed").arg(QString::fromStdString(id)), 5000);
        return false;
    }
    handOutputsToHost(*algorithm, this, selected);
    return true;
}

// A file that fails is logged and skipped, and turns the result to false while the others still
// load. The selection changes only when some data was added.
bool MainWindowBase::loadFiles(const QStringList &paths)
{
    bool ok = true;
    DataList loaded;
    for (const QString &path : paths) {
        IO::FileLoader loader;
        if (!loader.load(Filesystem::Path(path.toStdString()))) {
            QVX_LOG_ERROR(kCategory, "Could not load {}: {}", path.toStdString(),
                          loader.statusText());
            ok = false;
            continue;
        }
        OwningDataList output = loader.takeOutput();
        while (!output.empty()) {
            std::unique_ptr<Data> data = output.extractItem(0);
            // The pointer is taken before the move, which leaves data empty, and is used only if
            // the model accepted the object.
            Data *raw = data.get();
            if (dataModel().add(std::move(data)))
                loaded.add(raw);
        }
    }
    if (!loaded.empty())
        selectData(loaded);
    return ok;
}

bool MainWindowBase::runWorkspaceFile(const QString &path)
{
    Workspace workspace;
    if (!workspace.loadFromFile(path.toStdString())) {
        statusBar()->showMessage(tr("Could not read the workspace %1").arg(path), 5000);
        return false;
    }
    // Comes after the file was read, so an unreadable workspace leaves the open panels alone.
    prepareWorkspaceRun();
    const bool ok = workspace.execute(*this);
    if (!ok)
        statusBar()->showMessage(tr("The workspace %1 failed").arg(path), 5000);
    // Show what the workspace left, unless a panel already chose what to show.
    if (selectedData().empty())
        selectData(dataModel().getAll());
    return ok;
}

void MainWindowBase::openFilesDialog()
{
    const QString path = QtHelpers::getOpenFilename(this, QStringLiteral("HostShell.data"),
                                                    tr("Open Data"), QString());
    if (!path.isEmpty())
        loadFiles({path});
}

void MainWindowBase::openWorkspaceDialog()
{
    const QString path = QtHelpers::getOpenFilename(this, QStringLiteral("HostShell.workspace"),
                                                    tr("Open Workspace"), tr("Workspaces (*.qws)"));
    if (!path.isEmpty())
        runWorkspaceFile(path);
}

void MainWindowBase::saveWorkspaceDialog()
{
    const QString path = QtHelpers::getSaveFilename(this, QStringLiteral("HostShell.workspace"),
                                                    tr("Save Workspace"), tr("Workspaces (*.qws)"));
    if (path.isEmpty())
        return;
    Workspace state = algorithmHistory();
    state.retrieveState(*this);
    if (!state.saveToFile(path.toStdString(), Workspace::State))
        statusBar()->showMessage(tr("Could not write %1").arg(path), 5000);
}

// Closing along is opt-in: a window without the closesWithHost property gives an invalid QVariant,
// whose toBool() is false, and stays open.
void MainWindowBase::closeEvent(QCloseEvent *event)
{
    // Windows of the host (such as tool windows without parent) close with it.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget != this && widget->isVisible() && widget->property("closesWithHost").toBool())
            widget->close();
    QMainWindow::closeEvent(event);
}

}  // namespace Quarvex
