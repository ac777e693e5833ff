#pragma once

#include "views/annotation/WindowingPresets.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <QTimer>
#include <QWidget>

#include <Eigen/Core>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QSlider;
class QSplitter;
class QToolButton;

namespace Quarvex {

class AnnotationRenderers;
class AnnotationToolPanel;
class DisplayOptionsBase;
class DataControllerHandler;
class DataDescriptor;
class DataSetOpener;
class DisplayOptionsWidgetOverwrite;
class DataSet;
namespace UI {
class SettingBinding;
}
namespace DisplayDecisions {
struct OpacityInput;
struct OpacityState;
}  // namespace DisplayDecisions
class LayerSelector;
class DatasetStrip;
class NotchedScrollBar;
class WindowToSelection;
class Project;
class ProjectSortFilter;
class SharedImageSet;
class ThumbnailLoader;
class TransferFunctionDisplayWidget;
class WindowingPresetStore;

namespace GUI {
class QtDisplayWidget;
class RadiologyDisplay;
}  // namespace GUI

/// The annotation page: the loaded dataset in the 2D, slice and 3D views with its label map,
/// the frame scroll bar, the display options and the tool panel beside the views. It follows
/// the project's loaded dataset, routes input to its own view keys first and then to the tool
/// panel, and keeps window-level presets per modality. GUI thread only.
class AnnotationView : public QWidget, public SignalReceiver, public Configurable
{
    Q_OBJECT
public:
    /// Builds the tool panel for the page's display.
    using PanelFactory = std::function<std::unique_ptr<AnnotationToolPanel>(
        DisplayWidgetMultiAdapter display, QWidget *parent)>;

    /// The project and the sort filter must outlive the page. The strip of datasets under the
    /// views exists unless in single-image mode (or without a sort filter). The tool panel
    /// beside the views comes from `panel` (the shell hands the tool framework's); without a
    /// factory the page has none. The strip's thumbnails come from `thumbnailLoader` (the
    /// host's, not owned, it must outlive the page; null: the strip's own).
    AnnotationView(Project &project, ProjectSortFilter *sortFilter, const PanelFactory &panel,
                   bool singleImage, QWidget *parent = nullptr,
                   ThumbnailLoader *thumbnailLoader = nullptr);
    ~AnnotationView() override;

    void dataLoaded(DataSet &dataSet);
    void dataUnloaded(DataSet &dataSet);
    void updateDataVisualization();
    void refreshDisplayOptions();
    /// Copies the tools' shared label visibility and opacity into the controls.
    void refreshDisplayOptionsFromSharedState();
    void setGeometricAnnotationsVisible(bool visible);
    void resetViews(bool animate);
    /// The tool panel beside the views, or null. Leaving the page stops its running tool
    /// (AnnotationToolPanel::deactivateCurrentTool), coming back starts it again.
    AnnotationToolPanel *toolPanel() const { return m_panel.get(); }

    /// Shows the modality's and the dataset's presets in the image's 2D display options.
    void updateWindowingPresets();
    /// Stores a preset for the image's modality or, with `forAllOfModality` false, for the
    /// dataset; nothing without a dataset.
    void addWindowingPreset(const WindowingPreset &preset, bool forAllOfModality);

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;

    /// Page keys and the Alt-drag blending first, then the tool panel; true when consumed.
    bool inputEvent(QEvent *event);

