#include "ParallelRows.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TransferFunction.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/RasterPainter.h>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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

/// A label picture's key: the font (by its key), the colour, the pixel ratio and the text.
struct SpriteKey
{
    const QString *font = nullptr;  ///< interned: one address per font key
    QColor color;
    qreal ratio = 1.0;
    std::string text;

    bool operator==(const SpriteKey &o) const
    {
        return font == o.font && color.rgba64() == o.color.rgba64() && ratio == o.ratio
               && text == o.text;
    }
};

struct SpriteKeyHash
{
    std::size_t operator()(const SpriteKey &k) const
    {
        std::size_t h = std::hash<std::string>()(k.text);
        h ^= std::hash<const void *>()(k.font) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<quint64>()(quint64(k.color.rgba64())) + 0x9e3779b97f4a7c15ull + (h << 6)
             + (h >> 2);
        h ^= std::hash<qreal>()(k.ratio) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

/// One address per font key, kept for the process: the caches below key on it.
const QString *internFont(const QString &key)
{
    static std::mutex mutex;
    static std::list<QString> keys;
    std::lock_guard<std::mutex> lock(mutex);
    for (const QString &k : keys)
        if (k == key)
            return &k;
    keys.push_back(key);
    return &keys.back();
}

/// A label picture and, for each of its rows, the columns of its first and last visible pixel
/// (first above last for a row without any): copying it passes over the clear margins.
struct Sprite
{
    using Span = std::pair<uint16_t, uint16_t>;
    QImage image;
    std::shared_ptr<const std::vector<Span>> rows;
    // The picture's pixels as the copy reads them, kept beside it: thousands of labels are
    // prepared each frame, and their pictures' own records lie scattered through memory.
    const uchar *bits = nullptr;  ///< premultiplied ARGB; null in another format
    qsizetype stride = 0;
    QSize size;
    QPoint offset;  ///< of the picture kept within the whole label's, in device pixels

    explicit operator bool() const { return !image.isNull(); }
};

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

    /// The sprite of `key`, painted with `font` when it is not kept.
    Sprite sprite(const SpriteKey &key, const QFont &font)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            m_entries.splice(m_entries.begin(), m_entries, found->second);
            m_entries.front().paint = m_paint;
            return m_entries.front().sprite;
        }
        Sprite sprite = paint(QString::fromStdString(key.text), font, key.color, key.ratio);
        ++m_painted;
        m_bytes += bytesOf(sprite);
        m_entries.push_front({key, sprite, m_paint});
        m_index.emplace(key, m_entries.begin());
        while (m_bytes > kBudget && m_entries.size() > 1
               && m_entries.back().paint + kKeptPaints <= m_paint) {
            m_bytes -= bytesOf(m_entries.back().sprite);
            m_index.erase(m_entries.back().key);
            m_entries.pop_back();
        }
        return sprite;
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
        SpriteKey key;
        Sprite sprite;
        uint64_t paint;  ///< the paint that drew it last
    };

    static std::size_t bytesOf(const Sprite &sprite)
    {
        return std::size_t(sprite.image.sizeInBytes()) + sprite.rows->size() * sizeof(Sprite::Span);
    }

    static Sprite paint(const QString &text, const QFont &font, const QColor &color, qreal ratio)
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
        painter.end();
        return packed(std::move(image), ratio);
    }

    /// The sprite of a painted picture. At a pixel ratio of 1 it keeps only the rectangle
    /// round its visible pixels (the clear margin, and the rows below a text without
    /// descenders, go): crowded views copy thousands of them on every frame, and their size is
    /// what that costs.
    static Sprite packed(QImage image, qreal ratio)
    {
        // Columns are counted in 16 bits: a wider picture is drawn by QPainter.
        const bool copied = image.width() <= std::numeric_limits<uint16_t>::max();
        QPoint offset;
        if (copied && ratio == 1.0) {
            int top = image.height(), bottom = -1, left = image.width(), right = -1;
            for (int y = 0; y < image.height(); ++y) {
                const auto *line = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if (line[x] != 0u) {
                        top = std::min(top, y);
                        bottom = y;
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            }
            const QRect shown(QPoint(left, top), QPoint(right, bottom));
            if (!shown.isEmpty() && shown != image.rect()) {
                image = image.copy(shown);
                offset = shown.topLeft();
            }
        }
        auto rows = std::make_shared<std::vector<Sprite::Span>>();
        rows->reserve(copied ? std::size_t(image.height()) : 0);
        for (int y = 0; copied && y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
            int first = 0, last = image.width() - 1;
            while (first <= last && line[first] == 0u)
                ++first;
            while (last >= first && line[last] == 0u)
                --last;
            rows->emplace_back(first <= last ? Sprite::Span(uint16_t(first), uint16_t(last))
                                             : Sprite::Span(1, 0));
        }
        Sprite sprite;
        sprite.image = image;
        sprite.rows = std::move(rows);
        sprite.bits = copied ? image.constBits() : nullptr;
        sprite.stride = image.bytesPerLine();
        sprite.size = image.size();
        sprite.offset = offset;
        return sprite;
    }

    std::mutex m_mutex;
    std::list<Entry> m_entries;
    std::unordered_map<SpriteKey, std::list<Entry>::iterator, SpriteKeyHash> m_index;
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
    qreal width(const QString *font, const QFontMetricsF &metrics, const std::string &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto &widths = m_widths[font];
        const auto found = widths.find(text);
        if (found != widths.end())
            return found->second;
        if (m_count >= kEntries) {
            m_widths.clear();
            m_count = 0;
        }
        ++m_count;
        const qreal w = metrics.horizontalAdvance(QString::fromStdString(text));
        m_widths[font].emplace(text, w);
        return w;
    }

private:
    static constexpr std::size_t kEntries = std::size_t(1) << 17;
    std::mutex m_mutex;
    std::unordered_map<const QString *, std::unordered_map<std::string, qreal>> m_widths;
    std::size_t m_count = 0;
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
        const QString *key;
        QFontMetricsF metrics;
        qreal height;  ///< metrics.height(), asked for every label

        qreal width(const std::string &text) const
        {
            return textWidths().width(key, metrics, text);
        }
    };

    const Font &of(const GL::DrawItem &item)
    {
        const int size = std::max(6, item.fontSize + 3);
        for (const auto &[pixels, font] : m_fonts)
            if (pixels == size)
                return *font;
        QFont font = m_base;
        font.setPixelSize(size);
        const QFontMetricsF metrics(font);
        m_fonts.emplace_back(size, std::make_unique<Font>(Font{font, internFont(font.key()),
                                                               metrics, metrics.height()}));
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
QRectF anchoredTextRect(const GL::DrawPass &pass, const GL::DrawItem &item, TextFonts &fonts,
                        const qreal *knownWidth)
{
    const TextFonts::Font &font = fonts.of(item);
    QPointF a = toView(pass, item, item.vertices[0]);
    if (item.space == GL::Space::World)
        a += QPointF(-kLabelClearance * item.alignH, kLabelClearance * item.alignV);
    const double w = knownWidth ? *knownWidth : font.width(item.text), h = font.height;
    const double x = item.alignH < 0 ? a.x() : (item.alignH > 0 ? a.x() - w : a.x() - w / 2);
    const double y = item.alignV > 0 ? a.y() : (item.alignV < 0 ? a.y() - h : a.y() - h / 2);
    return {x, y, w, h};
}

/// The shape a pen of `width` pixels with flat caps (and the pen's bevelled joins) paints along
/// `points`, closed for a `loop` as QPainter closes a polygon.
QPainterPath strokeOf(const std::vector<QPointF> &points, bool loop, float width)
{
    QPainterPath path;
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (loop)
        path.lineTo(points.front());
    QPainterPathStroker stroker;
    stroker.setWidth(qreal(width));
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(QPen().joinStyle());
    stroker.setMiterLimit(QPen().miterLimit());
    return stroker.createStroke(path);
}

/// From this many items on, a pass is prepared on several threads.
constexpr std::size_t kPreparedOnThreads = 1024;

/// How many lines a label may move away from its anchor to find a free place.
constexpr int kMaxLabelShift = 6;
/// Beyond this many world labels in one view they are drawn at their anchors, unplaced: the
/// search is quadratic and such a crowd cannot be untangled anyway.
constexpr std::size_t kMaxPlacedLabels = 200;

/// `widths`, when given, holds the width of every text item (by item index), and `fonts` has
/// made the font of every one.
std::vector<QRectF> placeTexts(const GL::DrawPass &pass, TextFonts &fonts,
                               const std::vector<qreal> *widths = nullptr)
{
    std::vector<QRectF> rects(pass.items.size());
    const auto anchor = [&](int begin, int end) {
        for (auto i = std::size_t(begin); i < std::size_t(end); ++i) {
            const GL::DrawItem &item = pass.items[i];
            if (item.kind == GL::PrimitiveKind::Text && !item.vertices.empty())
                rects[i] = anchoredTextRect(pass, item, fonts, widths ? &(*widths)[i] : nullptr);
        }
    };
    // With every width known and every font made, finding the anchors only reads: thousands
    // of labels are anchored on several threads.
    if (widths && pass.items.size() >= kPreparedOnThreads)
        Detail::parallelRows(int(pass.items.size()), Detail::poolThreads(), anchor);
    else
        anchor(0, int(pass.items.size()));
    std::vector<QRectF> taken;
    std::size_t worldLabels = 0;
    for (std::size_t i = 0; i < pass.items.size(); ++i) {
        const GL::DrawItem &item = pass.items[i];
        if (item.kind != GL::PrimitiveKind::Text || item.vertices.empty())
            continue;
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

/// What a view's last pass drew of each text item: the label, its look, its width and its
/// picture. A view repainted (zoomed, panned, its cursor moved) mostly draws the same texts in
/// the same order, which then need no look-up in the caches at all: with thousands of labels
/// those look-ups, scattered through memory, cost more than the rest of the preparation.
struct TextMemo
{
    std::string text;
    const QString *font = nullptr;
    QRgba64 color{};
    qreal ratio = 0.0;
    qreal width = 0.0;
    Sprite sprite;

    bool matches(const std::string &t, const QString *f, QRgba64 c, qreal r) const
    {
        return font == f && color == c && ratio == r && text == t;
    }
};

/// A pass ready to paint: the order of its items (texts last, over every line and point of the
/// view: a name is never crossed by what another annotation draws), the vertices of every other
/// item in view pixels, and the picture of every text with the device pixel it goes to.
struct PreparedPass
{
    const GL::DrawPass *pass = nullptr;
    bool skipContent = false;
    std::vector<std::size_t> order;
    std::vector<std::vector<QPointF>> points;  ///< per item
    /// Per item: the text, look, width and picture of a text item. Kept for the view's next
    /// pass once this one is painted.
    std::vector<TextMemo> memo;
    std::vector<QPointF> spriteAt;  ///< per text item, whole device pixels
    /// Per item, what painting a label needs without going back to its item or picture
    /// (thousands of them lie scattered through memory): the picture's premultiplied pixels
    /// and the device rectangle they go to. Null pixels for items that are no drawn texts.
    struct Label
    {
        const uchar *bits = nullptr;
        qsizetype stride = 0;
        QRect rect;
        const Sprite::Span *rows = nullptr;  ///< the visible columns of each row
    };
    std::vector<Label> labels;
    /// Per item, the shape its pen paints for an outline wider than a pixel (a closed or open
    /// polyline), stroked once here rather than by every band it reaches; empty for others.
    std::vector<QPainterPath> strokes;
};

/// The memos of the views, by view name and kind; taken out for a pass and put back after it.
class TextMemos
{
public:
    std::vector<TextMemo> take(const GL::DrawPass &pass)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_memos.find(keyOf(pass));
        if (found == m_memos.end())
            return {};
        std::vector<TextMemo> out = std::move(found->second);
        m_memos.erase(found);
        return out;
    }
    void put(const GL::DrawPass &pass, std::vector<TextMemo> memo)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_memos.size() >= kViews)
            m_memos.clear();
        m_memos[keyOf(pass)] = std::move(memo);
    }

private:
    static constexpr std::size_t kViews = 64;
    static std::string keyOf(const GL::DrawPass &pass)
    {
        return pass.viewName + '\x1f' + std::to_string(pass.viewKind);
    }
    std::mutex m_mutex;
    std::unordered_map<std::string, std::vector<TextMemo>> m_memos;
};

