#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TransferFunction.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/RasterPainter.h>

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>

namespace Quarvex::GUI {

namespace {

QPointF toView(const GL::DrawPass &pass, const GL::DrawItem &item, const Eigen::Vector3d &v)
{
    if (item.space == GL::Space::Screen)
        return {v.x(), v.y()};
    const Eigen::Vector3d p = pass.state.project(v);
    return {p.x(), p.y()};
}

/// Everything a CPU-cast volume image depends on: the frame (held weakly, so that a cached image
/// never keeps a closed dataset's pixels alive) with its pixel state and geometry, the value
/// mapping, the render mode and quality, and the camera and view size.
struct VolumeKey
{
    std::weak_ptr<const SharedImage> image;
    const SharedImage *frame = nullptr;
    uint64_t version = 0;
    Eigen::Matrix4d pose;
    ImageDescriptor descriptor;
    int renderMode = 0;
    double lo = 0, hi = 0, shift = 0, scale = 1;
    bool lowQuality = false;
    std::shared_ptr<const TransferFunction> transferFunction;
    Eigen::Matrix4d view;
    double mmPerPixel = 0, depthRange = 0;
    Eigen::Vector2i size = Eigen::Vector2i::Zero();
    int maxSize = 0;
    double alpha = 1.0;
    // The labels drawn with it: their frame (held weakly) and pixel state, colours and opacity.
    std::weak_ptr<const SharedImage> labelImage;
    const SharedImage *labelFrame = nullptr;
    uint64_t labelVersion = 0;
    Eigen::Matrix4d labelPose = Eigen::Matrix4d::Identity();
    std::vector<uint32_t> labelColors;
    double labelOpacity = 0.0;

    VolumeKey(const GL::VolumeItem &item, const GL::ViewState &state, int max)
        : image(item.image)
        , frame(item.image.get())
        , version(item.image->memVersion())
        , pose(item.image->matrix())
        , descriptor(item.image->descriptor())
        , renderMode(item.renderMode)
        , lo(item.lo)
        , hi(item.hi)
        , shift(item.shift)
        , scale(item.scale)
        , lowQuality(item.lowQuality)
        , transferFunction(item.transferFunction)
        , view(state.viewMatrix())
        , mmPerPixel(state.mmPerPixel())
        , depthRange(state.depthRange())
        , size(state.viewportSize())
        , maxSize(max)
        , alpha(item.alpha)
    {
        if (item.labels && item.labels->image) {
            labelImage = item.labels->image;
            labelFrame = item.labels->image.get();
            labelVersion = labelFrame->memVersion();
            labelPose = labelFrame->matrix();
            labelColors = item.labels->colors;
            labelOpacity = item.labels->opacity;
        }
    }

    bool matches(const VolumeKey &o) const
    {
        // A frame freed and another made at its address differ by version (versions are unique
        // in the process); the expiry check only keeps stale entries from being looked at.
        if (frame != o.frame || version != o.version || image.expired())
            return false;
        const bool sameTf = transferFunction == o.transferFunction
                            || (transferFunction && o.transferFunction
                                && *transferFunction == *o.transferFunction);
        return sameTf && pose == o.pose && descriptor.width == o.descriptor.width
               && descriptor.height == o.descriptor.height
               && descriptor.slices == o.descriptor.slices
               && descriptor.spacing == o.descriptor.spacing && renderMode == o.renderMode
               && lo == o.lo && hi == o.hi && shift == o.shift && scale == o.scale
               && lowQuality == o.lowQuality && view == o.view && mmPerPixel == o.mmPerPixel
               && depthRange == o.depthRange && size == o.size && maxSize == o.maxSize
               && alpha == o.alpha && labelFrame == o.labelFrame && labelVersion == o.labelVersion
               && (!labelFrame || (!labelImage.expired() && labelPose == o.labelPose))
               && labelColors == o.labelColors && labelOpacity == o.labelOpacity;
    }
};

/// The last few volume images cast, most recent first: one per 3D view that is repainted for
/// something other than its volume (the cursor, an overlay, the slice views beside it).
class VolumeImageCache
{
public:
    QImage image(const GL::VolumeItem &item, const GL::ViewState &state, int maxSize)
    {
        VolumeKey key(item, state, maxSize);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->first.matches(key)) {
                    m_entries.splice(m_entries.begin(), m_entries, it);
                    return m_entries.front().second;
                }
            }
        }
        QImage img = CpuVolumeRenderer::render(item, state, maxSize);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.remove_if([](const auto &e) { return e.first.image.expired(); });
        m_entries.emplace_front(std::move(key), img);
        while (m_entries.size() > kEntries)
            m_entries.pop_back();
        return img;
    }

