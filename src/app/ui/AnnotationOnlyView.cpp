/*
 * Builds a window around the side panel and display of an otherwise hidden annotation page, and
 * carries one image at a time through loading, label editing and saving. A load runs from
 * loadFromPath through onWorker to imageRead, then to install, with a second worker in between
 * when a label map was named. Readers run on their own threads and write only into the shared
 * Load; their results come back to the window's thread as queued calls. m_loadSerial decides whose
 * result still counts: a newer load or a cancel raises it, and older results are dropped. Saving
 * picks a target and a format first, then writes or uploads behind a cancellable window, and
 * m_edits remembers what has been saved.
 */
#include "app/ui/AnnotationOnlyView.h"

#include "app/QuickAnnotation.h"
#include "common/CancelledWithTask.h"
#include "common/ui/BackgroundWorkDialog.h"
#include "common/ui/CancellableWork.h"
#include "common/ui/ElidedLabel.h"
#include "common/ui/InfoBoxes.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/DataSource.h"
#include "io/ImageFormats.h"
#include "io/ImageLoading.h"
#include "io/LabelMapLoading.h"
#include "network/Network.h"
#include "project/Project.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <variant>

namespace Quarvex {

namespace {

// Entries are separated by two semicolons, and the first one unites the patterns of the format
// entries after it, so a new format belongs in both places. chooseFileToLoad converts the text
// with fromLatin1, which limits it to Latin-1 characters.
const char *const kLoadFilter
    = "All supported files (*.qvf *.dcm  *.nii *.nii.gz *.mhd *.mha *.png *.jpg *.bmp *.tif "
      "*.h5);;Quarvex Image File (*.qvf);;DICOM Image (*.dcm);;NIFTI Image (*.nii *.nii.gz);; "
      "MHD Image (*.mhd *.mha);;2D Image (*.jpg *.bmp *.tif *.png);;HDF5 Images (*.h5);;All "
      "Files (*.*)";

// Returns only when the box is closed, and events are still handled meanwhile. A load may
// therefore have become stale by the time a caller goes on, which is why finishLoad and install
// compare the serial again.
void critical(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

/// The data-set chooser: the image sets of one source, sorted by their text; the index of the
/// activated one, or -1 when the chooser was closed.
int chooseImageSet(QWidget *parent, const std::vector<std::unique_ptr<SharedImageSet>> &sets)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Select a dataset"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("Select a dataset"), &dialog));
    auto *list = new QListWidget(&dialog);
    list->setObjectName("ImageSetChoices");
    layout->addWidget(list);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        auto *item = new QListWidgetItem(QuickAnnotation::imageSetChoiceText(*sets[i], int(i)));
        // The position in `sets` travels with the item, because sorting below changes the rows:
        // the set at index 2 may end up in row 0 and must still be reported as 2.
        item->setData(Qt::UserRole, int(i));
        list->addItem(item);
    }
    list->sortItems();
    // Stays -1 unless an item is activated, so closing the dialog in another way reads as no
    // choice. The handler below may write to it by reference because exec() returns before this
    // variable goes.
    int chosen = -1;
    QObject::connect(list, &QListWidget::activated, &dialog, [&](const QModelIndex &index) {
        if (!index.isValid())
            return;
        chosen = index.data(Qt::UserRole).toInt();
        dialog.accept();
    });
    dialog.exec();
    return chosen;
}

}  // namespace

AnnotationOnlyView::AnnotationOnlyView(Project &project)
    : m_project(project)
{
    setObjectName("AnnotationOnlyView");
    // The row has no parent layout yet; buildSplitter takes it over and puts it above the display.
    QHBoxLayout *buttonRow = buildButtonRow();
    m_annotationView = new AnnotationView(
        project, nullptr, StandardToolPanel::factory(project, nullptr, true), true, this);
    if (m_annotationView->layout())
        m_annotationView->layout()->setContentsMargins(0, 0, 0, 0);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(buildSplitter(buttonRow));
    forwardDrags();
    setAcceptDrops(true);
}