    GUI::RadiologyDisplay &display() const { return *m_display; }
    GUI::QtDisplayWidget *displayWidget() const { return m_displayWidget; }
    /// Opens a dataset the user chose in the strip: its files are read on a worker while the
    /// page keeps showing the loaded one, then the switch (save, load) runs here. A later
    /// choice replaces one still being read. Server data is loaded at once.
    void openDataSet(DataDescriptor &descriptor);
    /// The page's dataset opener, which the host window also opens its datasets with (the
    /// dataset gallery, the command line), so that the latest choice of any of them wins; null
    /// without a strip.
    DataSetOpener *dataSetOpener() const { return m_opener.get(); }
    DataSet *dataSet() const { return m_dataSet; }

Q_SIGNALS:
    /// The Left or Right key stepped the strip (once per event-loop pass).
    void dataSetStepRequested(bool backwards);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    /// While the page is shown, the tool keys typed anywhere in its window reach the tools.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    /// The splitter and its side panel, empty: the tool panel is made inside it.
    void buildSplitter();
    void buildForm();
    /// Overlays, blending and our interaction handlers on every view.
    void setupViews();
    /// The reader of datasets chosen in the strip, and the strip's thumbnails.
    void setupStrip(ThumbnailLoader *thumbnailLoader);
    /// Label outlines and geometric annotations in every view.
    void setupRenderers();
    /// The page follows the project's layers, datasets and tags.
    void followProject();
    /// The display controls follow the label display the tools change.
    void followToolDisplay();
    /// The views with the frame bar and, when the page has a dataset list, the strip below.
    QWidget *buildDisplaySide();
    /// Shown over the views while a dataset chosen in the strip is read.
    void buildOpeningIndicator(QWidget *displaySide);
    /// The tool panel, the data controller and the display options.
    void buildSidePanel();
    void buildDisplayOptions();
    /// Visibility and opacity of the 2D and 3D annotations.
    void buildOpacityRows();
    void buildRelatedData();
    /// The frame bar, windowing choice, label switches, opacity and blending sliders bound to
    /// what they show.
    void bindDisplayControls();
    void connectControls();
    void applySettings(bool initial);
    void refreshFrameControls();
    /// The display options the windowing controls act on ("2D" or "3D"), or null.
    DisplayOptionsBase *windowingTarget() const;
    /// Draws the 3D view's first frame of a new dataset at interaction quality.
    void drawFirstVolumeFrameFast();
    /// Enables the related-data check boxes by what the related dataset holds.
    void refreshRelatedControls();
    /// The page's presets for the related image's modality, or its automatic window.
    void windowRelatedImage(SharedImageSet &related);
    /// The windowing widget on the focused frame of the loaded image.
    void showFocusedFrameHistogram();
    void stepDataSet();
    /// Shows over the views which dataset chosen in the strip is being read.
    void showOpening();
    /// Whether the event comes from the display area (then the filter has routed it).
    bool fromDisplay(QEvent *event) const;
    /// True for an event the filter routed already (it climbed up from the display).
    bool alreadyRouted(QEvent *event);
    /// A tool key (F1 to F12) for a control of this page's window goes to the tools first,
    /// whichever control has the keyboard focus: one that would take the key for itself (a
    /// list control opens its list at F4) or one outside the page must not swallow it. True
    /// when the tools took it.
    bool windowToolKey(QObject *receiver, QEvent *event);
    bool handleKey(QKeyEvent *event);
    /// Alt with digit `n` applies window preset `n`; Ctrl with it maximises the n-th view that
    /// shows the image, or restores the layout.
    void digitKey(int n, bool alt);
    /// Page and arrow keys step through the frames; true when `key` is one of them.
    bool steppingKey(int key);
    /// The single-key shortcuts (reset, centre, labels, window to selection); true when used.
    bool shortcutKey(int key);
    bool handleMouse(QMouseEvent *event);
    /// Parts of loading a dataset: frames with label data marked, the related image followed
    /// and loaded, the window and level target chosen for the image's dimension.
    void markAnnotatedFrames(DataSet &dataSet);
    void followRelatedImage(DataSet &dataSet);
    /// Loads the selected related dataset's image with `dataSet`, behind a progress window
    /// whose Cancel leaves it out. False when `dataSet` was closed meanwhile.
    bool loadRelatedImage(DataSet &dataSet);
    void showWindowLevelTarget(bool is3D);
    /// Hands the label opacity and visibility to the tools and the label map.
    void showLabelOpacity(const DisplayDecisions::OpacityInput &in,
                          const DisplayDecisions::OpacityState &s);
    /// Blends the related image over the loaded one by the blending slider's share.
    void showRelatedBlending();
    int pageStep() const;

