#pragma once

#include "tools/labelmap/BrushLogic.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Parameter.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class SignalConnection;

namespace Seg {
class WatershedTool;
}

/// The settings of the interactive segmentation, kept in its block of the panel's settings.
class InteractiveSegmentationSettings : public Configurable
{
public:
    /// A run starts on its own 200 ms after the seeds or the data changed.
    Parameter<bool> autoRun{"autoRun", true, this};
    /// The image is smoothed before its gradient.
    Parameter<bool> smoothing{"smoothing", false, this};
};

/// The "Interactive Segmentation" tool without its page: seeds painted with the brush (labels
/// of the layer, and "Background" seeds of value 253 painted in the background's place) grow
/// over the image within the region of interest on a worker; the result is previewed and
/// written on accept into the frame it was computed for. A frame change, a change of the region
/// or an edit outside a stroke drops the result and aborts a running job; background seeds leave
/// the label map when the user turns to another frame or leaves the tool. GUI thread only.
class InteractiveSegmentationLogic : public BrushLogic
{
public:
    static const ToolIdentity &identity();
    /// Value of the "Background" seeds.
    static constexpr uint8_t kBackground = 253;

    /// What the page's run controls show.
    struct RunState
    {
        enum class Look { Plain, Running, Completed, Warning };
        QString format = QStringLiteral("%p%");
        int value = 0;
        int maximum = 1;
        Look look = Look::Plain;
        /// A job runs ("Run Segmentation" shows checked).
        bool running = false;
        /// A result waits to be accepted ("Accept Result" enabled).
        bool acceptable = false;
    };

    explicit InteractiveSegmentationLogic(const ToolContext &context);
    ~InteractiveSegmentationLogic() override;

    InteractiveSegmentationSettings &settings() { return m_settings; }
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void init() override;
    void activate() override;
    void deactivate() override;

    /// "Run Segmentation": starts a job when idle, stops the running one otherwise.
    void runClicked();
    /// "Accept Result": writes the result into its frame, marks the frame and records
    /// "Interactive Segmentation".
    void acceptSegmentation();
    /// Passes opacity and locks to the watershed tool.
    void updateLabelSettings();
    /// The watershed's notifications, on the GUI thread.
    void started();
    void setProgress(int value, int max);
    void stopped(int reason);

    const RunState &runState() const { return m_run; }
    /// A computed result may still be accepted (asked about when the tool is left).
    bool resultPending() const { return m_pending; }
    Seg::WatershedTool *watershed() const { return m_tool.get(); }
    QTimer &autoRunTimer() { return m_timer; }
    /// The "Background" pseudo-label painted in the background's place.
    const Project::PixelwiseLabelType &backgroundLabel() const { return *m_backgroundLabel; }

    /// Asked when the tool is left with a result pending; true accepts it. Without an answer the
    /// result is discarded.
    void setAcceptQuestion(std::function<bool()> ask) { m_askAccept = std::move(ask); }

    /// Whether import and export may run now (the tool is active and no job runs).
    bool idle() const;
    /// A mask of the active label in the focus frame of the current label map (1 where the
    /// label is), as a label map ready to be written; null (logged) without one.
    std::unique_ptr<SharedImageSet> selectedLabelMask() const;
    /// Applies a label map read for the dataset: background seeds when the active label is
    /// "Background", else the active label wherever the file is set, never over locked labels.
    /// An InvalidInput error with the message for the user when the seeds were refused or the
    /// label map does not fit the current one (8-bit, as many voxels).
    Utils::Expected<void, Error> applyImported(const SharedImageSet &loaded, const QString &path);

    /// The run controls changed.
    Signal<> signalRunStateChanged;

protected:
    void strokeStarted() override;
    void strokeFinished() override;

private:
    void labelMapEdited();
    void frameChanged();
    void regionChanged();
    void applyRegion();
    void restart();
    void trigger();
    void setRunState(const RunState &state);
    void clearSeeds();

    InteractiveSegmentationSettings m_settings;
    std::unique_ptr<Project::PixelwiseLabelType> m_backgroundLabel;
    int m_seedFrame = 0;
    bool m_changed = false;
    bool m_pending = false;
    QTimer m_timer;
    /// Context of the watershed's queued notifications; gone with the logic.
    std::unique_ptr<QObject> m_receiver;
    std::unique_ptr<Seg::WatershedTool> m_tool;
    std::vector<std::shared_ptr<SignalConnection>> m_activation;
    RunState m_run;
    std::function<bool()> m_askAccept;
};

}  // namespace Quarvex