QHBoxLayout *AnnotationOnlyView::buildButtonRow()
{
    auto *logo = new QLabel(this);
    logo->setObjectName("AppLogo");
    // The device pixel ratio scales the drawing without resampling the pixels, and the larger of
    // the two quotients wins. A 1000 x 200 logo gives max(4, 3.125) = 4 and is drawn 250 x 50; a
    // 512 x 512 one gives max(2.048, 8) = 8 and is drawn 64 x 64.
    QPixmap pixmap(":/AppLogo.png");
    // A wide logo is drawn 250 pixels long; a square one no taller than the buttons beside it.
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(
            std::max({pixmap.width() / 250.0, pixmap.height() / 64.0, 1e-3}));
    logo->setPixmap(pixmap);

    m_loadButton = makeButton(tr("Load"), "Open", 2.2);
    m_loadButton->setObjectName("LoadButton");
    connect(m_loadButton, &QToolButton::clicked, this, [this] { chooseFileToLoad(); });
    m_saveButton = makeButton(tr("Save"), "Save", 2.2);
    m_saveButton->setObjectName("SaveButton");
    connect(m_saveButton, &QToolButton::clicked, this, [this] { save(); });
    QToolButton *about = makeButton(tr("About"), "Help", 1.7);
    about->setObjectName("AboutButton");
    connect(about, &QToolButton::clicked, this, [this] { UI::showAboutDialog(this); });

    m_imageName = new ElidedLabel(this);
    m_imageName->setObjectName("ImageName");
    QFont font = m_imageName->font();
    font.setPointSize(18);
    m_imageName->setFont(font);
    m_imageName->setStyleSheet(QString());
    m_imageName->setTextInteractionFlags(Qt::NoTextInteraction);
    m_imageName->setProperty("imageNameLabel", true);
    // The name follows the project's signal and not the load path, so it changes when a data set
    // is really loaded and stays as it is when a load fails or is cancelled.
    m_project.signalDataSetLoaded.connect(this,
                                          [this](DataSet &dataSet) { showDataSetName(dataSet); });

    auto *buttonRow = new QHBoxLayout();
    buttonRow->addWidget(logo);
    buttonRow->addSpacing(40);
    buttonRow->addWidget(m_loadButton);
    buttonRow->addWidget(m_saveButton);
    buttonRow->addWidget(about);
    buttonRow->addWidget(m_imageName);
    buttonRow->addStretch();

    return buttonRow;
}

void AnnotationOnlyView::showDataSetName(DataSet &dataSet)
{
    // The name of an address is the last part of its path: never its query, which may carry a
    // token.
    const Filesystem::Url url(dataSet.descriptor().name().toStdString());
    // A scheme must be longer than one character to count, so that a drive letter, as in
    // C:/scans/a.png, is not taken for one. For such names and plain paths the whole name goes to
    // Path, whose filename() keeps the last part.
    const std::string path
        = url.scheme().size() > 1 ? url.path() : dataSet.descriptor().name().toStdString();
    m_imageName->setText(QString::fromStdString(Filesystem::Path(path).filename()));
    m_imageName->show();
}