private:
    static constexpr size_t kEntries = 4;
    std::mutex m_mutex;
    std::list<std::pair<VolumeKey, QImage>> m_entries;
};

VolumeImageCache &volumeCache()
{
    static VolumeImageCache cache;
    return cache;
}

/// Texts with their halo, painted once and kept: views repaint the same labels frame after frame,
/// and a halo takes nine glyph runs. Beyond the budget the least recently drawn go first, but
/// never one drawn in the last few paints (a frame paints each view once): views crowded with
/// more labels than the budget holds would otherwise paint every label afresh on every frame.
class TextSpriteCache
{
public:
    /// Margin of a sprite around its text's rectangle (halo and glyph overhang), in pixels.
    static constexpr int kMargin = 2;

    /// Starts a paint (one view's pass).
    void beginPaint()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_paint;
    }

    /// The sprite of `text`; `fontKey` is the font's key (QFont::key()), asked once per font.
    QImage sprite(const QString &text, const QFont &font, const QString &fontKey,
                  const QColor &color, qreal ratio)
    {
        const QString key = fontKey + QChar(0x1f) + QString::number(color.rgba(), 16) + QChar(0x1f)
                            + QString::number(ratio) + QChar(0x1f) + text;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            m_entries.splice(m_entries.begin(), m_entries, *found);
            m_entries.front().paint = m_paint;
            return m_entries.front().image;
        }
        QImage image = paint(text, font, color, ratio);
        ++m_painted;
        m_bytes += std::size_t(image.sizeInBytes());
        m_entries.push_front({key, image, m_paint});
        m_index.insert(key, m_entries.begin());
        while (m_bytes > kBudget && m_entries.size() > 1
               && m_entries.back().paint + kKeptPaints <= m_paint) {
            m_bytes -= std::size_t(m_entries.back().image.sizeInBytes());
            m_index.remove(m_entries.back().key);
            m_entries.pop_back();
        }
        return image;
    }

    uint64_t painted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_painted;
    }

private:
    static constexpr std::size_t kBudget = std::size_t(16) << 20;
    /// Paints whose sprites stay whatever the budget says.
    static constexpr uint64_t kKeptPaints = 8;

    struct Entry
    {
        QString key;
        QImage image;
        uint64_t paint;  ///< the paint that drew it last
    };

    static QImage paint(const QString &text, const QFont &font, const QColor &color, qreal ratio)
    {
        const QFontMetricsF fm(font);
        const QSizeF size(fm.horizontalAdvance(text) + 2 * kMargin, fm.height() + 2 * kMargin);
        QImage image(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        const QPointF at(kMargin, kMargin + fm.ascent());
        // A dark halo all round keeps texts legible on bright images.
        painter.setPen(QColor(0, 0, 0, 160));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0)
                    painter.drawText(at + QPointF(dx, dy), text);
        painter.setPen(color);
        painter.drawText(at, text);
        return image;
    }

    std::mutex m_mutex;
    std::list<Entry> m_entries;
    QHash<QString, std::list<Entry>::iterator> m_index;
    std::size_t m_bytes = 0;
    uint64_t m_paint = 0;
    uint64_t m_painted = 0;
};

TextSpriteCache &textSprites()
{
    static TextSpriteCache cache;
    return cache;
}

/// Text widths by font and text, kept across paints: measuring a text shapes it, and a crowded
/// view measures thousands of labels on every repaint. Forgotten all at once when full.
class TextWidthCache
{
public:
    qreal width(const QString &fontKey, const QFontMetricsF &metrics, const QString &text)
    {
        const QString key = fontKey + QChar(0x1f) + text;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_widths.constFind(key);
        if (found != m_widths.constEnd())
            return *found;
        if (m_widths.size() >= kEntries)
            m_widths.clear();
        return *m_widths.insert(key, metrics.horizontalAdvance(text));
    }

private:
    static constexpr int kEntries = 1 << 17;
    std::mutex m_mutex;
    QHash<QString, qreal> m_widths;
};

TextWidthCache &textWidths()
{
    static TextWidthCache cache;
    return cache;
}

/// The label font of one size and what it is asked for, made once per pass: a crowded view
/// asks for thousands of labels of a few sizes.
class TextFonts
{
public:
    explicit TextFonts(const QFont &base)
        : m_base(base)
    {
    }

    struct Font
    {
        QFont font;
        QString key;
        QFontMetricsF metrics;

        qreal width(const QString &text) const { return textWidths().width(key, metrics, text); }
    };

