#pragma once

#include "common/LabelStatisticsRunner.h"
#include "tools/framework/AnnotationAction.h"

#include <Quarvex/Core/Signal.h>

#include <QGroupBox>
#include <QObject>

#include <memory>
#include <unordered_map>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace Quarvex {

class FrameSelector;
class InteractiveObject;
class SharedImageSet;
class TagSelector;
namespace Seg {
class LambdaManipulator;
}

/// The "Pointer" tool, first in the tool panel. It changes no label map; its page chooses which
/// kinds of views are shown and their layout, marks frames as annotated even when empty, edits
/// the dataset's comment and tags, shows per-label statistics of the active layers and, when
/// the settings allow, the patient, study and series information of the image. While active,
/// resting the pointer on a labelled voxel shows the label's name and colour.
///
/// Statistics of images of at most 1,000,000 values are computed at once; larger ones on
/// worker threads that read copies of the shown frames, and only the newest request's results
/// are shown. Deactivating the tool stops and joins them. GUI thread only.
class DefaultAction : public QObject, public AnnotationAction, public SignalReceiver
{
public:
    /// One statistics table ("Segmentations" or "Bounding Boxes") with its unit and channel
    /// choices.
    class StatisticsWidget : public QGroupBox
    {
    public:
        explicit StatisticsWidget(const QString &title, QWidget *parent = nullptr);
        void clear();

        QTableWidget *table = nullptr;
        QComboBox *unitCombo = nullptr;
        QComboBox *channelCombo = nullptr;
        QWidget *channelRow = nullptr;
        QWidget *unitRow = nullptr;
    };

    using StatisticsMap = std::unordered_map<int, Statistics>;

    DefaultAction();
    ~DefaultAction() override;

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    bool isProjectCompatible() const override { return true; }
    bool isProjectCompatible(const Flags<ProjectType> &, bool) const override { return true; }
    bool areActiveLayersCompatible() const override { return true; }
    bool isDataSetCompatible(const DataSet &) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return QStringLiteral("Pointer"); }
    QString description() const override { return QStringLiteral("Visualize the current image"); }
    QString docPath() const override { return QStringLiteral("annotation.html#pointer"); }
    bool isReadOnly() const override { return true; }
    QWidget *ui(QWidget *parent) override;
    void activate() override;
    void deactivate() override;

    /// Rebuilds the "Image Information" box from the image set.
    void updateImageInfo(const SharedImageSet &imageSet);

    /// Rebuilds the statistics boxes for the project's active layers (with a dataset only).
    void setupStatisticsWidgets();
    /// Computes the statistics of the shown frame, at once or in the background.
    void startStatsThreads();
    /// Stops and joins every running computation; their results are dropped.
    void stopStatsThreads();
    void fillTableWithStats(const StatisticsMap &statistics, bool labelMap);
    StatisticsWidget *segmentationStatsWidget() const;
    StatisticsWidget *boundingBoxStatisticsWidget() const;
    const std::vector<StatisticsWidget *> &statisticsWidgets() const { return m_statisticsWidgets; }
    QLabel *scalingWarning() const { return m_scalingWarning; }
    QLabel *statisticsHint() const { return m_statisticsHint; }
    /// Whether a background computation is still running.
    bool isComputing() const { return m_runner && m_runner->isRunning(); }

    /// The label popup shown while hovering a label, or null.
    QWidget *labelPopup() const { return m_labelPopup.get(); }
    /// What the hover manipulator does with a pointer position (world, mm).
    void hover(bool primaryHeld, bool otherHeld, const Eigen::Vector3d &world);

    FrameSelector *frameSelector() const { return m_frameSelector; }
    TagSelector *tagSelector() const { return m_tagSelector; }
    QWidget *page() const { return m_page; }

private:
    struct Form;

    void markRange(bool annotated);
    void refreshHint();
    void refreshChoices(StatisticsWidget &box);
    void rowClicked(int row);
    void applyView(int kind, bool checked);
    void refreshRecord(const DataDescriptor *record);
    int focusFrame() const;

    std::unique_ptr<Form> m_form;
    QWidget *m_page = nullptr;
    QLabel *m_scalingWarning = nullptr;
    QLabel *m_statisticsHint = nullptr;
    std::vector<StatisticsWidget *> m_statisticsWidgets;
    std::unique_ptr<Utils::LabelStatisticsRunner> m_runner;
    std::unique_ptr<InteractiveObject> m_hoverObject;
    std::unique_ptr<QWidget> m_labelPopup;
    TagSelector *m_tagSelector = nullptr;
    FrameSelector *m_frameSelector = nullptr;
    /// Receives the signals of the active layers while the tool is active.
    std::unique_ptr<SignalReceiver> m_layerReceiver;
    /// Receives the image's frame changes while a dataset is set.
    std::unique_ptr<SignalReceiver> m_imageReceiver;
};

}  // namespace Quarvex
