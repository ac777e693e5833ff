/*
 * Draws an image's histogram with the window/level ramp over it and lets the mouse edit the
 * window, the level and the zoom. setImage hands the image to a worker thread, which counts the
 * values and queues takeResult on the GUI thread; that moves the counts into the members
 * paintEvent reads. m_mutex guards the pending image, the generation, the result and the stop
 * flag. The histogram, zoom and drag members are used without it and so belong to the GUI thread.
 * Painting and mouse handling share one axis, m_viewMin to m_viewMax.
 */
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/TransferFunctionDisplayWidget.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

constexpr int kBins = 128;
constexpr int kCompactHeight = 34;
constexpr int kFullHeight = 110;

bool finite(double v)
{
    return std::isfinite(v);
}

}  // namespace

TransferFunctionDisplayWidget::TransferFunctionDisplayWidget(DisplayOptionsBase *options,
                                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName("TransferFunctionDisplayWidget");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(false);
    setToolTip(tr("Drag sideways to move the level, up and down to change the window; the "
                  "wheel zooms, a double click shows the whole range"));
    // Started in the constructor body, when the mutex and the condition variable the loop uses
    // already exist.
    m_worker = std::thread([this] { workerLoop(); });
    setTransferFunction(options);
}

TransferFunctionDisplayWidget::~TransferFunctionDisplayWidget()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so the worker cannot miss the wake-up between testing the flag and
        // going to sleep.
        m_stop = true;
        m_pending.reset();
    }
    m_wake.notify_all();
    // The worker looks at the stop flag before and after a count but not during it, so this may
    // wait for a running count to end.
    m_worker.join();
}

void TransferFunctionDisplayWidget::setCompactMode(bool compact)
{
    m_compact = compact;
    setFixedHeight(compact ? kCompactHeight : kFullHeight);
    updateGeometry();
    update();
}

QSize TransferFunctionDisplayWidget::sizeHint() const
{
    return QSize(200, m_compact ? kCompactHeight : kFullHeight);
}

QSize TransferFunctionDisplayWidget::minimumSizeHint() const
{
    return QSize(60, m_compact ? kCompactHeight : kFullHeight);
}

void TransferFunctionDisplayWidget::setTransferFunction(DisplayOptionsBase *options)
{
    // The old options must stop triggering repaints here. With null options both casts below fail
    // and no new connection is made.
    SignalReceiver::disconnectAll();
    m_options = options;
    if (auto *o2 = dynamic_cast<DisplayOptions2d *>(options))
        o2->signalChanged.connect(this, [this](DisplayOptions2d &) { update(); });
    else if (auto *o3 = dynamic_cast<DisplayOptions3d *>(options))
        o3->signalChanged.connect(this, [this](DisplayOptions3d &) { update(); });
    update();
}

void TransferFunctionDisplayWidget::setImage(std::shared_ptr<SharedImage> image)
{
    const bool any = image != nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Raised for a null image too, which makes a count still running outdated. If image 5 is
        // being counted when image 6 arrives, the result for 5 is dropped. An image still waiting
        // is simply replaced.
        ++m_generation;
        m_pending = std::move(image);
        m_hasPending = any;
        m_result.reset();
    }
    if (any) {
        m_wake.notify_all();
        return;
    }
    // Without an image there will be no result to replace the old histogram, so it is cleared
    // here. With a new image the old histogram stays visible until the counts arrive.
    m_histogram.clear();
    m_histMin = m_histMax = 0.0;
    update();
}

