#pragma once

// A sequence of 2D frames (64 x 64 pixels, 1 mm, five frames unless told) with an empty label
// map in a project of labels A (1) and B (2), and contours made from pixel coordinates.

#include "../labelmap/LabelMapScene.h"

#include <Quarvex/Seg/Contour.h>

#include <array>

namespace Quarvex::Testing {

struct ContourScene : LabelMapScene
{
    /// With `slices` above 1 the frames are volumes.
    explicit ContourScene(int frames = 5, int width = 64, int height = 64, int slices = 1)
        : LabelMapScene(width, height, slices, frames)
    {
    }

    SharedImageSet &image() const { return *dataSet->image(); }

    /// A closed polygon through pixel positions of a frame; a rectangle from (x0, y0) to
    /// (x1, y1) covers the pixels x0 .. x1 - 1, y0 .. y1 - 1.
    Seg::Contour polygon(int frame, const std::vector<std::array<double, 2>> &pixels, int label,
                         Seg::Contour::Type type = Seg::Contour::Type::ClosedPolyLine) const
    {
        Seg::Contour c;
        c.frame = frame;
        c.label = label;
        c.type = type;
        for (const auto &p : pixels)
            c.points.push_back(image().get(frame)->pixelToWorld({p[0], p[1], 0.0}));
        return c;
    }
    Seg::Contour rectangle(int frame, double x0, double y0, double x1, double y1, int label) const
    {
        return polygon(frame, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, label);
    }
    Seg::ContoursStorageComponent &storage() const
    {
        return *labelMap().components().getOrCreate<Seg::ContoursStorageComponent>();
    }
    uint8_t at(int x, int y, int frame = 0) const { return labels(frame).at(x, y, 0); }
};

}  // namespace Quarvex::Testing
