#pragma once

#include "project/ui/Gallery.h"
#include "project/ui/GalleryPainter.h"
#include "views/database/DatabasePageSettings.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QHBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QSlider;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class QVBoxLayout;

namespace Quarvex {

class AutoStretchImage;
class BackgroundWorkDialog;
class DataDescriptor;
class DatasetActionPrompts;
class DatasetActions;
class DatasetLicenseFilter;
struct DatasetMenuState;
class LabelOverlay;
class LayerSelector;
class Project;
class ProgressDialog;
class ProjectSortFilter;
class RecordEdits;
class TagFilterDropDown;
class TagSelector;
class ThumbnailLoader;

/// The database page: the project's datasets as a grid of tiles (optionally in sections by the
/// project's grouping levels), a bar of sort, grouping and filter controls above it, a preview
/// of the selected dataset beside it, the thumbnail size below it and a count of the datasets
/// shown. Filtering and sorting are installed in the shared sort filter; the gallery follows
/// its list. Files dropped on the page are imported; the gallery's context menu carries the
/// dataset actions. The settings (sort, filters, tile size) are its configuration. GUI thread.
class DatabaseView : public QWidget, public SignalReceiver, public Configurable
{
    Q_OBJECT

public:
    using Gallery = GroupingGalleryWidget<DataDescriptor>;

    /// The three references must outlive the page.
    DatabaseView(Project &project, ProjectSortFilter &sortFilter, ThumbnailLoader &loader,
                 QWidget *parent = nullptr);
    ~DatabaseView() override;

    /// What opening a dataset means: by default the project loads it behind a progress
    /// dialog; a host (the main window, the plug-in) may replace it before the user acts.
    std::function<void(DataDescriptor &)> openDataSet;
    /// Starts the host application on a dataset (by default the platform's launcher with the
    /// label maps written back).
    std::function<void(const Project &, const DataDescriptor &)> openInHostApplication;

    /// The tile edge in pixels: 100 + 5 x the slider value (100 to 600).
    int thumbnailSize() const;
    Gallery *gallery() const { return m_gallery; }
    DefaultGalleryPainter &galleryPainter() { return m_painter; }
    DataDescriptor *previewDescriptor() const { return m_previewDescriptor; }
    /// The progress window of a name or comments the server is being sent (shown once the
    /// request takes a moment); null when none is sent.
    ProgressDialog *editProgress() const;

    void updateFilter();
    void updateSort();
    void updateGrouping(int groupIndex);
    void updateNumberDataSets();
    void updatePreviewPanel();
    void refreshPanelData();
    void setupGalleryContextMenu();
    void refreshContextMenuActions();
    /// The dataset actions of the context menu; each runs its flow in DatasetActions.
    /// Deletes the writable datasets of the selection after asking.
    void maybeDeleteDescriptors();
    /// Copies the selected datasets stored outside the project into it after asking.
    void makeDescriptorsOwning();
    // Export flows, on the first selected dataset (the data list on all).
    void exportData();
    void exportLabelMap(bool allLayers);
    void exportMesh();
    void exportGeometricAnnotations();
    void createDataList();