QSplitter *AnnotationOnlyView::buildSplitter(QHBoxLayout *buttonRow)
{
    auto *splitter = new QSplitter(this);
    splitter->setObjectName("QuickAnnotationSplitter");
    splitter->setHandleWidth(6);
    auto *column = new QVBoxLayout();

    // The page's side panel and display move into this window; empty placeholders stay in the
    // hidden page.
    m_annotationView->hide();
    // Both containers are found by their object names, so renaming them in the page would make
    // findChild return null here. They are looked up before either is moved out.
    auto *side = m_annotationView->findChild<QWidget *>("SidePanelContainer");
    auto *display = m_annotationView->findChild<QWidget *>("DisplayScrollBarContainer");
    std::unique_ptr<QWidget> sidePanel = UI::replaceWidget(side, new QWidget(m_annotationView));
    std::unique_ptr<QWidget> displayPanel
        = UI::replaceWidget(display, new QWidget(m_annotationView));

    column->addLayout(buttonRow);
    auto *left = new QWidget();
    left->setObjectName("QuickAnnotationColumn");
    if (displayPanel) {
        column->addWidget(displayPanel.release());
        // Index 1 is the display, since the button row was added first as index 0. Spare height
        // goes to the display and the buttons keep theirs.
        column->setStretch(1, 1);
    }
    // Setting the layout makes `left` the parent of the widgets in the column, those of the nested
    // button row included, though they were created with this window as parent.
    left->setLayout(column);
    splitter->addWidget(left);
    if (sidePanel)
        splitter->addWidget(sidePanel.release());
    // Splitter indexes follow the order of addWidget: 0 is the column with the display, 1 the side
    // panel. The column cannot be dragged shut, and extra width goes to it when the window grows.
    splitter->setCollapsible(0, false);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // The side panel starts at its smallest width; the views take the rest.
    splitter->setSizes({4000, 1});

    return splitter;
}

void AnnotationOnlyView::forwardDrags()
{
    // The display widget lies over much of this window and receives the drag events there first.
    // The filter is a child of this window and passes just the three drag events on, so mouse and
    // key input reach the display as before.
    if (GUI::QtDisplayWidget *widget = m_annotationView->displayWidget())
        widget->installEventFilter(new UI::LambdaFilter(this, [this](QObject *, QEvent *event) {
            if (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove
                && event->type() != QEvent::Drop)
                return false;
            // QWidget::event dispatches to dragEnterEvent and dropEvent below, so a file dropped
            // on the display takes the same way as one dropped beside it. Returning true then
            // keeps the display widget from handling the event too.
            QWidget::event(event);
            return true;
        }));
}

AnnotationOnlyView::~AnnotationOnlyView()
{
    // A read still running is told to stop and left to end on its own: the window never waits
    // for a reader that may block. It owns what it reads, and its result finds no window.
    for (auto &[serial, worker] : m_workers) {
        worker.cancel->setWasCanceled(true);
        // Destroying a std::thread that is still joinable ends the program, so the threads left in
        // the map must be detached before the map is destroyed.
        worker.thread.detach();
    }
    m_project.unloadCurrentDataSet();
}

QToolButton *AnnotationOnlyView::makeButton(const QString &text, const char *icon, double iconScale)
{
    auto *button = new QToolButton(this);
    button->setProperty("QuickAnnotationButton", "true");
    button->setText(text);
    button->setIcon(QtHelpers::generateMultiSizeIcon(icon, {std::string(icon) + ".svg"}));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The scale applies to the icon size the style gives, rounded to whole pixels: a 16 pixel icon
    // at 2.2 becomes 35, since 35.2 rounds down.
    const QSize size = button->iconSize();
    button->setIconSize(QSize(int(std::lround(size.width() * iconScale)),
                              int(std::lround(size.height() * iconScale))));
    return button;
}

void AnnotationOnlyView::setSaveUrl(const Filesystem::Url &url)
{
    // Replaces the whole target and not just its address, so a confirmation given for an earlier
    // target does not carry over.
    m_saveTarget = SingleImageSave::Target{url, false, false};
}

void AnnotationOnlyView::setSaveTarget(const SingleImageSave::Target &target)
{
    m_saveTarget = target;
}

void AnnotationOnlyView::setLoadButtonVisible(bool visible)
{
    m_loadButton->setVisible(visible);
}

void AnnotationOnlyView::chooseFileToLoad()
{
    const QString path = QtHelpers::getOpenFilename(this, "LoadData", tr("Load Data to Label"),
                                                    QString::fromLatin1(kLoadFilter));
    // The path is empty when the dialog was cancelled. An image chosen here comes without a label
    // map, hence the empty second argument.
    if (!path.isEmpty())
        loadFromPath(path, QString());
}

