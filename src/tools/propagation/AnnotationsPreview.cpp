/*
 * Turns per-frame annotation lists into drawable points, boxes and lines, and paints those of the
 * current frame. setGeometricAnnotations() rebuilds everything at once, resolving colours, names
 * and box geometry, so draw() only selects and paints. The image pointer is shared between the
 * two: the first uses it to orient boxes, the second to work out what a slice shows.
 */
#include "tools/propagation/AnnotationsPreview.h"

#include "views/annotation/ViewSlab.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/DrawLog.h>

#include <Eigen/LU>

#include <map>

namespace Quarvex {

namespace {

constexpr float kPointSize = 10.0f;
constexpr float kLineWidth = 4.0f;
constexpr int kFontSize = 12;

QColor colorOf(const ProjectLayers::GeometricAnnotationType &type)
{
    return QColor::fromRgbF(type.color[0], type.color[1], type.color[2], type.color[3]);
}

}  // namespace

AnnotationsPreview::AnnotationsPreview() = default;

AnnotationsPreview::~AnnotationsPreview() = default;

void AnnotationsPreview::setGeometricAnnotations(
    const DataSet::AnnotationFrames &frames,
    const std::vector<ProjectLayers::GeometricAnnotationType> &types, const SharedImageSet *image)
{
    // Not owned, yet read again by draw(), so the image set must stay alive until another one or
    // null is passed.
    m_image = image;
    m_frames.clear();
    m_frames.resize(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        Frame &out = m_frames[f];
        // Declared inside the frame loop, so numbers restart at #1 in each frame. Only landmarks
        // and lines draw a number; boxes have no label and use none up.
        std::map<uint64_t, int> counters;
        const auto nextName = [&](uint64_t type) {
            const int n = ++counters[type];
            return types[type].name.toStdString() + " #" + std::to_string(n) + " (Imported)";
        };
        for (const GeometricAnnotation &a : frames[f]) {
            // Must come before colorOf() and nextName(), which both index `types` without a check.
            if (a.type >= types.size())
                continue;
            const QColor color = colorOf(types[a.type]);
            if (const auto *point = std::get_if<Eigen::Vector3d>(&a.geometry)) {
                out.points.push_back(*point);
                out.pointColors.push_back(color);
                // Position, colour and label are pushed together, because draw() uses one index
                // for all three lists.
                out.pointLabels.push_back({*point, color, nextName(a.type)});
            } else if (const auto *box = std::get_if<Geometry::AlignedBox>(&a.geometry)) {
                auto glBox = std::make_unique<GlBox>();
                glBox->setColor(color);
                glBox->setLineWidth(2.0);
                glBox->setCenter(box->center());
                Eigen::Vector3d extent = box->extent();
                // Frames beyond the last image borrow that image: with three images, frame 5 is
                // oriented by image 2.
                const SharedImage *frameImage
                    = image ? image->get(
                          int(std::min<std::size_t>(f, std::size_t(image->size() - 1))))
                            : nullptr;
                if (frameImage) {
                    glBox->setOrientation(
                        frameImage->matrix().topLeftCorner<3, 3>().inverse().eval());
                    const ImageDescriptor &d = frameImage->descriptor();
                    // On a single-slice image the box gets a depth of 1 whatever the annotation
                    // says: an extent of (20, 10, 0) becomes (20, 10, 1). Without a frame image
                    // the extent is kept.
                    if (d.slices <= 1 && d.height >= 2)
                        extent.z() = 1.0;
                }
                glBox->setExtent(extent);
                out.boxes.push_back(std::move(glBox));
            } else if (const auto *line = std::get_if<Geometry::LineSegment>(&a.geometry)) {
                // Two entries per segment but one colour and one label, so segment 3 has its ends
                // at 6 and 7 and its colour at 3.
                out.lines.push_back(line->start());
                out.lines.push_back(line->end());
                out.lineColors.push_back(color);
                out.lineLabels.push_back({line->start(), color, nextName(a.type)});
            }
        }
    }
    signalChanged.emitSignal();
}

std::vector<AnnotationsPreview::Label> AnnotationsPreview::labels(std::size_t f) const
{
    std::vector<Label> all;
    if (f >= m_frames.size())
        return all;
    all = m_frames[f].pointLabels;
    all.insert(all.end(), m_frames[f].lineLabels.begin(), m_frames[f].lineLabels.end());
    return all;
}

std::size_t AnnotationsPreview::boxCount(std::size_t f) const
{
    return f < m_frames.size() ? m_frames[f].boxes.size() : 0;
}

// The returned pointer belongs to the preview and is valid only until the next
// setGeometricAnnotations(), which clears the boxes. Null means that the frame or the index is out
// of range.
const GlBox *AnnotationsPreview::box(std::size_t f, std::size_t index) const
{
    return f < m_frames.size() && index < m_frames[f].boxes.size() ? m_frames[f].boxes[index].get()
                                                                   : nullptr;
}

void AnnotationsPreview::draw(const GlView &view)
{
    // `frame` is public and set from outside, so its range is checked on each draw; the sign test
    // has to precede the cast to an unsigned type.
    if (!visible() || frame < 0 || std::size_t(frame) >= m_frames.size())
        return;
    const Frame &f = m_frames[std::size_t(frame)];
    const SharedImage *frameImage
        = m_image && frame < m_image->size() ? m_image->get(frame) : nullptr;
    // Only slice views get a slab computed from the view and the frame's image; other kinds use a
    // default one.
    const ViewSlab slab
        = view.kind() == GlView::SliceKind ? ViewSlab(view, frameImage) : ViewSlab();
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        if (!slab.contains(f.points[i]))
            continue;
        // Points are drawn one by one, since each has its own colour and its own slab test.
        GL::Backend::drawPoints({f.points[i]}, f.pointColors[i], kPointSize, GL::Space::World,
                                typeName());
        const Label &label = f.pointLabels[i];
        GL::Backend::drawText(label.text, label.position, label.color, -1, -1, GL::Space::World,
                              typeName(), kFontSize);
    }
    // Boxes are not tested against the slab here; each receives the view in its own draw().
    for (const auto &box : f.boxes)
        box->draw(view);
    for (std::size_t i = 0; i < f.lineColors.size(); ++i) {
        const Eigen::Vector3d &a = f.lines[2 * i];
        const Eigen::Vector3d &b = f.lines[2 * i + 1];
        // A segment is tested as a whole, and its label, placed at the start point, is drawn or
        // skipped along with it.
        if (!slab.reaches(a, b))
            continue;
        GL::Backend::drawLines({a, b}, f.lineColors[i], kLineWidth, GL::PrimitiveKind::Lines,
                               GL::Space::World, typeName());
        const Label &label = f.lineLabels[i];
        GL::Backend::drawText(label.text, label.position, label.color, -1, -1, GL::Space::World,
                              typeName(), kFontSize);
    }
}

}  // namespace Quarvex
