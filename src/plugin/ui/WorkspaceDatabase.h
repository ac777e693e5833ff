#pragma once

#include "plugin/WorkspaceDatabaseStore.h"
#include "project/ThumbnailLoader.h"

#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Signal.h>

#include <QMainWindow>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSplitter;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace Quarvex {

class ApplicationController;
class AutoStretchImage;
class DisplayWidgetMulti;
class ListManipulator;
class TagFilterDropDown;
class TagSelector;
template <class T> class GalleryWidget;

/// "Workspace database": opens the window of a workspace-database folder (the location) next
/// to the host's main window. Takes no data.
class WorkspaceDatabaseIOAlgorithm final : public IoAlgorithm
{
public:
    static bool createCompatible(const DataList &data, Algorithm **out);
    int supportedLocations() const override { return Folder; }
    std::vector<std::string> supportedFileExtensions() const override { return {}; }
    void compute() override;
};

/// The window of a workspace database: the saved states of the host as a gallery of
/// screenshots, filtered by text and tags and sorted by name or time; the details of the
/// selected state (name and comments editable); the tag list; "Save state" and "Save replay"
/// store the host's current state, a double-click runs a state in the host, the context menu
/// sets tags and deletes. A read-only database (another window holds its lock) only browses
/// and runs. Closes with the host's main window. GUI thread.
class WorkspaceDatabase final : public QMainWindow,
                                public WorkspaceDatabaseStore,
                                public SignalReceiver
{
    Q_OBJECT

public:
    /// Throws std::runtime_error as the store does.
    WorkspaceDatabase(const QString &path, QSize size, ApplicationController *controller,
                      DisplayWidgetMulti *display);
    ~WorkspaceDatabase() override;

    void refreshSortFilter();
    void refreshPanel();
    void refreshRightClickAction();
    /// Stores the host's state as a new entry (with the steps to replay when `replay`); false,
    /// after telling the user, when its workspace file could not be written.
    bool saveWorkspace(bool replay);
    /// Runs the entry's workspace in the host.
    void loadWorkspace(const WorkspaceItem &entry);
    /// Selects the entries in the gallery; the details panel shows the first.
    void selectEntries(const std::vector<WorkspaceItem *> &selection);
    /// Writes a screenshot of the host's display, at most 400 x 400 pixels.
    void saveScreenshot(const QString &file);
    /// The host went without being closed: the window lets go of it, writes its index and goes.
    void hostGone();

    const std::vector<WorkspaceItem *> &visibleEntries() const { return m_visible; }
    WorkspaceItem *currentEntry() const { return m_current; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    /// The row of save, sort and filter controls above the gallery; answers the hidden
    /// "Run all" button.
    QPushButton *buildSortFilterPanel(QWidget *central, QVBoxLayout *layout);
    void buildGallery(QSplitter *splitter);
    /// The chosen entry's picture, details table and the tag list editor.
    QWidget *buildPreviewPanel(QSplitter *splitter);
    void connectControls(QPushButton *runAll);
    /// Appends a row of the details table; answers its index.
    int addDetailsRow(const QString &key, const QString &value, bool editable);
    void addTagsRow();
    void addOpenWorkspaceRow();
    /// Whether the tag list editor holds the stored tag types unchanged.
    bool tagEditorShowsStoredTypes();
    void onTagsEdited();
    void onTableEdited(int row, int column);
    void onSelectionChanged();
    void setTileSize(int value);
    void deleteSelected();
    void setTagOfSelected(std::size_t tag, int mode);

    std::vector<WorkspaceItem *> m_visible;
    ApplicationController *m_controller;
    DisplayWidgetMulti *m_display;
    ThumbnailLoader m_thumbnails{64, false};
    WorkspaceItem *m_current = nullptr;
    GalleryWidget<WorkspaceItem> *m_gallery = nullptr;
    TagFilterDropDown *m_tagFilter = nullptr;
    AutoStretchImage *m_preview = nullptr;
    QLineEdit *m_textFilter = nullptr;
    QComboBox *m_sort = nullptr;
    QToolButton *m_reverse = nullptr;
    QSlider *m_thumbnailSize = nullptr;
    QLabel *m_count = nullptr;
    QTableWidget *m_table = nullptr;
    TagSelector *m_tagSelector = nullptr;
    ListManipulator *m_tagEditor = nullptr;
    QPushButton *m_saveState = nullptr;
    QPushButton *m_saveReplay = nullptr;
    double m_scale = 1.0;
    bool m_indexWritten = false;
};

}  // namespace Quarvex