    const Font &of(const GL::DrawItem &item)
    {
        const int size = std::max(6, item.fontSize + 3);
        for (const auto &[pixels, font] : m_fonts)
            if (pixels == size)
                return *font;
        QFont font = m_base;
        font.setPixelSize(size);
        m_fonts.emplace_back(size,
                             std::make_unique<Font>(Font{font, font.key(), QFontMetricsF(font)}));
        return *m_fonts.back().second;
    }

private:
    QFont m_base;
    std::vector<std::pair<int, std::unique_ptr<Font>>> m_fonts;
};

/// How far a label anchored in the world keeps clear of its anchor on the sides it is aligned
/// to, in pixels: the radius of a point of the default size, so that a label beside a point or
/// a line's end does not touch it.
constexpr double kLabelClearance = 5.0;

/// The rectangle of a text drawn at its anchor with its alignment (a world label kept clear of
/// its anchor).
QRectF anchoredTextRect(const GL::DrawPass &pass, const GL::DrawItem &item, TextFonts &fonts)
{
    const TextFonts::Font &font = fonts.of(item);
    QPointF a = toView(pass, item, item.vertices[0]);
    if (item.space == GL::Space::World)
        a += QPointF(-kLabelClearance * item.alignH, kLabelClearance * item.alignV);
    const double w = font.width(QString::fromStdString(item.text)), h = font.metrics.height();
    const double x = item.alignH < 0 ? a.x() : (item.alignH > 0 ? a.x() - w : a.x() - w / 2);
    const double y = item.alignV > 0 ? a.y() : (item.alignV < 0 ? a.y() - h : a.y() - h / 2);
    return {x, y, w, h};
}

/// How many lines a label may move away from its anchor to find a free place.
constexpr int kMaxLabelShift = 6;
/// Beyond this many world labels in one view they are drawn at their anchors, unplaced: the
/// search is quadratic and such a crowd cannot be untangled anyway.
constexpr std::size_t kMaxPlacedLabels = 200;

std::vector<QRectF> placeTexts(const GL::DrawPass &pass, TextFonts &fonts)
{
    std::vector<QRectF> rects(pass.items.size());
    std::vector<QRectF> taken;
    std::size_t worldLabels = 0;
    for (std::size_t i = 0; i < pass.items.size(); ++i) {
        const GL::DrawItem &item = pass.items[i];
        if (item.kind != GL::PrimitiveKind::Text || item.vertices.empty())
            continue;
        rects[i] = anchoredTextRect(pass, item, fonts);
        if (item.space == GL::Space::Screen)
            taken.push_back(rects[i]);
        else
            ++worldLabels;
    }
    if (worldLabels > kMaxPlacedLabels)
        return rects;
    const QRectF view(QPointF(0, 0), QSizeF(pass.viewport.size()));
    const auto isFree = [&taken, &view](const QRectF &r) {
        return r.top() >= view.top() && r.bottom() <= view.bottom()
               && std::none_of(taken.begin(), taken.end(),
                               [&r](const QRectF &t) { return t.intersects(r); });
    };
    for (std::size_t i = 0; i < pass.items.size(); ++i) {
        const GL::DrawItem &item = pass.items[i];
        if (item.kind != GL::PrimitiveKind::Text || item.vertices.empty()
            || item.space != GL::Space::World)
            continue;
        // The label of something in the view stays in it: near the right edge it moves left
        // (it runs above its anchor, so it does not cover it).
        if (view.contains(toView(pass, item, item.vertices[0]))) {
            QRectF &r = rects[i];
            r.moveLeft(
                std::clamp(r.left(), view.left(), std::max(view.left(), view.right() - r.width())));
        }
        // Up first: labels sit above what they name, and moving down would cover it; a place
        // outside the view is no place.
        for (int step = 0; step <= 2 * kMaxLabelShift; ++step) {
            const int lines = (step + 1) / 2 * (step % 2 ? -1 : 1);
            const QRectF candidate = rects[i].translated(0, lines * rects[i].height());
            if (isFree(candidate)) {
                rects[i] = candidate;
                break;
            }
        }
        taken.push_back(rects[i]);
    }
    return rects;
}

}  // namespace

uint64_t RasterPainter::textSpritesPainted()
{
    return textSprites().painted();
}

std::vector<QRectF> RasterPainter::textRects(const GL::DrawPass &pass, const QFont &font)
{
    TextFonts fonts(font);
    return placeTexts(pass, fonts);
}

QImage RasterPainter::paint(const GL::DrawLog &log, const QSize &size, const QColor &background)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(background);
    QPainter painter(&out);
    paint(painter, log);
    return out;
}

void RasterPainter::paint(QPainter &painter, const GL::DrawLog &log)
{
    for (const auto &pass : log.passes())
        paintPass(painter, pass);
}

