#pragma once

#include "project/ThumbnailLoader.h"

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Framework/AlgorithmController.h>

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QSlider;

namespace Quarvex {

class AnnotationPanel;
class DataDescriptor;
class DataSet;
class DisplayWidgetMulti;
class GlIsolineRenderer;
class Project;
class SegmentationPanelAlgorithm;
class SegmentProjectDataAlgorithm;
class SharedImageSet;

namespace Vindra {
class SaveFailureBoxes;
}

/// The segmentation panel: the application's tool panel working on host data. For a plain
/// algorithm it builds an in-memory project with one label-map layer around the host's image
/// and label map; for the project variant it works on the project's current dataset and saves
/// it back. It routes the host display's input to the tools, draws the label map's outlines,
/// offers an opacity control (O toggles, H hides the outlines) and, when closed, decides what
/// becomes of a label map it made. GUI thread.
class SegmentationPanelController final : public QWidget,
                                          public AlgorithmController,
                                          public SignalReceiver
{
    Q_OBJECT

public:
    explicit SegmentationPanelController(SegmentationPanelAlgorithm *algorithm);
    ~SegmentationPanelController() override;

    void init() override;
    void onSelectedDataChanged(const DataList &selected) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    AnnotationPanel *toolPanel() const { return m_toolPanel.get(); }
    GlIsolineRenderer *isolineRenderer() const { return m_isolines.get(); }
    /// The in-memory project of the plain mode; null in project mode.
    Project *dummyProject() const { return m_dummyProject.get(); }

Q_SIGNALS:
    /// After every change of the label map's content.
    void labelContentChanged();

public Q_SLOTS:
    /// Project mode: adds the host image to the project as a new dataset (a copy).
    void onAddImage(SharedImageSet *image);
    /// Project mode: shows the dataset of that name instead of the current one.
    void onLoadImage(QString name);

private:
    using ProjectDeleter = std::function<void(Project *)>;

    bool initPlain();
    bool initProject();
    void initCommon();
    void showInViews(const std::vector<SharedImageSet *> &data, const SharedImageSet &image);
    void onOpacityChanged(int value);
    static void showLabelsAsTheProjectNamesThem(SharedImageSet &labelMap, const Project &project);
    void onDataSetUnloading(DataSet &dataSet);
    void followLabelContent(DataSet &dataSet);
    void saveDataSet(DataSet &dataSet);
    DisplayWidgetMulti *display() const;
    void removeFromViews(const std::vector<SharedImageSet *> &data);
    /// Decides the fate of the label map of the plain mode; returns it when it is to be deleted.
    std::unique_ptr<SharedImageSet> teardownPlain();

    SegmentationPanelAlgorithm *m_algorithm;
    SegmentProjectDataAlgorithm *m_projectAlgorithm = nullptr;
    ThumbnailLoader m_thumbnails{256, false};
    std::unique_ptr<Project, ProjectDeleter> m_dummyProject;
    DataDescriptor *m_descriptor = nullptr;
    DataSet *m_dataSet = nullptr;
    std::unique_ptr<AnnotationPanel> m_toolPanel;
    std::unique_ptr<GlIsolineRenderer> m_isolines;
    std::unique_ptr<Vindra::SaveFailureBoxes> m_failureBoxes;
    QLabel *m_opacityLabel = nullptr;
    QSlider *m_opacitySlider = nullptr;
    QObject *m_filtered = nullptr;
    bool m_imageDeleted = false;
    bool m_inSelectionChange = false;
    std::shared_ptr<SignalConnection> m_contentConnection;
    std::shared_ptr<SignalConnection> m_focusConnection;
};

}  // namespace Quarvex