TextMemos &textMemos()
{
    static TextMemos memos;
    return memos;
}

PreparedPass preparePass(const QPainter &painter, const GL::DrawPass &pass, bool skipContent)
{
    PreparedPass out;
    out.pass = &pass;
    out.skipContent = skipContent;
    const std::size_t n = pass.items.size();
    out.order.reserve(n);
    out.points.resize(n);
    out.spriteAt.resize(n);
    out.labels.resize(n);
    out.strokes.resize(n);
    for (const bool texts : {false, true})
        for (std::size_t i = 0; i < n; ++i)
            if ((pass.items[i].kind == GL::PrimitiveKind::Text) == texts)
                out.order.push_back(i);
    // Every label font is made first: the loops below, on several threads, only look them up.
    TextFonts fonts(painter.font());
    std::vector<const TextFonts::Font *> fontOf(n, nullptr);
    for (std::size_t i = 0; i < n; ++i)
        if (pass.items[i].kind == GL::PrimitiveKind::Text && !pass.items[i].vertices.empty())
            fontOf[i] = &fonts.of(pass.items[i]);
    textSprites().beginPaint();
    const qreal ratio = painter.device()->devicePixelRatioF();
    std::vector<TextMemo> &memo = out.memo;
    memo = textMemos().take(pass);
    memo.resize(n);
    std::vector<qreal> widths(n, 0.0);
    // Every text's width and picture: from the view's last pass where it drew the same text
    // at the same place in its list, else from the caches (looked up here in item order, as
    // one thread would). Every other item's vertices in view pixels.
    std::mutex missesMutex;
    std::vector<std::size_t> misses;
    const int threads = n >= kPreparedOnThreads ? Detail::poolThreads() : 1;
    Detail::parallelRows(int(n), threads, [&](int begin, int end) {
        std::vector<std::size_t> mine;
        for (auto i = std::size_t(begin); i < std::size_t(end); ++i) {
            const GL::DrawItem &item = pass.items[i];
            if (item.kind == GL::PrimitiveKind::Text) {
                if (!fontOf[i]) {
                    memo[i] = TextMemo();
                    continue;
                }
                const TextMemo &m = memo[i];
                if (m.matches(item.text, fontOf[i]->key, item.color().rgba64(), ratio))
                    widths[i] = m.width;
                else
                    mine.push_back(i);
                continue;
            }
            memo[i] = TextMemo();
            std::vector<QPointF> &points = out.points[i];
            points.reserve(item.vertices.size());
            for (const Eigen::Vector3d &v : item.vertices)
                points.push_back(toView(pass, item, v));
            if (const bool loop = item.kind == GL::PrimitiveKind::LineLoop;
                (loop || item.kind == GL::PrimitiveKind::LineStrip) && item.size > 1.0f
                && points.size() >= 2)
                out.strokes[i] = strokeOf(points, loop, item.size);
        }
        if (!mine.empty()) {
            std::lock_guard<std::mutex> lock(missesMutex);
            misses.insert(misses.end(), mine.begin(), mine.end());
        }
    });
    std::sort(misses.begin(), misses.end());
    for (const std::size_t i : misses) {
        const GL::DrawItem &item = pass.items[i];
        const TextFonts::Font &font = *fontOf[i];
        const QColor color = item.color();
        TextMemo &m = memo[i];
        m.text = item.text;
        m.font = font.key;
        m.color = color.rgba64();
        m.ratio = ratio;
        m.width = font.width(item.text);
        m.sprite = textSprites().sprite(SpriteKey{font.key, color, ratio, item.text}, font.font);
        widths[i] = m.width;
    }
    const std::vector<QRectF> rects = placeTexts(pass, fonts, &widths);
    const QTransform toDevice = painter.transform();
    const QPointF margin(TextSpriteCache::kMargin, TextSpriteCache::kMargin);
    Detail::parallelRows(int(n), threads, [&](int begin, int end) {
        for (auto i = std::size_t(begin); i < std::size_t(end); ++i) {
            const GL::DrawItem &item = pass.items[i];
            if (item.kind != GL::PrimitiveKind::Text || item.vertices.empty())
                continue;
            // On whole pixels, so the sprite is copied as it is.
            const QPointF at = toDevice.map(rects[i].topLeft() - margin);
            out.spriteAt[i]
                = QPointF(std::round(at.x()), std::round(at.y())) + QPointF(memo[i].sprite.offset);
            const Sprite &sprite = memo[i].sprite;
            if (sprite.bits)
                out.labels[i]
                    = {sprite.bits, sprite.stride, QRect(out.spriteAt[i].toPoint(), sprite.size),
                       sprite.rows->data()};
        }
    });
    return out;
}

