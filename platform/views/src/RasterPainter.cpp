#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/RasterPainter.h>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace Quarvex::GUI {

namespace {

QPointF toView(const GL::DrawPass &pass, const GL::DrawItem &item, const Eigen::Vector3d &v)
{
    if (item.space == GL::Space::Screen)
        return {v.x(), v.y()};
    const Eigen::Vector3d p = pass.state.project(v);
    return {p.x(), p.y()};
}

}  // namespace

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
    for (const auto &item : pass.items) {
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
                    = CpuVolumeRenderer::render(*item.volume, pass.state, kMaxVolumeSize);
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
            QFont font = painter.font();
            font.setPixelSize(std::max(6, item.fontSize + 3));
            painter.setFont(font);
            const QFontMetricsF fm(font);
            const QString text = QString::fromStdString(item.text);
            const QPointF a = toView(pass, item, item.vertices[0]);
            const double w = fm.horizontalAdvance(text), h = fm.height();
            const double x
                = item.alignH < 0 ? a.x() : (item.alignH > 0 ? a.x() - w : a.x() - w / 2);
            const double y
                = item.alignV > 0 ? a.y() : (item.alignV < 0 ? a.y() - h : a.y() - h / 2);
            // A dark halo keeps texts legible on bright images.
            painter.setPen(QColor(0, 0, 0, 200));
            painter.drawText(QPointF(x + 1, y + fm.ascent() + 1), text);
            painter.setPen(item.color());
            painter.drawText(QPointF(x, y + fm.ascent()), text);
            break;
        }
        }
    }
    painter.restore();
}

}  // namespace Quarvex::GUI
