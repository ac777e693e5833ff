#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/pointer/PointerRecord.h"
#include "tools/pointer/PointerRules.h"
#include "tools/pointer/PointerStatistics.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Quarvex {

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
/// of views and lays them out and, while active, names the label under the pointer. Its other
/// modes are halves it owns: the record (PointerRecord: frames marked as annotated even when
/// empty, the dataset's comment and tags) and the statistics (PointerStatistics: per-label
/// statistics of the active layers, at once for small images, else on workers whose newest
/// results win). GUI thread only.
class PointerLogic : public ToolLogic, public SignalReceiver
{
public:
    /// The kinds of views, in the order of the page's buttons.
    enum ViewKind { Views2D = 0, SliceViews = 1, Views3D = 2 };
    using Table = PointerStatistics::Table;
    using TableState = PointerStatistics::TableState;
    static constexpr Table LabelMapTable = PointerStatistics::LabelMapTable;
    static constexpr Table BoxTable = PointerStatistics::BoxTable;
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
    /// Frame marks, comment and tags of the dataset's record.
    PointerRecord &recordEditing() { return m_record; }
    /// The statistics tables and their choices.
    PointerStatistics &statistics() { return m_statistics; }
    const PointerStatistics &statistics() const { return m_statistics; }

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

    /// Computes the statistics of the shown frame (PointerStatistics::startStatsThreads()).
    void startStatsThreads();
    /// Stops the running statistics computations; their results are dropped.
    void stopStatsThreads();
    /// Puts a computation's results into a table (PointerStatistics::deliver()).
    void deliver(int kind, const std::unordered_map<int, Statistics> &statistics);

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
    /// The settings that decide the image information changed.
    Signal<> signalImageInformationChanged;
    /// The label under the pointer, or none (the popup goes).
    Signal<const std::optional<HoverLabel> &> signalHover;

private:
    PointerSettings m_settings;
    std::array<bool, 3> m_accepted{{false, false, false}};
    PointerRecord m_record;
    PointerStatistics m_statistics;
    /// Receives the signals of the active layers while the tool is active.
    std::unique_ptr<SignalReceiver> m_layerReceiver;
    /// Receives the image's frame changes while a dataset is set.
    std::unique_ptr<SignalReceiver> m_imageReceiver;
};

}  // namespace Quarvex