/// Whether an item paints the same pixels whatever rectangle it is clipped to, so that bands of
/// the view may paint it each on its own: dots and triangles (filled shapes), outlines wider
/// than a pixel (stroked as shapes) and label pictures. Images are scaled from the clipped
/// rectangle, and separate segments and hairlines are cut at the clip before they are
/// rasterised, both a little differently for another clip.
bool paintsAlikeInBands(const GL::DrawItem &item)
{
    switch (item.kind) {
    case GL::PrimitiveKind::Points:
    case GL::PrimitiveKind::Triangles:
    case GL::PrimitiveKind::Text:
        return true;
    case GL::PrimitiveKind::LineStrip:
    case GL::PrimitiveKind::LineLoop:
        return item.size > 1.0f;
    default:
        return false;
    }
}

/// Where label pictures go when they are copied straight into the pixels of the image being
/// painted: the image (32-bit pixels, painted in its own pixels) and the device rectangle they
/// are clipped to.
struct DirectTarget
{
    uchar *bits = nullptr;
    qsizetype stride = 0;
    QRect clip;
};

// Premultiplied source over, d = s + d * (255 - alpha(s)) / 255, with the rounding QPainter
// uses for x / 255, (x + x / 256 + 128) / 256: a label copied here has exactly the pixels
// QPainter::drawImage would give it. Runs of fully transparent pixels are passed over, runs of
// opaque ones copied.

