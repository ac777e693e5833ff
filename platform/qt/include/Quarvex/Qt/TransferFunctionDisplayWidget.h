#pragma once

#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Quarvex {

class DisplayOptionsBase;
class SharedImage;

/// The histogram of an image with the window/level ramp of its display options over it. Dragging
/// moves the level (sideways) and widens or narrows the window (up and down); the wheel zooms the
/// value axis around the cursor and a double click resets the zoom. The histogram is counted on
/// a worker thread (newest image wins) and `histogramReady` follows on the GUI thread.
class TransferFunctionDisplayWidget : public QWidget, public SignalReceiver
{
    Q_OBJECT
public:
    /// `options` may be null (nothing to edit); it must outlive the widget or be replaced.
    explicit TransferFunctionDisplayWidget(DisplayOptionsBase *options, QWidget *parent = nullptr);
    ~TransferFunctionDisplayWidget() override;

    /// A compact widget is one bar high and draws no value labels.
    void setCompactMode(bool compact);
    bool compactMode() const { return m_compact; }

    /// The window and level edited here; null shows only the histogram.
    void setTransferFunction(DisplayOptionsBase *options);
    DisplayOptionsBase *transferFunction() const { return m_options; }

    /// The frame whose histogram is drawn; null clears it.
    void setImage(std::shared_ptr<SharedImage> image);
    /// Shows the whole value range of the image, and the window when it reaches beyond.
    void resetZoom();

    /// The value range shown, in original image values.
    std::pair<double, double> visibleRange() const { return {m_viewMin, m_viewMax}; }
    /// Counts of the histogram shown (empty until counted) and the value range they cover.
    const std::vector<int64_t> &histogram() const { return m_histogram; }
    std::pair<double, double> histogramRange() const { return {m_histMin, m_histMax}; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    /// The histogram of the current image was counted.
    void histogramReady();
    /// The user changed window or level here.
    void windowLevelEdited(double window, double level);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Result
    {
        uint64_t generation = 0;
        std::vector<int64_t> counts;
        double min = 0.0;
        double max = 0.0;
    };
    void workerLoop();
    void takeResult(uint64_t generation);
    double valueAt(double x) const;
    double xOf(double value) const;
    std::optional<std::pair<double, double>> windowLevel() const;

    DisplayOptionsBase *m_options = nullptr;
    bool m_compact = false;
    double m_viewMin = 0.0;
    double m_viewMax = 1.0;
    bool m_zoomed = false;
    std::vector<int64_t> m_histogram;
    double m_histMin = 0.0;
    double m_histMax = 0.0;
    QPoint m_dragStart;
    std::optional<std::pair<double, double>> m_dragStartWindowLevel;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    uint64_t m_generation = 0;
    std::shared_ptr<SharedImage> m_pending;
    bool m_hasPending = false;
    std::optional<Result> m_result;
    std::thread m_worker;
};

}  // namespace Quarvex
