#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Framework/AnnotationModel.h>
#include <Quarvex/Framework/ApplicationController.h>

#include <QMainWindow>

#include <map>
#include <memory>

class QListWidget;
class QVBoxLayout;

namespace Quarvex {

class AlgorithmController;
class DefaultControllerDecorator;
class DisplayWidgetMulti;
class SharedImageSet;

/// A host application's main window: the data list (the data model, in order; its selection is
/// the host's data selection), a display showing the selected image sets, menus listing the
/// algorithms of the registered factories by category, and a dock in which the controllers of
/// open algorithms stack. Windows of the host find it among the top-level widgets. GUI thread
/// only.
class MainWindowBase : public QMainWindow, public ApplicationController, public SignalReceiver
{
    Q_OBJECT

public:
    explicit MainWindowBase(QWidget *parent = nullptr);
    ~MainWindowBase() override;

    /// The first top-level MainWindowBase of the application; null when there is none.
    static MainWindowBase *find();
    /// True when the host shows the image set in its slice and 3D views (more than one slice,
    /// or a single row), false when in its 2D view.
    static bool showsAsVolume(const SharedImageSet &set);

    DisplayWidgetMulti *displayWidget() const { return m_display; }
    AnnotationModel *annotationModel() override { return &m_annotations; }
    QListWidget *dataList() const { return m_dataList; }

    /// Selects exactly these data (others are deselected); the display and the controllers
    /// follow.
    void selectData(const DataList &data);
    DataList selectedData() const;

    /// Opens the algorithm's controller in the dock when a controller factory makes one.
    Algorithm *addAlgorithm(std::unique_ptr<Algorithm> algorithm, bool record,
                            const DataList &inputs = {}) override;
    /// Closes the controllers of open algorithms whose controller was closed or lost its data.
    void prepareWorkspaceRun() override;
    /// The controller of an open algorithm; null when it has none.
    AlgorithmController *controllerOf(const Algorithm *algorithm) const;

    /// Creates the algorithm of the full id on the selected data: with a controller it opens in
    /// the dock; without one it is computed and its outputs are added to the data model. False
    /// when the selection does not fit or the computation failed (the reason is shown in the
    /// status bar).
    bool runAlgorithm(const std::string &id);
    /// Loads the files' data into the data model and selects it; false when one failed.
    bool loadFiles(const QStringList &paths);
    /// Loads and executes a workspace file, then selects the data the model holds.
    bool runWorkspaceFile(const QString &path);

    /// Lists the registered algorithms (not hidden, not loaders or writers) by category.
    void rebuildMenus();

Q_SIGNALS:
    void selectionChanged();

protected:
    void releaseAlgorithm(std::size_t index) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void onDataAdded(Data *data);
    void onDataRemoved(Data *data);
    void onSelectionChanged();
    void showSelection();
    void openWorkspaceDialog();
    void saveWorkspaceDialog();
    void openFilesDialog();

    DisplayWidgetMulti *m_display = nullptr;
    QListWidget *m_dataList = nullptr;
    QWidget *m_dockContents = nullptr;
    QVBoxLayout *m_dockLayout = nullptr;
    AnnotationModel m_annotations;
    std::map<const Algorithm *, DefaultControllerDecorator *> m_frames;
    std::map<const Algorithm *, AlgorithmController *> m_controllers;
    std::vector<QMenu *> m_algorithmMenus;
    bool m_closing = false;
};

}  // namespace Quarvex