inline uint32_t sourceOver(uint32_t s, uint32_t d)
{
    const uint32_t a = 255u - (s >> 24);
    uint32_t rb = (d & 0x00ff00ffu) * a;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    uint32_t ag = ((d >> 8) & 0x00ff00ffu) * a;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return s + (ag | rb);
}

void blendRowPlain(const uint32_t *src, uint32_t *dst, int width)
{
    for (int x = 0; x < width; ++x)
        if (src[x] != 0u)
            dst[x] = sourceOver(src[x], dst[x]);
}

#if defined(__x86_64__)
void blendRowSse2(const uint32_t *src, uint32_t *dst, int width)
{
    const __m128i colorMask = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i opaque = _mm_set1_epi32(255);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
        const __m128i alpha = _mm_srli_epi32(s, 24);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xffff)
            continue;
        auto *d = reinterpret_cast<__m128i *>(dst + x);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, opaque)) == 0xffff) {
            _mm_storeu_si128(d, s);
            continue;
        }
        // 255 - alpha in both 16-bit halves of each pixel.
        const __m128i inverse = _mm_sub_epi16(full, _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16)));
        const __m128i dv = _mm_loadu_si128(d);
        __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(dv, 8), inverse);
        __m128i rb = _mm_mullo_epi16(_mm_and_si128(dv, colorMask), inverse);
        rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
        ag = _mm_andnot_si128(colorMask,
                              _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
        _mm_storeu_si128(d, _mm_add_epi32(s, _mm_or_si128(ag, rb)));
    }
    blendRowPlain(src + x, dst + x, width - x);
}

/// Source over for eight pixels, d = s + d * (255 - alpha(s)) / 255.
__attribute__((target("avx2"))) inline __m256i sourceOver8(__m256i s, __m256i d)
{
    const __m256i colorMask = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i alpha = _mm256_srli_epi32(s, 24);
    // 255 - alpha in both 16-bit halves of each pixel.
    const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255),
                                             _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16)));
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), inverse);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(d, colorMask), inverse);
    rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half),
                           8);
    ag = _mm256_andnot_si256(
        colorMask, _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
    return _mm256_add_epi32(s, _mm256_or_si256(ag, rb));
}