void RasterPainter::paintPass(QPainter &painter, const GL::DrawPass &pass, bool skipContent)
{
    painter.save();
    painter.setClipRect(pass.viewport);
    painter.translate(pass.viewport.topLeft());
    if (!skipContent)
        painter.fillRect(QRect(QPoint(0, 0), pass.viewport.size()), pass.background);
    TextFonts fonts(painter.font());
    const std::vector<QRectF> texts = placeTexts(pass, fonts);
    textSprites().beginPaint();
    const QTransform toDevice = painter.transform();
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Sprites are copied on whole device pixels, without the view's transform: a run of texts
    // shares one switch to device pixels.
    bool inDevicePixels = false;
    // Texts last, over every line and point of the view: a name is never crossed by what
    // another annotation draws.
    for (std::size_t step = 0; step < 2 * pass.items.size(); ++step) {
        const bool textTurn = step >= pass.items.size();
        const std::size_t index = step % pass.items.size();
        const GL::DrawItem &item = pass.items[index];
        if ((item.kind == GL::PrimitiveKind::Text) != textTurn)
            continue;
        if (inDevicePixels && item.kind != GL::PrimitiveKind::Text) {
            painter.restore();
            inDevicePixels = false;
        }
        switch (item.kind) {
        case GL::PrimitiveKind::Image:
            if (!skipContent && item.vertices.size() >= 2)
                painter.drawImage(QRectF(toView(pass, item, item.vertices[0]),
                                         toView(pass, item, item.vertices[1])),
                                  item.image);
            break;
        case GL::PrimitiveKind::LabelMap:
            if (!skipContent && item.labels && item.vertices.size() >= 2)
                painter.drawImage(QRectF(toView(pass, item, item.vertices[0]),
                                         toView(pass, item, item.vertices[1])),
                                  item.labels->toImage());
            break;
        case GL::PrimitiveKind::Volume:
            if (!skipContent && item.volume) {
                const QImage img
                    = item.volume->image
                          ? volumeCache().image(*item.volume, pass.state, kMaxVolumeSize)
                          : QImage();
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pass.viewport.size())), img);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            }
            break;
        case GL::PrimitiveKind::Points: {
            painter.setPen(Qt::NoPen);
            for (size_t i = 0; i < item.vertices.size(); ++i) {
                painter.setBrush(item.color(i));
                const QPointF c = toView(pass, item, item.vertices[i]);
                painter.drawEllipse(c, item.size / 2.0, item.size / 2.0);
            }
            painter.setBrush(Qt::NoBrush);
            break;
        }
        case GL::PrimitiveKind::Lines:
        case GL::PrimitiveKind::LineStrip:
        case GL::PrimitiveKind::LineLoop: {
            painter.setRenderHint(QPainter::Antialiasing, true);
            QPen pen(item.color(), item.size);
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            const auto &v = item.vertices;
            if (item.kind == GL::PrimitiveKind::Lines) {
                for (size_t i = 0; i + 1 < v.size(); i += 2)
                    painter.drawLine(toView(pass, item, v[i]), toView(pass, item, v[i + 1]));
            } else {
                QPolygonF poly;
                for (const auto &p : v)
                    poly << toView(pass, item, p);
                if (item.kind == GL::PrimitiveKind::LineLoop)
                    painter.drawPolygon(poly);
                else
                    painter.drawPolyline(poly);
            }
            painter.setRenderHint(QPainter::Antialiasing, false);
            break;
        }
        case GL::PrimitiveKind::Triangles: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(item.color());
            for (size_t i = 0; i + 2 < item.vertices.size(); i += 3) {
                const QPointF tri[3] = {toView(pass, item, item.vertices[i]),
                                        toView(pass, item, item.vertices[i + 1]),
                                        toView(pass, item, item.vertices[i + 2])};
                painter.drawPolygon(tri, 3);
            }
            painter.setBrush(Qt::NoBrush);
            break;
        }
        case GL::PrimitiveKind::Text: {
            if (item.vertices.empty())
                break;
            const QPointF margin(TextSpriteCache::kMargin, TextSpriteCache::kMargin);
            const QPointF at = toDevice.map(texts[index].topLeft() - margin);
            const TextFonts::Font &font = fonts.of(item);
            const QImage sprite = textSprites().sprite(QString::fromStdString(item.text), font.font,
                                                       font.key, item.color(), ratio);
            // On whole pixels, so the sprite is copied as it is.
            if (!inDevicePixels) {
                painter.save();
                painter.resetTransform();
                inDevicePixels = true;
            }
            painter.drawImage(QPointF(std::round(at.x()), std::round(at.y())), sprite);
            break;
        }
        }
    }
    if (inDevicePixels)
        painter.restore();
    painter.restore();
}

}  // namespace Quarvex::GUI
