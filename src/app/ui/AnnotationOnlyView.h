#pragma once

#include "app/SingleImageSave.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Core/Url.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <thread>

class ElidedLabel;
class QHBoxLayout;
class QSplitter;
class QToolButton;

namespace Quarvex {

class AnnotationView;
class BackgroundWorkDialog;
class DataSet;
class Project;

namespace IO {
struct OutputFormat;
}

/// The window content of the single-image mode: a button row (logo, Load, Save, About, the
/// image's file name) over the annotation views, with the tool panel and the display options
/// beside them. One image of the in-memory project is annotated at a time; Save writes its label
/// maps to a file or uploads them. A file dropped on the window is loaded. GUI thread only.
class AnnotationOnlyView final : public QWidget, public SignalReceiver
{
public:
    /// The project must outlive the window.
    explicit AnnotationOnlyView(Project &project);
    ~AnnotationOnlyView() override;
    AnnotationOnlyView(const AnnotationOnlyView &) = delete;
    AnnotationOnlyView &operator=(const AnnotationOnlyView &) = delete;

    /// Where Save writes without asking for a file (the user's own `-e` target); an empty URL
    /// makes Save ask for a file.
    void setSaveUrl(const Filesystem::Url &url);
    /// As setSaveUrl(); a target chosen by a link is shown and confirmed before the first write.
    void setSaveTarget(const SingleImageSave::Target &target);
    void setLoadButtonVisible(bool visible);

    /// Makes the image at `path` (a local path or a web address) the one annotated, with the
    /// label map at `labelMapPath` (or an empty one). The files are read on a worker thread:
    /// this returns at once and the window keeps showing the image it shows until the new one
    /// is read. Failures are shown to the user; unsaved edits of the previous image are offered
    /// for saving first. A later call replaces one whose files are still being read.
    void loadFromPath(QString path, QString labelMapPath);
    /// Whether the files of a loadFromPath() are being read or asked about, or a read that a
    /// later call replaced is still running.
    bool isLoading() const { return m_loading || !m_workers.empty(); }

    /// Writes (local file) or uploads (http, https) the label maps in the given format on a
    /// worker behind a modal window with Cancel, and shows the outcome; true on success.
    bool saveToFile(Filesystem::Url url, const IO::OutputFormat &format);
    bool saveToFile(const Filesystem::Path &path, const IO::OutputFormat &format);

    /// The Save button: the save URL's format, or a file and format chosen in a dialog. True
    /// when the label maps were written.
    bool save();
    /// Whether a layer changed since the image was loaded or last saved.
    bool hasUnsavedEdits() const;
    /// Before the image goes (closing, loading another): with unsaved edits asks Save, Discard
    /// or Cancel. False keeps the image.
    bool confirmReplacingImage();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    /// The logo, the load, save and about buttons and the image's name above the views.
    QHBoxLayout *buildButtonRow();
    void showDataSetName(DataSet &dataSet);
    /// The views under the button row beside the annotation page's side panel, both moved out
    /// of the hidden page.
    QSplitter *buildSplitter(QHBoxLayout *buttonRow);
    /// Drags over the views reach this window's handlers, as over the button row.
    void forwardDrags();
    QToolButton *makeButton(const QString &text, const char *icon, double iconScale);
    void chooseFileToLoad();
    struct Load;
    /// Runs `work` on a worker thread, then `then` on this thread unless a later load began.
    /// The task handed to the work is cancelled when the window goes.
    void onWorker(const std::shared_ptr<Load> &load, std::function<void(Progress::Task &)> work,
                  std::function<void()> then);
    /// The image sets are read: lets the user pick one when there are several, asks about
    /// unsaved edits, then reads the label map or shows the image.
    void imageRead(const std::shared_ptr<Load> &load);
    void install(const std::shared_ptr<Load> &load);
    void finishLoad(const Load &load);
    /// The progress dialog while `file` is read; Cancel drops the load.
    void showReading(const QString &file);

    Project &m_project;
    AnnotationView *m_annotationView = nullptr;
    QToolButton *m_loadButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    ElidedLabel *m_imageName = nullptr;
    SingleImageSave::Target m_saveTarget;
    SingleImageSave::UnsavedEdits m_edits;
    quint64 m_loadSerial = 0;  ///< of the latest loadFromPath()
    bool m_loading = false;
    quint64 m_workerSerial = 0;
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<Progress::Task> cancel;
    };
    /// Joined once they have posted their result; left to end on their own when the window goes.
    std::map<quint64, Worker> m_workers;
    std::unique_ptr<BackgroundWorkDialog> m_reading;
};

}  // namespace Quarvex