/// One loadFromPath(): what it asked for and what the workers read.
struct AnnotationOnlyView::Load
{
    // The value m_loadSerial had when this load began; the load is current only while the two are
    // equal.
    quint64 serial = 0;
    QString path;
    QString labelMapPath;
    // Holds either the sets read or an error text. The worker fills it, and the window reads it
    // only after the worker's result has been handed over, so no lock is needed.
    Utils::Expected<IO::ImageSets> sets = IO::ImageSets();
    // The one set chosen from `sets`. It stays here while the label map is read against it, and
    // install moves it into the project.
    std::unique_ptr<SharedImageSet> image;
    // A null pointer is a valid value meaning no label map, which is different from an error. It
    // keeps this value when no label map path was given.
    Utils::Expected<std::unique_ptr<SharedImageSet>> labelMap = nullptr;
};

void AnnotationOnlyView::loadFromPath(QString path, QString labelMapPath)
{
    auto load = std::make_shared<Load>();
    // Raising the serial makes a load still under way stale. Its worker is not cancelled here; it
    // reads to its end and the result is then dropped.
    load->serial = ++m_loadSerial;
    load->path = std::move(path);
    load->labelMapPath = std::move(labelMapPath);
    m_loading = true;
    showReading(load->path);
    // A large volume or a download is read while the window keeps responding.
    onWorker(
        load,
        [load](Progress::Task &cancel) {
            DataSource source;
            source.path = load->path.toStdString();
            // Lives on the worker's stack for the whole read, as do the source and the progress
            // object passed along with it.
            Network::StaticAuthorizationProvider anonymous;
            // A download reports to a task of this progress, which the window's end cancels.
            CancelledWithTask progress(cancel);
            load->sets = IO::loadSharedImageSets(Filesystem::Url(load->path.toStdString()), source,
                                                 anonymous, nullptr, &progress);
        },
        [this, load] { imageRead(load); });
}

void AnnotationOnlyView::onWorker(const std::shared_ptr<Load> &load,
                                  std::function<void(Progress::Task &)> work,
                                  std::function<void()> then)
{
    // Counts threads, not loads: a load with a label map uses two workers in turn under the same
    // load serial, so that serial could not be the key of m_workers.
    const quint64 worker = ++m_workerSerial;
    const QPointer<AnnotationOnlyView> window(this);
    const auto done = [this, worker, load, then = std::move(then)](const QString &failure) {
        // The thread has posted this: the join only waits for it to end.
        auto it = m_workers.find(worker);
        if (it != m_workers.end()) {
            // The thread must be joined before its entry is erased, because destroying a joinable
            // std::thread ends the program. This happens for stale loads as well, so the clean-up
            // comes before the serial is compared.
            it->second.thread.join();
            m_workers.erase(it);
        }
        // A stale load ends here without a word, its failure included: the user cancelled it or
        // has asked for something else since.
        if (load->serial != m_loadSerial)
            return;
        if (!failure.isEmpty()) {
            // The progress dialog goes first, so that it does not stand in the way of the error
            // box.
            m_reading.reset();
            critical(this, "Error", failure);
            return finishLoad(*load);
        }
        then();
    };
    // Cancelled when the window goes: a download in flight then ends within a moment.
    auto cancel = std::make_shared<Progress::Task>(nullptr, 0, "Reading");
    std::thread thread([window, cancel, work = std::move(work), done] {
        Threading::setCurrentThreadName("ImageLoader");
        // Web addresses are read on this thread with its own transfer handle.
        Network::initManager();
        // Nothing may escape the thread: a failure is shown like a file that cannot be read.
        QString failure;
        try {
            work(*cancel);
        } catch (const std::exception &error) {
            failure = QString::fromStdString(error.what());
        } catch (...) {
            failure = QStringLiteral("Unknown error");
        }
        // Reached after a failure too, since the handlers above swallow the exception, so it
        // always pairs with initManager on this thread.
        Network::deinitManager();
        // The window may be gone: the result is handed over through the application, and
        // dropped there unless the window still exists.
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application,
                [window, done, failure] {
                    // Checked on the application's thread, where the window also lives and is
                    // destroyed, so it cannot vanish between this test and the call. Testing on
                    // the worker thread would give no such assurance.
                    if (window)
                        done(failure);
                },
                Qt::QueuedConnection);
    });
    // The thread may already have finished by now, but its result is a queued call that runs only
    // after control returns to the event loop, so done() finds this entry.
    m_workers.emplace(worker, Worker{std::move(thread), std::move(cancel)});
}