    Project &m_project;
    ProjectSortFilter *m_sortFilter;
    bool m_singleImage;
    DataSet *m_dataSet = nullptr;
    // The renderers are drawn by the display's views: they go after the display.
    std::unique_ptr<AnnotationRenderers> m_renderers;
    std::unique_ptr<GUI::RadiologyDisplay> m_display;
    GUI::QtDisplayWidget *m_displayWidget = nullptr;
    NotchedScrollBar *m_frameScrollBar = nullptr;
    TransferFunctionDisplayWidget *m_transferFunctionWidget = nullptr;
    DatasetStrip *m_strip = nullptr;
    LayerSelector *m_layerSelector = nullptr;
    std::unique_ptr<AnnotationToolPanel> m_panel;
    std::unique_ptr<DataSetOpener> m_opener;
    QMetaObject::Connection m_refineConnection;  ///< full-quality 3D frame after the first
    std::unique_ptr<DataControllerHandler> m_dataControllerHandler;
    std::unique_ptr<DisplayOptionsWidgetOverwrite> m_displayOptionsWidgetOverwrite;
    /// Read from a server project when a dataset is shown, the new ones sent when it goes.
    std::unique_ptr<WindowingPresetStore> m_windowingPresets;
    /// The entry of the interpolation combo (0 nearest, 1 linear, 2 cubic), bound to the combo.
    Parameter<int> m_interpolationMode{"interpolationMode", 1, nullptr};
    QTimer m_frameStepTimer;
    QTimer m_openingDelay;  ///< a quick read shows no indicator
    bool m_frameStepBackwards = false;
    bool m_blendDragActive = false;
    const QEvent *m_routedEvent = nullptr;  ///< last event routed through the filter
    /// On the application while the page is shown: see windowToolKey.
    QObject *m_windowKeys = nullptr;
    int m_pressedButtons = 0;
    Eigen::Vector2d m_lastMousePos = Eigen::Vector2d::Zero();
    Eigen::Vector2d m_mouseDragDelta = Eigen::Vector2d::Zero();
    double m_relatedBlending = 0.5;
    /// A dataset is shown before the page has its final layout (a page shown for the first
    /// time lays out after the load): until the user first works in the page, the views fit
    /// the dataset again whenever they change size.
    bool m_fitOnResize = false;
    /// What the display controls show: a change the user makes there lands here first, and a
    /// change made here reaches the controls through m_controlsShown, never as the user's.
    struct ShownControls
    {
        int windowLevel = 0;  ///< entry of the 2D/3D windowing choice
        bool labels2D = true;
        int opacity2D = 0;
        bool labels3D = true;
        int opacity3D = 0;
    };
    ShownControls m_shown;
    Signal<> m_controlsShown;
    UI::SettingBinding *m_frameBinding = nullptr;  ///< the frame scroll bar and the focus
    bool m_geometricAnnotationsVisible = true;
    std::function<std::pair<bool, QColor>(int)> m_frameNotchFunction;
    // After the display: ends before the views it decorates.
    std::unique_ptr<WindowToSelection> m_windowToSelection;

    /// The form's controls, named as their object names.
    struct Form
    {
        QSplitter *splitter = nullptr;
        QWidget *focusContainer = nullptr;
        QLabel *focusLabel = nullptr;
        QWidget *sidePanel = nullptr;
        QWidget *dataControllerPlaceholder = nullptr;
        QGroupBox *displayOptionsBox = nullptr;
        QComboBox *windowLevel2D3D = nullptr;
        QToolButton *windowLevelReset = nullptr;
        QComboBox *interpolationMode = nullptr;
        QWidget *opacity = nullptr;
        QCheckBox *labelsVisible2D = nullptr;
        QWidget *slider2DWidget = nullptr;
        QSlider *labelOpacitySlider2D = nullptr;
        QLabel *labelOpacityValue2D = nullptr;
        QLabel *labelOpacityText2D = nullptr;
        QWidget *visibilityOpacity3DContainer = nullptr;
        QCheckBox *labelsVisible3D = nullptr;
        QWidget *slider3DWidget = nullptr;
        QSlider *labelOpacitySlider3D = nullptr;
        QLabel *labelOpacityValue3D = nullptr;
        QLabel *labelOpacityText3D = nullptr;
        QGroupBox *relatedDataGroupBox = nullptr;
        QSlider *blendingSlider = nullptr;
        QCheckBox *showRelatedLabelMapCheckBox = nullptr;
        QCheckBox *showRelated3DCheckBox = nullptr;
        /// Over the views while a dataset chosen in the strip is read (null without a strip).
        QFrame *openingIndicator = nullptr;
        QLabel *openingLabel = nullptr;
    };
    Form m_ui;
};

}  // namespace Quarvex