__attribute__((target("avx2"))) void blendRowAvx2(const uint32_t *src, uint32_t *dst, int width)
{
    const __m256i opaque = _mm256_set1_epi32(255);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + x));
        const __m256i alpha = _mm256_srli_epi32(s, 24);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, _mm256_setzero_si256())) == -1)
            continue;
        auto *d = reinterpret_cast<__m256i *>(dst + x);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, opaque)) == -1)
            _mm256_storeu_si256(d, s);
        else
            _mm256_storeu_si256(d, sourceOver8(s, _mm256_loadu_si256(d)));
    }
    if (x < width) {
        // The last few pixels through a mask; the pixels left out read as clear, which leaves
        // what lies beneath them as it is.
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - x),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int *>(src + x), mask);
        auto *d = reinterpret_cast<int *>(dst + x);
        _mm256_maskstore_epi32(d, mask, sourceOver8(s, _mm256_maskload_epi32(d, mask)));
    }
}
#endif

using BlendRow = void (*)(const uint32_t *, uint32_t *, int);

/// The fastest row blend this processor runs.
BlendRow blendRow()
{
#if defined(__x86_64__)
    static const BlendRow best = __builtin_cpu_supports("avx2") ? blendRowAvx2 : blendRowSse2;
    return best;
#else
    return blendRowPlain;
#endif
}

/// Copies a label picture (premultiplied ARGB of the target's pixel ratio) over the target
/// at the device rectangle it goes to, within the target's clip.
template <typename Label> void blendSprite(const DirectTarget &target, const Label &label)
{
    const QRect area = label.rect & target.clip;
    if (area.isEmpty())
        return;
    const BlendRow blend = blendRow();
    // The clip's columns within the picture.
    const int left = area.left() - label.rect.left(), right = area.right() - label.rect.left();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int row = y - label.rect.top();
        const int first = std::max<int>(label.rows[row].first, left);
        const int last = std::min<int>(label.rows[row].second, right);
        if (first > last)
            continue;
        const auto *src
            = reinterpret_cast<const uint32_t *>(label.bits + qsizetype(row) * label.stride);
        auto *dst = reinterpret_cast<uint32_t *>(target.bits + qsizetype(y) * target.stride)
                    + label.rect.left();
        blend(src + first, dst + first, last - first + 1);
    }
}

/// Fills an opaque dot of `radius` pixels centred at device point `center` into the target
/// within its clip: the pixels whose centres lie within the radius. `argb` is opaque.
void fillDot(const DirectTarget &target, const QPointF &center, double radius, uint32_t argb)
{
    const double r2 = radius * radius;
    // Pixel (x, y) has its centre at (x + 0.5, y + 0.5). Bounds are clipped before they become
    // integers: a dot may lie far outside the picture (and NaN fails every comparison).
    const double top = std::max(std::ceil(center.y() - radius - 0.5), double(target.clip.top()));
    const double bottom
        = std::min(std::floor(center.y() + radius - 0.5), double(target.clip.bottom()));
    if (!(top <= bottom))
        return;
    for (int y = int(top); y <= int(bottom); ++y) {
        const double dy = y + 0.5 - center.y();
        const double span = r2 - dy * dy;
        if (span < 0.0)
            continue;
        const double half = std::sqrt(span);
        const double left
            = std::max(std::ceil(center.x() - half - 0.5), double(target.clip.left()));
        const double right
            = std::min(std::floor(center.x() + half - 0.5), double(target.clip.right()));
        if (!(left <= right))
            continue;
        auto *row = reinterpret_cast<uint32_t *>(target.bits + qsizetype(y) * target.stride);
        std::fill(row + int(left), row + int(right) + 1, argb);
    }
}

/// One thing a painter paints: an item of the pass (by its place in the painting order), or one
/// dot or triangle of it.
struct Piece
{
    static constexpr uint32_t kWhole = std::numeric_limits<uint32_t>::max();
    uint32_t step;  ///< into PreparedPass::order
    uint32_t part;  ///< the dot or triangle, or kWhole for all of the item
};