void AnnotationOnlyView::showReading(const QString &file)
{
    // A dialog already on show is kept and only gets the new title. The handler given here runs
    // when the user cancels.
    if (!m_reading)
        m_reading = std::make_unique<BackgroundWorkDialog>(this, [this] {
            // The image shown stays. The reads are told to stop (a download ends at once), and
            // what they still hand over is dropped when it arrives.
            for (auto &[serial, worker] : m_workers)
                worker.cancel->setWasCanceled(true);
            // Makes the current load stale, so that done() drops what its worker still delivers.
            // finishLoad ignores stale loads, so the loading flag and the dialog have to be reset
            // right here.
            ++m_loadSerial;
            m_loading = false;
            m_reading.reset();
        });
    m_reading->setTitle(tr("Loading %1...").arg(QFileInfo(file).fileName()));
}

void AnnotationOnlyView::imageRead(const std::shared_ptr<Load> &load)
{
    m_reading.reset();  // before any question
    if (!load->sets) {
        critical(this, "Error", QString::fromStdString(load->sets.error()));
        return finishLoad(*load);
    }
    IO::ImageSets &sets = *load->sets;
    if (sets.empty()) {
        QMessageBox::warning(this, "Cannot load data", "No compatible datasets were found",
                             QMessageBox::Ok);
        return finishLoad(*load);
    }
    // A single set is taken without asking; the chooser appears from two sets on.
    int chosen = 0;
    if (sets.size() > 1) {
        chosen = chooseImageSet(this, sets);
        // Events are handled while the chooser is open, so another load may have taken over even
        // when the user did pick a set.
        if (chosen < 0 || load->serial != m_loadSerial)
            return finishLoad(*load);
    }
    load->image = std::move(sets[std::size_t(chosen)]);
    // Frees the sets that were not chosen before the label map is read, which matters with large
    // volumes.
    sets.clear();
    // Edits of the image shown so far are offered for saving before it goes.
    if (!confirmReplacingImage() || load->serial != m_loadSerial)
        return finishLoad(*load);
    // Without a label map no second worker is needed, and load->labelMap is still null as it was
    // initialized.
    if (load->labelMapPath.isEmpty())
        return install(load);
    showReading(load->labelMapPath);
    onWorker(
        load,
        [load](Progress::Task &) {
            // The image is passed as a plain pointer; the captured `load` owns it and keeps it
            // alive for the thread even if the window closes.
            load->labelMap
                = IO::loadLabelMapFromPath(load->labelMapPath, load->image.get(), nullptr);
        },
        [this, load] {
            m_reading.reset();
            if (!load->labelMap) {
                critical(
                    this, "Warning",
                    QString("Could not load segmentation from %1: %2")
                        .arg(load->labelMapPath, QString::fromStdString(load->labelMap.error())));
                // Replacing the error with null lets the image be installed all the same: an
                // unreadable label map costs the user a warning, not the image.
                load->labelMap = nullptr;
            }
            install(load);
        });
}

