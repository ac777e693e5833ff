#pragma once

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataComponent.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <Eigen/Core>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;
template <class T> class TypedImage;

namespace Seg {

/// The pixels one contour covers on the slice of its frame, as runs along the rows of the
/// frame's pixel grid. Empty when the contour covers nothing.
struct ContourCoverage
{
    /// The pixels x0 <= x < x1 of row y.
    struct Run
    {
        int y, x0, x1;
    };
    int z = 0;
    /// Row by row from the top, left to right within a row; runs do not overlap.
    std::vector<Run> runs;

    bool empty() const { return runs.empty(); }
    bool covers(int x, int y) const
    {
        return std::any_of(runs.begin(), runs.end(),
                           [&](const Run &r) { return r.y == y && x >= r.x0 && x < r.x1; });
    }
    /// Calls f(first element index, element count) for every run of covered voxels of an image
    /// of `d` (the frame's grid), all channels of each voxel included; the part of a run
    /// outside `d` is skipped.
    template <class F> void forEachRun(const ImageDescriptor &d, F &&f) const
    {
        if (z < 0 || z >= d.slices)
            return;
        const std::size_t slice = std::size_t(d.width) * std::size_t(d.height) * std::size_t(z);
        const std::size_t channels = std::size_t(d.channels);
        for (const Run &r : runs) {
            const int x0 = std::max(r.x0, 0), x1 = std::min(r.x1, d.width);
            if (r.y < 0 || r.y >= d.height || x1 <= x0)
                continue;
            const std::size_t pixel
                = slice + std::size_t(r.y) * std::size_t(d.width) + std::size_t(x0);
            f(pixel * channels, std::size_t(x1 - x0) * channels);
        }
    }
    /// Calls f(element index) for every channel of every covered voxel of an image of `d`.
    template <class F> void forEachElement(const ImageDescriptor &d, F &&f) const
    {
        forEachRun(d, [&](std::size_t first, std::size_t count) {
            for (std::size_t i = first; i < first + count; ++i)
                f(i);
        });
    }
};

/// An outline drawn on one frame of an image: control points in world millimetres, a kind, the
/// label value it stands for, a name, how it was made and the drawing parameters of its kind.
class Contour
{
public:
    enum class Type : int {
        ClosedPolyLine = 0,
        ClosedSpline = 1,
        ClosedLoop = 2,
        SmartSpline = 3,
        OpenSpline = 4,
        OpenPolyline = 5
    };
    /// Flags of how a contour came to be; 64 is drawn by hand, 2 to 32 are automatic.
    enum CreationMode : unsigned {
        Unknown = 1,
        Generated = 2,
        Interpolated = 4,
        Tracked = 8,
        Imported = 16,
        Propagated = 32,
        Manual = 64
    };
    static constexpr unsigned AutomaticModes = 62;

    /// The kind of a display name ("Closed Spline", ...); unknown names give Closed Spline.
    static Type stringToType(const std::string &name);
    static std::string typeToString(Type type);
    static bool isClosed(Type type)
    {
        return type != Type::OpenSpline && type != Type::OpenPolyline;
    }

    std::vector<Eigen::Vector3d> points;
    int label = 0;
    int frame = 0;
    std::string name;
    Type type = Type::ClosedSpline;
    unsigned creationMode = Unknown;
    /// Brush radius of an open contour, or the refinement margin of a closed one (pixels).
    std::optional<int> radius;
    /// Edge following of an open contour's band, 0 (none) to 100.
    std::optional<int> adaptiveness;
    /// Free-form state kept with the contour (the views' state of a contour drawn on a volume).
    Properties properties;

    bool isClosed() const { return isClosed(type); }
    /// The curve through the control points in world millimetres: the polygon itself for
    /// polylines, a dense sampling of the spline for the other kinds.
    std::vector<Eigen::Vector3d> outline() const;
    /// The pixels this contour labels on its frame of `image` (the image the contour was drawn
    /// on, whose intensities steer refinement and adaptiveness). Closed kinds are filled
    /// even-odd at pixel centres; open kinds are a band of the radius around the curve.
    ContourCoverage coverage(const SharedImageSet &image) const;
    /// The same as a whole image with the frame's geometry, covered voxels 1.
    std::unique_ptr<TypedImage<uint8_t>> labelMapFromContour(const SharedImageSet &image) const;

    void configure(const Properties &p);
    void configuration(Properties &p) const;

    bool operator==(const Contour &o) const;
    bool operator!=(const Contour &o) const { return !(*this == o); }
};

/// A contour stored in ContoursStorageComponent, addressed by its frame and its index in the
/// frame's list.
struct ContourRef
{
    int frame;
    int index;
    Contour *contour;
};

/// The contours of a label map, per frame in drawing order; a data component of the label map,
/// so contours are saved, loaded and recorded in undo levels with it. GUI thread.
class ContoursStorageComponent : public DataComponent<ContoursStorageComponent>
{
public:
    std::string id() const override { return "ContoursStorageComponent"; }
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    /// Appends the contour to the list of its frame; returns its index there.
    int add(Contour contour);
    /// The list of a frame (modifiable in place).
    std::vector<Contour> &contours(int frame) { return m_frames[frame]; }
    std::vector<Contour> contours(int frame) const;
    /// Contours whose creation mode shares a bit with `mask`, of one frame or of all, ordered by
    /// frame and index.
    std::vector<ContourRef> filterContours(unsigned mask, std::optional<int> frame = {});
    bool hasContours(int frame, std::optional<unsigned> mode = {}) const;
    int size(int frame) const;
    /// False when there is no such contour.
    bool remove(int frame, int index);
    void removeAll(int frame);
    /// Frames that hold at least one contour, ascending.
    std::vector<int> frames() const;

    bool operator==(const ContoursStorageComponent &o) const;

private:
    std::map<int, std::vector<Contour>> m_frames;
};

}  // namespace Seg
}  // namespace Quarvex