void TransferFunctionDisplayWidget::workerLoop()
{
    Threading::setCurrentThreadName("Histogram");
    // Counting a large volume must not hold up the window being drawn.
    Threading::lowerCurrentThreadPriority();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_hasPending; });
        if (m_stop)
            return;
        std::shared_ptr<SharedImage> image = std::move(m_pending);
        m_hasPending = false;
        const uint64_t generation = m_generation;
        // Counting runs unlocked, so setImage does not block the GUI thread meanwhile.
        lock.unlock();

        Result result;
        result.generation = generation;
        {
            // A private set around the frame: the counting never touches the caller's set.
            SharedImageSet set(image);
            HistogramDataComponent histogram(&set);
            const auto [lo, hi] = histogram.minmaxOriginal(0);
            result.min = lo;
            result.max = hi;
            // Without a finite value range the counts stay empty, and paintEvent then draws no
            // histogram.
            if (finite(lo) && finite(hi))
                result.counts = histogram.histogram(0, kBins);
        }
        // Drops the worker's reference while the mutex is free. If it is the last one, the image
        // is destroyed here and not under the lock at the end of the round.
        image.reset();

        lock.lock();
        if (m_stop)
            return;
        if (generation == m_generation) {
            m_result = std::move(result);
            // The queued call runs on the widget's thread, and Qt discards it if the widget is
            // destroyed first.
            QMetaObject::invokeMethod(
                this, [this, generation] { takeResult(generation); }, Qt::QueuedConnection);
        }
    }
}

void TransferFunctionDisplayWidget::takeResult(uint64_t generation)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // setImage may have run between the queueing and this call, so the result can be gone or
        // belong to a newer image.
        if (!m_result || m_result->generation != generation || generation != m_generation)
            return;
        m_histogram = std::move(m_result->counts);
        m_histMin = m_result->min;
        m_histMax = m_result->max;
        m_result.reset();
    }
    // A zoom chosen with the wheel survives a new image; otherwise the view is fitted to the new
    // range.
    if (!m_zoomed)
        resetZoom();
    update();
    Q_EMIT histogramReady();
}

std::optional<std::pair<double, double>> TransferFunctionDisplayWidget::windowLevel() const
{
    if (!m_options)
        return std::nullopt;
    // Without a window of their own the views show the image's value range.
    if (!(m_options->windowValue() > 0.0) && finite(m_histMin) && finite(m_histMax)
        && m_histMax > m_histMin)
        return std::make_pair(m_histMax - m_histMin, (m_histMin + m_histMax) / 2.0);
    return std::make_pair(m_options->windowValue(), m_options->levelValue());
}

void TransferFunctionDisplayWidget::resetZoom()
{
    double lo = m_histMin, hi = m_histMax;
    if (!finite(lo) || !finite(hi) || hi <= lo) {
        lo = 0.0;
        hi = 1.0;
    }
    // Widens the view until both window edges fit: values 0 to 100 with window 200 and level 50
    // give a view from -50 to 150.
    if (const auto wl = windowLevel(); wl && wl->first > 0.0) {
        lo = std::min(lo, wl->second - wl->first / 2.0);
        hi = std::max(hi, wl->second + wl->first / 2.0);
    }
    m_viewMin = lo;
    // The view must keep a positive width because xOf divides by it.
    m_viewMax = hi > lo ? hi : lo + 1.0;
    m_zoomed = false;
    update();
}

double TransferFunctionDisplayWidget::valueAt(double x) const
{
    // The last pixel maps to m_viewMax: at width 201 and a view of 0 to 1000, x = 50 is value 250.
    // The lower bound of 1 avoids dividing by zero in a very narrow widget.
    const double w = std::max(1, width() - 1);
    return m_viewMin + (m_viewMax - m_viewMin) * x / w;
}

double TransferFunctionDisplayWidget::xOf(double value) const
{
    const double w = std::max(1, width() - 1);
    return (value - m_viewMin) / (m_viewMax - m_viewMin) * w;
}

void TransferFunctionDisplayWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Half a pixel inwards puts the one-pixel frame on pixel centres, so antialiasing does not
    // blur it.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillRect(rect(), palette().color(QPalette::Base));

    // Histogram on a logarithmic scale, so that the tissue range stays visible next to the
    // background peak.
    if (!m_histogram.empty() && m_histMax > m_histMin) {
        double peak = 0.0;
        for (int64_t c : m_histogram)
            peak = std::max(peak, std::log1p(double(c)));
        // If all bins are empty the peak is zero, and the heights below would divide by it.
        if (peak > 0.0) {
            QPainterPath path;
            const double binWidth = (m_histMax - m_histMin) / double(m_histogram.size());
            path.moveTo(xOf(m_histMin), area.bottom());
            for (std::size_t i = 0; i < m_histogram.size(); ++i) {
                // With a peak of 1000000, a bin of 1000 gets about half the height (6.9 / 13.8)
                // instead of a thousandth.
                const double h = std::log1p(double(m_histogram[i])) / peak * (area.height() - 2);
                const double x0 = xOf(m_histMin + binWidth * double(i));
                const double x1 = xOf(m_histMin + binWidth * double(i + 1));
                path.lineTo(x0, area.bottom() - h);
                path.lineTo(x1, area.bottom() - h);
            }
            path.lineTo(xOf(m_histMax), area.bottom());
            path.closeSubpath();
            QColor fill = palette().color(QPalette::Text);
            fill.setAlpha(90);
            p.fillPath(path, fill);
        }
    }

    // The window as a ramp from black to white, with its two edges.
    if (const auto wl = windowLevel(); wl && finite(wl->first) && finite(wl->second)) {
        // Window 400 at level 40 has its edges at -160 and 240.
        const double x0 = xOf(wl->second - wl->first / 2.0);
        const double x1 = xOf(wl->second + wl->first / 2.0);
        QColor ramp(224, 176, 64);  // amber: readable over dark and light themes
        QPen pen(ramp, 1.5);
        p.setPen(pen);
        p.drawLine(QPointF(area.left(), area.bottom()), QPointF(x0, area.bottom()));
        p.drawLine(QPointF(x0, area.bottom()), QPointF(x1, area.top()));
        p.drawLine(QPointF(x1, area.top()), QPointF(area.right(), area.top()));
        ramp.setAlpha(45);
        p.fillRect(QRectF(QPointF(std::max(x0, area.left()), area.top()),
                          QPointF(std::min(x1, area.right()), area.bottom())),
                   ramp);
        if (!m_compact) {
            p.setPen(palette().color(QPalette::Text));
            p.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignLeft,
                       tr("W %1  L %2").arg(wl->first, 0, 'g', 5).arg(wl->second, 0, 'g', 5));
        }
    }
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
}

void TransferFunctionDisplayWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_options) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragStart = event->pos();
    // Moves are computed from this starting pair and not from the previous move, so rounding does
    // not add up during a drag.
    m_dragStartWindowLevel = windowLevel();
    event->accept();
}

void TransferFunctionDisplayWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragStartWindowLevel || !m_options || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double perPixel = (m_viewMax - m_viewMin) / std::max(1, width() - 1);
    const QPoint d = event->pos() - m_dragStart;
    const double level = m_dragStartWindowLevel->second + d.x() * perPixel;
    // Upward movement has a negative y and widens the window: at 5 units per pixel, 4 pixels up
    // add 20. The lower bound of one pixel's worth keeps the window above zero, which windowLevel
    // would take as no window set.
    const double window = std::max(perPixel, m_dragStartWindowLevel->first - d.y() * perPixel);
    m_options->setWindowLevel(window, level);
    update();
    Q_EMIT windowLevelEdited(window, level);
    event->accept();
}

void TransferFunctionDisplayWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragStartWindowLevel.reset();
    QWidget::mouseReleaseEvent(event);
}

void TransferFunctionDisplayWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    resetZoom();
    event->accept();
}

void TransferFunctionDisplayWidget::wheelEvent(QWheelEvent *event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0) {
        QWidget::wheelEvent(event);
        return;
    }
    // The value under the cursor keeps its place. In a view of 0 to 1000 with the cursor at 250,
    // one step in gives 50 to 850, where 250 is still a quarter of the way along.
    const double centre = valueAt(event->position().x());
    const double factor = std::pow(0.8, steps);
    m_viewMin = centre - (centre - m_viewMin) * factor;
    m_viewMax = centre + (m_viewMax - centre) * factor;
    m_zoomed = true;
    update();
    event->accept();
}

}  // namespace Quarvex