void AnnotationOnlyView::install(const std::shared_ptr<Load> &load)
{
    // Compared once more because the warning about a label map may have been open in the meantime.
    // A stale load leaves the project untouched, and its image is freed with the Load.
    if (load->serial == m_loadSerial) {
        std::unique_ptr<SharedImageSet> labelMap
            = load->labelMap ? std::move(*load->labelMap) : nullptr;
        // The freshly installed label map becomes the saved state, so hasUnsavedEdits() reports
        // only changes made afterwards. A null result means nothing was installed and leaves the
        // mark alone.
        if (DataSet *dataSet = QuickAnnotation::installImage(
                m_project, load->path, std::move(load->image), std::move(labelMap)))
            m_edits.markSaved(*dataSet);
    }
    finishLoad(*load);
}

void AnnotationOnlyView::finishLoad(const Load &load)
{
    // Without this test, an old load ending late would clear the flag and close the dialog of the
    // load that replaced it.
    if (load.serial != m_loadSerial)
        return;
    m_loading = false;
    m_reading.reset();
}

// Works in up to two stages: prepareSave either finishes with an Outcome or returns an Upload that
// still has to be sent. The result is true only when the label map was written or sent, which
// confirmReplacingImage relies on before it lets an image go.
bool AnnotationOnlyView::saveToFile(Filesystem::Url url, const IO::OutputFormat &format)
{
    // The label maps are taken here with their frames shared copy-on-write; the file is written
    // (or packed for an upload) on a worker behind a modal window with Cancel.
    const SingleImageSave::SaveSource source
        = SingleImageSave::takeSaveSource(format, m_project.currentDataSet(), m_project);
    // A write the user cancels ends as the writer ends it (a cancelled write is a failed one).
    std::variant<SingleImageSave::Outcome, SingleImageSave::Upload> prepared
        = SingleImageSave::Outcome{};
    UI::runCancellableWork(this, tr("Saving the segmentation..."), [&](Progress &worker) {
        prepared = SingleImageSave::prepareSave(url, format, source, &worker);
    });
    if (auto *upload = std::get_if<SingleImageSave::Upload>(&prepared)) {
        // The transfer runs on a worker: the window keeps repainting, and Cancel ends it.
        SingleImageSave::Outcome sent;
        const bool finished = UI::runCancellableWork(
            this, tr("Uploading the segmentation..."), [&](Progress &worker) {
                // The network set-up belongs to the thread that does the transfer, so it is made
                // and undone inside the worker's function, as the loader threads do.
                Network::initManager();
                Progress::Task task(&worker, 0, "Uploading the segmentation");
                task.requestThreadSafety();
                sent = SingleImageSave::upload(*upload, &task);
                Network::deinitManager();
            });
        // The user's Cancel overrides what the transfer reported, so an interrupted upload ends
        // quietly below and not with an error box.
        if (!finished)
            sent.canceled = true;
        prepared = sent;
    }
    // Cannot throw: an Upload, the only other alternative, was replaced by its outcome above.
    const SingleImageSave::Outcome outcome = std::get<SingleImageSave::Outcome>(prepared);
    if (outcome.canceled || outcome.title.isEmpty())
        return false;  // cancelled, or nothing loaded
    if (outcome.ok) {
        // Only a successful save moves the mark; after a failure or a cancel the edits still count
        // as unsaved.
        m_edits.markSaved(*m_project.currentDataSet());
        QMessageBox::information(this, outcome.title, outcome.text, QMessageBox::Ok);
    } else {
        critical(this, outcome.title, outcome.text);
    }
    return outcome.ok;
}

bool AnnotationOnlyView::saveToFile(const Filesystem::Path &path, const IO::OutputFormat &format)
{
    return saveToFile(Filesystem::Url::fromLocalFile(path), format);
}

