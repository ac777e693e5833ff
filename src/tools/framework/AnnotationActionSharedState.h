#pragma once

#include "project/Project.h"
#include "views/annotation/ToolDisplayState.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Seg/LabelPainter.h>

#include <QColor>
#include <QString>

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class AnnotationUndoTarget;

/// What the tools of one panel share and what outlives a tool switch: brush, per-label
/// settings of the active label-map layer, display settings of geometric annotations, the link
/// to the undo tool and a few callbacks between tools and the annotation view. Owned by the
/// panel, stored as its "actionsSharedState" sub-tree. What the annotation page shows of it goes
/// through the page's ToolDisplayState. GUI thread only.
class AnnotationActionSharedState : public Configurable, public ToolDisplayState
{
public:
    /// Link to the panel's undo tool; every call does nothing without one.
    struct Undo
    {
        AnnotationUndoTarget *undoAction = nullptr;

        /// Editing tools call this after a change, with its name and the frames it touched.
        void recordUndoLevel(const std::string &name, std::vector<std::size_t> frames) const;
        /// The same on the label-map layer with that index, for tools that write into layers
        /// other than the active one.
        void recordUndoLevel(const std::string &name, std::vector<std::size_t> frames,
                             std::size_t layerIndex) const;
        void previous() const;
        void next() const;
    };

    /// The brush of the brush-like tools. Every field is a setting that controls bind to; any
    /// change of a field announces the group (`changed`), so writers only set fields.
    struct BrushSettings
    {
        BrushSettings();
        BrushSettings(const BrushSettings &) = delete;
        BrushSettings &operator=(const BrushSettings &) = delete;

        /// mm; 0 until the first image gives the brush its starting size.
        Parameter<float> radius{"radius", 0.0f, nullptr};
        /// 0 to 1.
        Parameter<float> adaptiveness{"adaptiveness", 0.5f, nullptr};
        Parameter<bool> linkViews{"linkViews", true, nullptr};
        Parameter<bool> only2D{"only2D", false, nullptr};
        Parameter<bool> sampleOnPath{"sampleOnPath", true, nullptr};
        Parameter<bool> filter{"filter", true, nullptr};
        /// 0 to 100.
        Parameter<int> imageFilterLevel{"imageFilterLevel", 0, nullptr};
        /// True when the 2D-only mode changed or the settings were configured as a whole.
        Signal<bool> changed;

        /// Reads every field present in `p`, then announces the group once with true.
        void configure(const Properties &p);

    private:
        bool m_configuring = false;
    };

    struct LabelMapSettings
    {
        std::vector<Project::PixelwiseLayer *> layers;
        /// Selected labels as positions in the label list of `layer`.
        std::vector<uint64_t> active;
        std::vector<bool> locked;   ///< one per label of `layer`
        std::vector<bool> visible;  ///< one per label of `layer`
        bool globalVisibility2D = true;
        bool globalVisibility3D = true;
        float globalOpacity2D = 1.0f;
        float globalOpacity3D = 1.0f;
        Signal<> changed;
        /// Asks the project to make a label-map layer active (none for an empty optional).
        std::function<void(std::optional<std::size_t>)> setActiveLayer;
        const Project::PixelwiseLayer *layer = nullptr;
        std::optional<std::size_t> layerIndex;

        /// 256 flags by label value: true for the values of locked labels of `layer`.
        std::array<bool, 256> lockedLabels() const;
        /// The label to paint: the entry of `layer` at the first active position, or null; the
        /// first entry (position 0) is `blankOverride` when one is given.
        const Project::PixelwiseLabelType *
        activeLabel(const Project::PixelwiseLabelType *blankOverride = nullptr) const;

        /// What a label list offers by key (its selector options).
        struct KeyOptions
        {
            bool showLock = false;
            bool allowSelection = false;
            bool hideBackground = false;
            bool multiSelection = false;
        };
        /// The number keys of a label list, by native scan code so that the number row works
        /// with any keyboard layout: 1 to 9 pick positions 1 to 9, 0 and the key left of 1 the
        /// background; without modifier they select (toggle with multiple selection), with
        /// Shift they toggle the lock. Announces the group. False when the key is not one of
        /// them (or repeats, or no layer is active): it is left to others.
        bool labelKey(const KeyOptions &options, quint32 scanCode, Qt::KeyboardModifiers modifiers,
                      bool autoRepeat);
    };

    using LineSettings = LineMeasurementSettings;

    AnnotationActionSharedState() = default;
    AnnotationActionSharedState(const AnnotationActionSharedState &) = delete;
    AnnotationActionSharedState &operator=(const AnnotationActionSharedState &) = delete;

    /// Reads the persisted keys; a missing key leaves its member unchanged. Stored per-label
    /// lists of the wrong length are ignored, active positions beyond the active layer's labels
    /// are dropped. Emits the brush's `changed` (true) and the label-map group's `changed`.
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;

    /// Takes the project's active label-map layer: per-label lists reset (background hidden),
    /// kept active positions checked against the new label count, default selection when none
    /// is left. Emits the label-map group's `changed`.
    void synchronizeLayer(const Project &project);

    // What the annotation page shows of this state.
    const PointSettings &landmarkDisplay() const override { return landmarks; }
    const LineMeasurementSettings &lineDisplay() const override { return lines; }
    LabelDisplay labelDisplay() const override;
    Signal<> &labelDisplayChanged() override { return labelMap.changed; }
    void showRelatedLabelMap(bool visible) override { relatedLabelMapVisible.emitSignal(visible); }
    void setGeometricAnnotationsShower(std::function<void(bool)> show) override
    {
        setGeometricAnnotationsVisible = std::move(show);
    }
    std::optional<std::pair<bool, QColor>> frameMark(int frame) const override;

    Undo undo;
    /// The painter of the brush-like tools; the panel binds it to the loaded dataset's image and
    /// active label map, or to nothing.
    Seg::LabelPainter painter;
    /// Optional override of the frame marks of the annotation view's frame scroll bar.
    std::function<std::pair<bool, QColor>(int)> frameMarker;
    QColor filledFrameColor{0, 200, 0, 100};
    QColor typedFrameColor{0, 200, 0, 50};
    QColor contourFrameColor{200, 200, 0, 100};
    QColor emptyAnnotatedFrameColor{200, 0, 0, 100};
    BrushSettings brush;
    LabelMapSettings labelMap;
    PointSettings landmarks;
    LineSettings lines;
    std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> pendingMeasurements;
    Signal<> measurementsPending;
    QString preferredAlgorithmType;
    Signal<bool> relatedLabelMapVisible;
    /// Shows or hides the annotation view's own geometric annotations (while a tool previews
    /// others in their place); set by the annotation view.
    std::function<void(bool)> setGeometricAnnotationsVisible;
};

}  // namespace Quarvex
