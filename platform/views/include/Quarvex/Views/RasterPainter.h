#pragma once

#include <Quarvex/Views/DrawLog.h>

#include <QImage>
#include <QRectF>
#include <QSize>

#include <cstdint>
#include <vector>

class QFont;
class QPainter;

namespace Quarvex::GUI {

/// Paints a draw log with QPainter: the software back-end of the views. Resliced planes are
/// drawn as they are; volumes are ray-cast on the CPU at a reduced size and scaled up. The last
/// few volume images are kept: a repaint whose volume, value mapping, render mode, quality,
/// camera and size are unchanged draws the kept image instead of casting it again.
class RasterPainter
{
public:
    /// Largest side of a CPU-rendered volume in pixels.
    static constexpr int kMaxVolumeSize = 128;

    static QImage paint(const GL::DrawLog &log, const QSize &size,
                        const QColor &background = Qt::black);
    static void paint(QPainter &painter, const GL::DrawLog &log);
    /// One pass into its viewport; `skipContent` leaves out images and volumes (drawn by the
    /// OpenGL back-end) and draws only lines, points and texts.
    static void paintPass(QPainter &painter, const GL::DrawPass &pass, bool skipContent = false);

    /// Where paintPass draws the texts of `pass` with the painter font `font`, in view pixels:
    /// one rectangle per item, empty for items that are not texts. Screen texts (the overlays)
    /// sit where they are anchored. A label anchored in the world that would cover a text placed
    /// before it moves up or down by whole lines to the nearest free place, so that labels of
    /// annotations that lie close together on screen stay readable; where no place within a
    /// few lines is free, it stays at its anchor.
    static std::vector<QRectF> textRects(const GL::DrawPass &pass, const QFont &font);

    /// How many label pictures (a text with its halo) were painted so far in the process: a
    /// text drawn again in the same font and colour reuses its picture. Those drawn in the
    /// last few passes are kept whatever their number, so a view crowded with labels paints
    /// each of them once, not on every frame.
    static uint64_t textSpritesPainted();
};

}  // namespace Quarvex::GUI