// Takes the target from m_saveTarget when one was set and asks with a file dialog otherwise. Each
// way out without a written file returns false, so a caller can tell that the edits are still
// unsaved.
bool AnnotationOnlyView::save()
{
    DataSet *dataSet = m_project.currentDataSet();
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (!layer) {
        QMessageBox::information(this, tr("Save Labels"),
                                 tr("There is no label map to save yet: load an image first, "
                                    "with Load or by dropping its file on this window."),
                                 QMessageBox::Ok);
        return false;
    }
    // The number of frames takes part in choosing the format in both branches below; it is 0 when
    // the layer has no label map.
    const int frames = layer->labelMap() ? layer->labelMap()->size() : 0;
    Filesystem::Url target;
    const IO::OutputFormat *format = nullptr;
    if (!m_saveTarget.url.isEmpty()) {
        const QString extension = SingleImageSave::extensionOf(m_saveTarget.url);
        format = SingleImageSave::formatFor(extension, frames);
        if (!format) {
            const auto outcome = SingleImageSave::invalidExtension(extension);
            critical(this, outcome.title, outcome.text);
            return false;
        }
        if (m_saveTarget.needsConfirmation()) {
            // A link chose this target: the user sees where the label map goes before the
            // first write.
            QMessageBox box(QMessageBox::Question, tr("Save Labels"),
                            m_saveTarget.confirmationText(), QMessageBox::NoButton, this);
            QPushButton *accept = box.addButton(tr("Save"), QMessageBox::AcceptRole);
            // Escape and closing the box count as Cancel, while Enter accepts, as Save is the
            // default button.
            box.setEscapeButton(box.addButton(QMessageBox::Cancel));
            box.setDefaultButton(accept);
            box.exec();
            if (box.clickedButton() != accept)
                return false;
            // Noted in the stored target before the write starts, so the answer stands even if
            // that write fails, until setSaveUrl or setSaveTarget puts another target in its
            // place.
            m_saveTarget.confirmed = true;
        }
        target = m_saveTarget.url;
    } else {
        const SingleImageSave::DialogChoices choices
            = SingleImageSave::dialogChoices(m_project.pixelwiseLayers().size(), frames);
        // Goes in as the filter to preselect and comes back as the one the user picked, which
        // resolveDialogAnswer needs along with the file name.
        QString selected = choices.preselected;
        const QString fileName = QtHelpers::getSaveFilename(
            this, "SaveLabels", tr("Save Labels As"), choices.filters, &selected);
        if (fileName.isEmpty())
            return false;
        const auto [chosen, completed]
            = SingleImageSave::resolveDialogAnswer(choices, fileName, selected);
        if (!chosen)
            return false;
        format = chosen;
        target = Filesystem::Url::fromLocalFile(completed.toStdString());
    }
    // `format` is not null here: both branches return early when they find none.
    return saveToFile(target, *format);
}

bool AnnotationOnlyView::hasUnsavedEdits() const
{
    return m_edits.pending(m_project.currentDataSet());
}

bool AnnotationOnlyView::confirmReplacingImage()
{
    if (!hasUnsavedEdits())
        return true;
    const auto answer = QMessageBox::question(
        this, tr("Unsaved Changes"),
        tr("The label map has changes that have not been saved. Save them?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Discard)
        return true;
    // Choosing Save is not enough: if the save fails or its dialog is cancelled, the result is
    // false and the image with its edits stays.
    if (answer == QMessageBox::Save)
        return save();
    // Cancel, and closing the box, which Qt reports as Cancel.
    return false;
}

void AnnotationOnlyView::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepts a list of addresses without looking at them, so the cursor may promise a drop that
    // dropEvent then ignores, for example two files at once.
    if (event->mimeData()->hasFormat("text/uri-list"))
        event->acceptProposedAction();
}

void AnnotationOnlyView::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasFormat("text/uri-list"))
        return;
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // Exactly one local file starts a load. Addresses that are not local were left out above, so
    // one file dropped with a web link still loads, while two files or a link alone do nothing.
    if (paths.size() == 1)
        loadFromPath(paths.front(), QString());
}

}  // namespace Quarvex
