#pragma once

#include <Quarvex/Views/DrawLog.h>

#include <QImage>
#include <QSize>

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
};

}  // namespace Quarvex::GUI
