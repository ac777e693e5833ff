#pragma once

#include "dataset/TagValue.h"
#include "tools/framework/FrameRange.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/pointer/PointerRules.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>
#include <QStringList>

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace Quarvex {

class DataDescriptor;

namespace Utils {
class LabelStatisticsRunner;
}

/// The "Pointer" tool's stored settings: which kinds of views are shown and their layout.
class PointerSettings : public Configurable
{
public:
    Parameter<bool> views2D{"Views2D", true, this};
    Parameter<bool> viewsSlice{"ViewsSlice", true, this};
    Parameter<bool> views3D{"Views3D", true, this};
    /// 0 "Standard", 1 "Stacked", 2 "Focused"; -1 for none.
    Parameter<int> viewsLayout{"ViewsLayout", 0, this};

    /// A stored layout outside the three selects none.
    void configure(const Properties *p) override;
};

/// The "Pointer" tool without its page. It changes no label map: it shows and hides the kinds
/// of views and lays them out, marks frames as annotated even when empty, edits the dataset's
/// comment and tags, computes per-label statistics of the active layers (at once for small
/// images, else on workers whose newest results win) and, while active, names the label under
/// the pointer. GUI thread only.
class PointerLogic : public ToolLogic, public SignalReceiver
{
public:
    /// The kinds of views, in the order of the page's buttons.
    enum ViewKind { Views2D = 0, SliceViews = 1, Views3D = 2 };
    /// The statistics tables: of the active label-map layer, of the boxes of the annotation
    /// layer.
    enum Table { LabelMapTable = 0, BoxTable = 1 };

    /// What a statistics table shows.
    struct TableState
    {
        enum class Shown { Hidden, Computing, Rows };
        Shown shown = Shown::Hidden;
        std::vector<Pointer::StatisticsRow> rows;
    };
    /// The label under the pointer.
    struct HoverLabel
    {
        QString name;
        Eigen::Vector4d color = Eigen::Vector4d::Zero();
    };

    static const ToolIdentity &identity();

    explicit PointerLogic(const ToolContext &context);
    ~PointerLogic() override;

    PointerSettings &settings() { return m_settings; }
    /// The frames "Mark range ..." covers, stored as "frameSelection".
    FrameRange &frames() { return m_frames; }
    /// The shown frame is considered annotated (the page's button); follows the record.
    Parameter<bool> frameAnnotated{"frameAnnotated", false, nullptr};
    /// "Apply only to frames that are not actually annotated" (not stored).
    Parameter<bool> onlyNotAnnotated{"onlyNotAnnotated", false, nullptr};
    /// The statistics' unit (0: the stored values, i: the image's i-th named mapping) and channel,
    /// per table (not stored); the first table's choices govern both computations.
    std::array<Parameter<int>, 2> unit{Parameter<int>{"unit", 0, nullptr},
                                       Parameter<int>{"unit", 0, nullptr}};
    std::array<Parameter<int>, 2> channel{Parameter<int>{"channel", 0, nullptr},
                                          Parameter<int>{"channel", 0, nullptr}};

    // ToolLogic
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;

    /// Shows or hides every view of a kind (animated) and remembers the choice.
    void setViewsShown(ViewKind kind, bool shown);
    /// Whether the views of a kind can show the dataset (their button is enabled only then).
    bool viewKindAccepted(ViewKind kind) const { return m_accepted[std::size_t(kind)]; }

    /// Considers the frames of frames() around the shown one annotated or not; with
    /// onlyNotAnnotated, frames that hold annotations keep their mark.
    void markRange(bool annotated);
    void setComment(const QString &comment);
    void setTag(int index, TagValue value);
    /// The dataset's record may be edited (frame marks, comment, tags).
    bool editable() const;
    /// Why tags cannot be edited, or empty.
    QString tagsToolTip() const;
    /// The record of the dataset, or null.
    DataDescriptor *record() const;

    /// The tables that exist for the project's active layers.
    bool hasTable(Table table) const;
    const TableState &table(Table table) const { return m_tables[std::size_t(table)]; }
    /// "Intensity" and the image's named mappings; the unit choice is offered with more than one.
    QStringList unitChoices() const;
    /// Channels of the shown image; the channel choice is offered with two or more.
    int channelCount() const;
    /// The image's matrix scales areas and volumes.
    bool scalingWarning() const;
    /// "Create annotations to display statistics." is shown: no table is.
    bool statisticsHint() const;
    /// "Volumes" or "Areas".
    QString sizeHeader() const;
    /// Computes the statistics of the shown frame with the choices, at once or in the
    /// background (while active).
    void startStatsThreads();
    /// Stops and joins the running computations; their results are dropped.
    void stopStatsThreads();
    bool isComputing() const;
    /// Centres the slice views on a statistics row's position (pixel coordinates).
    void centreOn(const Eigen::Vector3d &pixel);

    /// The "Image Information" rows, empty when the setting hides them or the image has none.
    std::vector<std::vector<Pointer::InfoRow>> imageInformation() const;

    /// The pointer over a view shows the label under it (hover); the input goes on to the views.
    bool input(const ToolInput &in) override;
    /// What the pointer does at a position (world, mm).
    void hover(bool primaryHeld, bool otherHeld, const Eigen::Vector3d &world);

    /// A dataset arrived or left: the page shows it.
    Signal<> signalDataSetChanged;
    /// The record's comment, tags or frame marks changed.
    Signal<> signalRecordChanged;
    /// The project's tag types changed.
    Signal<> signalTagsChanged;
    /// A table, the hint or the choices changed.
    Signal<> signalStatisticsChanged;
    /// The settings that decide the image information changed.
    Signal<> signalImageInformationChanged;
    /// The label under the pointer, or none (the popup goes).
    Signal<const std::optional<HoverLabel> &> signalHover;

    /// Puts a computation's results into a table (its rows follow the active layer's entries)
    /// and announces the change.
    void deliver(int kind, const std::unordered_map<int, Statistics> &statistics);

private:
    void followRecord();
    int focusFrame() const;

    PointerSettings m_settings;
    FrameRange m_frames{FrameRange::NextFrames | FrameRange::PreviousFrames
                        | FrameRange::ExplicitRange | FrameRange::AllFrames};
    std::array<bool, 3> m_accepted{{false, false, false}};
    std::array<TableState, 2> m_tables;
    bool m_following = false;
    std::unique_ptr<QObject> m_receiver;
    std::unique_ptr<Utils::LabelStatisticsRunner> m_runner;
    /// Receives the signals of the active layers while the tool is active.
    std::unique_ptr<SignalReceiver> m_layerReceiver;
    /// Receives the image's frame changes while a dataset is set.
    std::unique_ptr<SignalReceiver> m_imageReceiver;
};

}  // namespace Quarvex