/// Paints `pieces` in their order. A dot's brush is set only when its colour differs from the
/// dot before it: every call draws with what it did when each dot set its own.
void paintPieces(QPainter &painter, const PreparedPass &prepared, const std::vector<Piece> &pieces,
                 const DirectTarget &direct = {})
{
    const GL::DrawPass &pass = *prepared.pass;
    const bool skipContent = prepared.skipContent;
    // Sprites are copied on whole device pixels, without the view's transform: a run of texts
    // shares one switch to device pixels.
    bool inDevicePixels = false;
    // The pen of the outlines painted last, while antialiasing is on for them.
    struct OutlinePen
    {
        QColor color;
        float width;
    };
    std::optional<OutlinePen> outlinePen;
    for (std::size_t first = 0; first < pieces.size();) {
        // The pieces of one item that follow one another.
        std::size_t last = first + 1;
        while (last < pieces.size() && pieces[last].step == pieces[first].step)
            ++last;
        const std::size_t index = prepared.order[pieces[first].step];
        if (direct.bits && prepared.labels[index].bits) {
            blendSprite(direct, prepared.labels[index]);
            first = last;
            continue;
        }
        const bool whole = pieces[first].part == Piece::kWhole;
        const GL::DrawItem &item = pass.items[index];
        const std::vector<QPointF> &points = prepared.points[index];
        // The parts of the item to paint: all of them, or those the pieces name.
        const auto forParts = [&](std::size_t count, const auto &paintPart) {
            if (whole) {
                for (std::size_t i = 0; i < count; ++i)
                    paintPart(i);
            } else {
                for (std::size_t k = first; k < last; ++k)
                    paintPart(std::size_t(pieces[k].part));
            }
        };
        if (inDevicePixels && item.kind != GL::PrimitiveKind::Text) {
            painter.restore();
            inDevicePixels = false;
        }
        const bool outline = item.kind == GL::PrimitiveKind::Lines
                             || item.kind == GL::PrimitiveKind::LineStrip
                             || item.kind == GL::PrimitiveKind::LineLoop;
        if (!outline && outlinePen) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            outlinePen.reset();
        }
        switch (item.kind) {
        case GL::PrimitiveKind::Image:
            if (!skipContent && points.size() >= 2)
                painter.drawImage(QRectF(points[0], points[1]), item.image);
            break;
        case GL::PrimitiveKind::LabelMap:
            if (!skipContent && item.labels && points.size() >= 2)
                painter.drawImage(QRectF(points[0], points[1]), item.labels->toImage());
            break;
        case GL::PrimitiveKind::Volume:
            if (!skipContent && item.volume) {
                const QImage img = item.volume->image ? volumeCache().image(
                                       *item.volume, pass.state, RasterPainter::kMaxVolumeSize)
                                                      : QImage();
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pass.viewport.size())), img);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            }
            break;
        case GL::PrimitiveKind::Points: {
            const double radius = item.size / 2.0;
            if (direct.bits && radius >= 1.0 && !painter.testRenderHint(QPainter::Antialiasing)) {
                // Opaque dots are filled straight into the pixels (dots under two pixels
                // across are left to QPainter, which never lets them vanish).
                const QPointF offset = pass.viewport.topLeft();
                std::optional<QColor> last;
                uint32_t argb = 0;
                forParts(points.size(), [&](std::size_t i) {
                    const QColor color = item.color(i);
                    if (last != color) {
                        last = color;
                        argb = color.rgba();
                    }
                    if (qAlpha(argb) == 255) {
                        fillDot(direct, points[i] + offset, radius, argb);
                        return;
                    }
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(color);
                    painter.drawEllipse(points[i], radius, radius);
                });
                painter.setBrush(Qt::NoBrush);
                break;
            }
            painter.setPen(Qt::NoPen);
            std::optional<QColor> brush;
            forParts(points.size(), [&](std::size_t i) {
                const QColor color = item.color(i);
                if (brush != color) {
                    painter.setBrush(color);
                    brush = color;
                }
                painter.drawEllipse(points[i], radius, radius);
            });
            painter.setBrush(Qt::NoBrush);
            break;
        }
        case GL::PrimitiveKind::Lines:
        case GL::PrimitiveKind::LineStrip:
        case GL::PrimitiveKind::LineLoop: {
            // Antialiased, with flat caps. A run of outlines shares the switch to antialiasing,
            // and of outlines alike, the pen.
            if (!outlinePen)
                painter.setRenderHint(QPainter::Antialiasing, true);
            if (!outlinePen || outlinePen->color != item.color()
                || outlinePen->width != item.size) {
                outlinePen = OutlinePen{item.color(), item.size};
                QPen pen(outlinePen->color, item.size);
                pen.setCapStyle(Qt::FlatCap);
                painter.setPen(pen);
            }
            if (const QPainterPath &stroke = prepared.strokes[index]; !stroke.isEmpty()) {
                // A copy of its own: a path keeps what it is converted to for filling inside its
                // shared data, and bands painting the same outline would convert it at once.
                QPainterPath own = stroke;
                own.setElementPositionAt(0, stroke.elementAt(0).x, stroke.elementAt(0).y);
                painter.fillPath(own, outlinePen->color);
            } else if (item.kind == GL::PrimitiveKind::Lines) {
                for (size_t i = 0; i + 1 < points.size(); i += 2)
                    painter.drawLine(points[i], points[i + 1]);
            } else if (item.kind == GL::PrimitiveKind::LineLoop) {
                painter.drawPolygon(points.data(), int(points.size()));
            } else {
                painter.drawPolyline(points.data(), int(points.size()));
            }
            break;
        }
        case GL::PrimitiveKind::Triangles: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(item.color());
            forParts(points.size() / 3, [&](std::size_t t) {
                const QPointF tri[3] = {points[3 * t], points[3 * t + 1], points[3 * t + 2]};
                painter.drawPolygon(tri, 3);
            });
            painter.setBrush(Qt::NoBrush);
            break;
        }
        case GL::PrimitiveKind::Text: {
            const QImage &sprite = prepared.memo[index].sprite.image;
            if (item.vertices.empty() || sprite.isNull())
                break;
            if (!inDevicePixels) {
                painter.save();
                painter.resetTransform();
                inDevicePixels = true;
            }
            painter.drawImage(prepared.spriteAt[index], sprite);
            break;
        }
        }
        first = last;
    }
    if (outlinePen)
        painter.setRenderHint(QPainter::Antialiasing, false);
    if (inDevicePixels)
        painter.restore();
}