    void configuration(Properties *properties) const override;
    void configure(const Properties *properties) override;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupUI();
    /// Sort, group and filter controls above the gallery.
    void buildSortFilterBar(QVBoxLayout *main);
    /// Minimum widths of the bar's fields, smaller on a narrow screen.
    void fitSortFilterBar(QHBoxLayout *bar);
    void buildGalleryAndPreview(QVBoxLayout *main);
    /// The thumbnail size and label-map switch below the gallery.
    void buildThumbnailBar(QVBoxLayout *outer);
    void setupControls();
    void setupFilters();
    void setupSignals();
    /// Ctrl+wheel zoom, hover boxes and the context menu over the gallery's tiles.
    void setupGalleryEvents();
    /// The page follows the project's records, layers and tags.
    void connectProjectSignals();
    /// The gallery, the selection and the thumbnails follow one another.
    void connectGallerySignals();
    /// The controls of the bar and the bottom row follow m_settings, and the page its changes.
    void bindSettings();
    void applyThumbnailSize();
    void thumbnailLoaded(const QString &path, const QString &id);
    void repaintDescriptor(const DataDescriptor *descriptor);
    void rebuildTagSortEntries();
    void previewItemChanged(QTableWidgetItem *item);
    enum class PreviewField { Name, Comments };
    /// Gives the previewed dataset the text typed into its name or comments cell. A server's
    /// request runs on a worker behind a window with Cancel; a cancelled edit, or a refused
    /// name, goes back in its cell.
    void sendPreviewEdit(PreviewField field, const QString &text);
    /// The cell shows the value of the dataset with `identifier` again, if it is previewed.
    void showPreviewedValue(const QString &identifier, PreviewField field);
    // The gallery's context menu, built by setupGalleryContextMenu() in the order of these.
    QAction *addGalleryEntry(const QString &text);
    /// An entry `text` with a sub-menu, which is returned.
    QMenu *addGallerySubMenu(const QString &text);
    void addGallerySeparator();
    /// An action that runs `function` on every dataset of the selection as it is when it runs.
    std::function<void()> forSelection(std::function<void(DataDescriptor &)> function) const;
    /// Annotate, lock release, share link, host application.
    void addOpenEntries(const DatasetMenuState &exists);
    /// One entry per tag type with its values.
    void addTagEntries();
    /// Licence and read-only flag of the selected datasets.
    void addRecordEntries(const DatasetMenuState &exists);
    void addExportEntries();
    /// Copying into the project, deletion, the data list and related data.
    void addDatasetEntries(const DatasetMenuState &exists);
    void openInHost();
    void showSameTags();
    std::vector<DataDescriptor *> selection() const;
    QTableWidgetItem *addPreviewRow(const QString &label, const QString &value);
    /// The preview panel empty, in its look, before it is filled.
    void resetPreviewPanel();
    /// The licence chooser of the previewed dataset, disabled with the reason when it may not
    /// be changed.
    void addPreviewLicenseRow(bool projectReadOnly, bool multiple);
    /// The editor of the previewed dataset's tag values below the table.
    void addPreviewTagSelector(DataDescriptor &descriptor, bool projectReadOnly, bool multiple);

    Project &m_project;
    ProjectSortFilter &m_sortFilter;
    ThumbnailLoader &m_loader;
    /// Sort, filters, label-map thumbnails, tile size: what configure() reads and
    /// configuration() writes.
    DatabasePageSettings m_settings;
    std::unique_ptr<DatasetActionPrompts> m_prompts;
    std::unique_ptr<DatasetActions> m_actions;
    DefaultGalleryPainter m_painter;
    Gallery *m_gallery = nullptr;
    LabelOverlay *m_overlay = nullptr;
    DataDescriptor *m_previewDescriptor = nullptr;
    AutoStretchImage *m_previewImage = nullptr;
    TagSelector *m_previewTagSelector = nullptr;
    QComboBox *m_previewLicense = nullptr;
    /// Emitted when the preview shows its dataset again: the bound controls follow.
    Signal<> m_previewShown;
    TagFilterDropDown *m_tagFilter = nullptr;
    DatasetLicenseFilter *m_licenseFilter = nullptr;
    LayerSelector *m_layerSelector = nullptr;
    QTableWidgetItem *m_previewName = nullptr;
    QTableWidgetItem *m_previewComments = nullptr;
    /// Edits of the records (names, comments, tags, read-only flags) sent to the server, in the
    /// order they were made; the newest name or comments' request and window.
    std::unique_ptr<RecordEdits> m_recordEdits;
    std::shared_ptr<Progress::Task> m_editing;
    std::unique_ptr<BackgroundWorkDialog> m_editFeedback;

    // The form.
    QComboBox *m_sort = nullptr;
    QToolButton *m_reverse = nullptr;
    QLabel *m_groupLabel = nullptr;
    QComboBox *m_group = nullptr;
    QLineEdit *m_textFilter = nullptr;
    QComboBox *m_annotationFilter = nullptr;
    QComboBox *m_commentFilter = nullptr;
    QLabel *m_count = nullptr;
    QSplitter *m_splitter = nullptr;
    QWidget *m_previewPanel = nullptr;
    QLabel *m_previewEmpty = nullptr;
    QScrollArea *m_previewScroll = nullptr;
    QVBoxLayout *m_previewScrollLayout = nullptr;
    QTableWidget *m_previewTable = nullptr;
    QCheckBox *m_showLabels = nullptr;
    QSlider *m_thumbnailSlider = nullptr;
};

}  // namespace Quarvex
