#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/pointer/PointerLogic.h"

#include <QGroupBox>

#include <memory>
#include <unordered_map>
#include <vector>

class QComboBox;
class QLabel;
class QTableWidget;
class QVBoxLayout;

namespace Quarvex {

class FrameSelector;
class SharedImageSet;
class TagSelector;

/// The "Pointer" tool's action: its page (view buttons and layout, frame marks, comment, tags,
/// statistics tables, image information) and the label popup, over PointerLogic, which holds
/// the settings and does the work.
class DefaultAction : public ToolAction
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

    QWidget *ui(QWidget *parent) override;
    PointerLogic &pointerLogic() { return m_logic; }

    /// Rebuilds the "Image Information" box.
    void updateImageInfo(const SharedImageSet &imageSet);
    /// Rebuilds the statistics boxes for the project's active layers (with a dataset only).
    void setupStatisticsWidgets();
    void startStatsThreads() { m_logic.startStatsThreads(); }
    void stopStatsThreads() { m_logic.stopStatsThreads(); }
    /// Fills the label-map box (true) or the bounding-box box (false) with the statistics.
    void fillTableWithStats(const StatisticsMap &statistics, bool labelMap);
    QWidget *page() const { return m_page; }

private:
    struct Form;

    /// Which views show, and their layout.
    void buildViewGroup(QVBoxLayout *layout);
    /// Whether frames count as annotated, for one frame or a range.
    void buildAnnotatedGroup(QVBoxLayout *layout);
    /// Comment, tags, label statistics and image information.
    void buildInfoGroups(QVBoxLayout *layout);
    /// What the controls do and what they follow.
    void wire();

    void showDataSet();
    void showRecord();
    void showStatistics();
    /// Shows the logic's rows of a table.
    void showTable(bool labelMap);
    /// The label-map box and the bounding-box box; null when the project has no such layer.
    StatisticsWidget *segmentationStatsWidget() const;
    StatisticsWidget *boundingBoxStatisticsWidget() const;
    void showHover(const std::optional<PointerLogic::HoverLabel> &label);

    PointerLogic m_logic;
    std::unique_ptr<Form> m_form;
    QWidget *m_page = nullptr;
    QLabel *m_scalingWarning = nullptr;
    QLabel *m_statisticsHint = nullptr;
    std::vector<StatisticsWidget *> m_statisticsWidgets;
    std::unique_ptr<QWidget> m_labelPopup;
    TagSelector *m_tagSelector = nullptr;
    FrameSelector *m_frameSelector = nullptr;
};

}  // namespace Quarvex