/// Paints the items order[first, last) of `prepared`, each whole.
void paintItems(QPainter &painter, const PreparedPass &prepared, std::size_t first,
                std::size_t last, const DirectTarget &direct = {})
{
    std::vector<Piece> pieces;
    pieces.reserve(last - first);
    for (std::size_t step = first; step < last; ++step)
        pieces.push_back({uint32_t(step), Piece::kWhole});
    paintPieces(painter, prepared, pieces, direct);
}

/// Below this many dots, outlines, triangles and labels a run of items is painted in one go:
/// handing it to other threads would take longer.
constexpr std::size_t kBandedWork = 256;

std::size_t workOf(const GL::DrawItem &item)
{
    switch (item.kind) {
    case GL::PrimitiveKind::Points:
        return item.vertices.size();
    case GL::PrimitiveKind::Triangles:
        return item.vertices.size() / 3;
    default:
        return 1;
    }
}

/// The image `painter` paints on when bands of it can be painted apart with the same pixels:
/// an image of 32-bit pixels painted in its own pixels (no transformation, clip, opacity or
/// blending other than over), else null.
QImage *bandableTarget(QPainter &painter)
{
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image || device->devicePixelRatioF() != 1.0)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    const QImage::Format f = image->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32
        && f != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    if (!painter.transform().isIdentity() || painter.hasClipping() || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

/// The pieces of order[first, last) of `prepared` that reach each band (rows top[b] to
/// top[b + 1] of the view, in view pixels), in painting order: dots and triangles each on
/// their own, outlines and labels whole. Sorted once here, so that no band walks what lies
/// outside it.
std::vector<std::vector<Piece>> piecesOfBands(const PreparedPass &prepared, std::size_t first,
                                              std::size_t last, const std::vector<double> &top)
{
    const GL::DrawPass &pass = *prepared.pass;
    const std::size_t bands = top.size() - 1;
    std::vector<std::vector<Piece>> out(bands);
    // Something spanning rows [y0, y1], widened by a margin for antialiasing.
    constexpr double kMargin = 2.0;
    const auto add = [&](double y0, double y1, Piece piece) {
        // Band b reaches from its top row edge top[b] to its bottom one top[b + 1]: the first
        // band whose bottom lies at or below y0, then every one whose top lies above y1.
        auto b = std::size_t(std::lower_bound(top.begin() + 1, top.end(), y0 - kMargin)
                             - (top.begin() + 1));
        for (; b < bands && top[b] <= y1 + kMargin; ++b)
            out[b].push_back(piece);
    };
    for (std::size_t step = first; step < last; ++step) {
        const std::size_t index = prepared.order[step];
        if (const PreparedPass::Label &label = prepared.labels[index]; label.bits) {
            // Labels are placed in device pixels, which are the view's pixels moved by its
            // top-left corner.
            const double y0 = label.rect.top() - pass.viewport.top();
            add(y0, y0 + label.rect.height(), {uint32_t(step), Piece::kWhole});
            continue;
        }
        const GL::DrawItem &item = pass.items[index];
        const std::vector<QPointF> &points = prepared.points[index];
        switch (item.kind) {
        case GL::PrimitiveKind::Points: {
            const double radius = item.size / 2.0;
            for (std::size_t i = 0; i < points.size(); ++i)
                add(points[i].y() - radius, points[i].y() + radius, {uint32_t(step), uint32_t(i)});
            break;
        }
        case GL::PrimitiveKind::Triangles:
            for (std::size_t t = 0; 3 * t + 2 < points.size(); ++t) {
                const double y0
                    = std::min({points[3 * t].y(), points[3 * t + 1].y(), points[3 * t + 2].y()});
                const double y1
                    = std::max({points[3 * t].y(), points[3 * t + 1].y(), points[3 * t + 2].y()});
                add(y0, y1, {uint32_t(step), uint32_t(t)});
            }
            break;
        case GL::PrimitiveKind::Text: {
            const QImage &sprite = prepared.memo[index].sprite.image;
            if (item.vertices.empty() || sprite.isNull())
                break;
            // Sprites are placed in device pixels, which are the view's pixels moved by its
            // top-left corner.
            const double y0 = prepared.spriteAt[index].y() - pass.viewport.top();
            add(y0, y0 + sprite.height(), {uint32_t(step), Piece::kWhole});
            break;
        }
        default: {
            if (points.empty())
                break;
            const auto [low, high] = std::minmax_element(
                points.begin(), points.end(),
                [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
            add(low->y() - item.size, high->y() + item.size, {uint32_t(step), Piece::kWhole});
            break;
        }
        }
    }
    return out;
}

/// From this many items on, what reaches each band is sorted out on several threads.
constexpr std::size_t kSortedOnThreads = 2048;

/// Paints order[first, last) of `prepared` into `target` in horizontal bands on several threads,
/// each band through its own painter with the state `painter` starts the pass with.
void paintInBands(const QPainter &painter, QImage &target, const PreparedPass &prepared,
                  std::size_t first, std::size_t last, int bands)
{
    const GL::DrawPass &pass = *prepared.pass;
    const QRect area = pass.viewport & target.rect();
    uchar *bits = target.bits();
    const int width = target.width(), height = target.height();
    const qsizetype stride = target.bytesPerLine();
    const QImage::Format format = target.format();
    const QPainter::RenderHints hints = painter.renderHints();
    const QPen pen = painter.pen();
    const QBrush brush = painter.brush();
    // Band b paints the device rows rows[b] .. rows[b + 1] - 1.
    std::vector<int> rows(std::size_t(bands) + 1);
    std::vector<double> topInView(rows.size());
    for (int b = 0; b <= bands; ++b) {
        rows[std::size_t(b)] = area.top() + int(qint64(area.height()) * b / bands);
        topInView[std::size_t(b)] = double(rows[std::size_t(b)] - pass.viewport.top());
    }
    // What reaches each band, sorted out by runs of the items on several threads (a crowded
    // view has tens of thousands of dots and labels); each band then takes its share of every
    // run in turn, keeping the painting order.
    const std::size_t steps = last - first;
    const std::size_t runs = steps >= kSortedOnThreads ? std::size_t(Detail::poolThreads()) : 1;
    std::vector<std::vector<std::vector<Piece>>> piecesOfRuns(runs);
    Detail::parallelTasks(int(runs), int(runs), [&](int r) {
        piecesOfRuns[std::size_t(r)]
            = piecesOfBands(prepared, first + steps * std::size_t(r) / runs,
                            first + steps * std::size_t(r + 1) / runs, topInView);
    });
    Detail::parallelTasks(bands, bands, [&](int b) {
        const int top = rows[std::size_t(b)], bottom = rows[std::size_t(b) + 1];
        std::vector<Piece> mine;
        if (runs == 1) {
            mine = std::move(piecesOfRuns[0][std::size_t(b)]);
        } else {
            std::size_t count = 0;
            for (const auto &run : piecesOfRuns)
                count += run[std::size_t(b)].size();
            mine.reserve(count);
            for (const auto &run : piecesOfRuns)
                mine.insert(mine.end(), run[std::size_t(b)].begin(), run[std::size_t(b)].end());
        }
        if (bottom <= top || mine.empty())
            return;
        const DirectTarget direct{bits, stride,
                                  QRect(area.left(), top, area.width(), bottom - top)};
        // A band of labels only needs no painter.
        if (std::all_of(mine.begin(), mine.end(), [&](const Piece &piece) {
                return prepared.labels[prepared.order[piece.step]].bits != nullptr;
            })) {
            for (const Piece &piece : mine)
                blendSprite(direct, prepared.labels[prepared.order[piece.step]]);
            return;
        }
        // The whole image, so that everything lies where it does for one painter; the clip
        // keeps this band's painter to its rows.
        QImage image(bits, width, height, stride, format);
        QPainter band(&image);
        band.setRenderHints(~QPainter::RenderHints(), false);
        band.setRenderHints(hints, true);
        band.setPen(pen);
        band.setBrush(brush);
        band.setClipRect(QRect(area.left(), top, area.width(), bottom - top));
        band.translate(pass.viewport.topLeft());
        paintPieces(band, prepared, mine, direct);
    });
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
    QImage *target = bandableTarget(painter);
    painter.save();
    painter.setClipRect(pass.viewport);
    painter.translate(pass.viewport.topLeft());
    // Outlines are never filled, whatever brush the caller left set.
    painter.setBrush(Qt::NoBrush);
    if (!skipContent)
        painter.fillRect(QRect(QPoint(0, 0), pass.viewport.size()), pass.background);
    PreparedPass prepared = preparePass(painter, pass, skipContent);
    // Labels are copied straight into the pixels of a plain 32-bit image.
    const DirectTarget direct = target ? DirectTarget{target->bits(), target->bytesPerLine(),
                                                      pass.viewport & target->rect()}
                                       : DirectTarget{};
    // Two bands a thread: a thread held up elsewhere delays the frame by one small band only.
    const int bands = target ? std::min(2 * Detail::poolThreads(), pass.viewport.height() / 32) : 1;
    // Runs of items that paint alike in bands, with enough to paint, go to several threads;
    // the others are painted here in their turn.
    std::size_t first = 0;
    while (first < prepared.order.size()) {
        const bool alike = paintsAlikeInBands(pass.items[prepared.order[first]]);
        std::size_t last = first, work = 0;
        while (last < prepared.order.size()
               && paintsAlikeInBands(pass.items[prepared.order[last]]) == alike)
            work += workOf(pass.items[prepared.order[last++]]);
        if (alike && bands > 1 && work >= kBandedWork)
            paintInBands(painter, *target, prepared, first, last, bands);
        else
            paintItems(painter, prepared, first, last, direct);
        first = last;
    }
    painter.restore();
    textMemos().put(pass, std::move(prepared.memo));
}

}  // namespace Quarvex::GUI
