#pragma once

#include <QSize>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Quarvex {

/// Where the tiles of a gallery go, in widget pixels: the tile size, the spacing between tiles
/// and whether the tiles wrap into a grid or run in one row. A value the gallery widget keeps
/// and lays its tiles out by; the grouping gallery sizes its sections by it before they exist.
class GalleryGeometry final
{
public:
    /// The grid starts with a spacing of 10 pixels, the strip with 3.
    explicit GalleryGeometry(bool grid)
        : m_grid(grid)
        , m_spacing(grid ? 10 : 3)
    {
    }

    bool isGrid() const { return m_grid; }
    QSize elementSize() const { return m_elementSize; }
    /// Pixels between neighbouring tiles.
    int spacing() const { return m_spacing; }

    /// The tile size; in the grid the spacing follows it: a tenth of the width up to 159
    /// pixels, 15 beyond.
    void setElementSize(QSize size)
    {
        m_elementSize = size;
        if (m_grid)
            m_spacing = size.width() <= 159 ? size.width() / 10 : 15;
    }

    /// Tiles per row of the grid for a viewport width: each takes a cell of its width plus the
    /// spacing; at least one.
    int columns(int viewportWidth) const
    {
        const int cell = m_elementSize.width() + m_spacing;
        if (cell <= 0)
            return 1;
        return std::max(1, viewportWidth / cell);
    }

    /// The height a grid of `count` tiles needs at a widget width with a frame of `frame`
    /// pixels on each side.
    int height(std::size_t count, int width, int frame) const
    {
        if (count == 0)
            return 0;
        const int rows = int(std::ceil(double(count) / double(columns(width - 2 * frame))));
        return rows * (m_elementSize.height() + m_spacing) + 2 * frame;
    }

private:
    bool m_grid;
    QSize m_elementSize{0, 0};
    int m_spacing;
};

}  // namespace Quarvex
