/*
 * Turns a closed triangle surface into a label map on the voxel grid of each frame of an image
 * set. compute() checks the inputs, then hands each frame to voxelise(), which moves the vertices
 * into that frame's pixel coordinates, collects where the surface crosses each row along x, and
 * fills between pairs of sorted crossings. The pairing relies on an even number of crossings per
 * row, which a closed surface gives. The label maps keep their frame's matrix and go to m_output
 * as one set.
 */
#include "ParallelFor.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/MeshToLabelMapAlgorithm.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quarvex {

namespace {

// Rows are probed a hair off the voxel centres, so that a ray never runs exactly through an
// edge or a vertex of a surface built on the voxel grid (a crossing would count twice).
constexpr double kOffsetY = 1.17e-5;
constexpr double kOffsetZ = 2.31e-5;

/// The label map of one frame: for each row (y, z) the x positions where the surface crosses
/// it, then the voxels between pairs of crossings.
std::unique_ptr<TypedImage<uint8_t>> voxelise(const Mesh &mesh, const Image &frame, uint8_t inside,
                                              uint8_t outside)
{
    const ImageDescriptor &d = frame.descriptor();
    const int width = d.width, height = d.height, slices = d.slices;
    // In pixel coordinates voxel centres lie at whole numbers, so the row and fill limits below
    // come from plain rounding.
    std::vector<Eigen::Vector3d> pixel(mesh.vertices().size());
    for (std::size_t i = 0; i < pixel.size(); ++i)
        pixel[i] = frame.worldToPixel(mesh.vertices()[i]);

    // One list per row, indexed z * height + y. Triangles append to shared lists, so the triangle
    // loop runs on one thread; the fill loop further down can be parallel because each row there
    // has its own list and output line.
    std::vector<std::vector<double>> crossings(std::size_t(height) * std::size_t(slices));
    for (const Mesh::Triangle &t : mesh.triangles()) {
        const Eigen::Vector3d &a = pixel[t[0]], &b = pixel[t[1]], &c = pixel[t[2]];
        // The lowest row whose probe at y + kOffsetY can reach the triangle. The upper limit
        // ignores the offset and may take in one row too many, which the barycentric test drops.
        const int y0 = std::max(0, int(std::ceil(std::min({a.y(), b.y(), c.y()}) - kOffsetY)));
        const int y1 = std::min(height - 1, int(std::floor(std::max({a.y(), b.y(), c.y()}))));
        const int z0 = std::max(0, int(std::ceil(std::min({a.z(), b.z(), c.z()}) - kOffsetZ)));
        const int z1 = std::min(slices - 1, int(std::floor(std::max({a.z(), b.z(), c.z()}))));
        // Barycentric coordinates in the y-z plane.
        const double det = (b.y() - a.y()) * (c.z() - a.z()) - (c.y() - a.y()) * (b.z() - a.z());
        if (det == 0.0)
            continue;  // parallel to the rows: no crossing
        for (int z = z0; z <= z1; ++z) {
            for (int y = y0; y <= y1; ++y) {
                const double py = y + kOffsetY, pz = z + kOffsetZ;
                const double u
                    = ((py - a.y()) * (c.z() - a.z()) - (c.y() - a.y()) * (pz - a.z())) / det;
                const double v
                    = ((b.y() - a.y()) * (pz - a.z()) - (py - a.y()) * (b.z() - a.z())) / det;
                if (u < 0 || v < 0 || u + v > 1)
                    continue;
                const double x = a.x() + u * (b.x() - a.x()) + v * (c.x() - a.x());
                crossings[std::size_t(z) * std::size_t(height) + std::size_t(y)].push_back(x);
            }
        }
    }

    ImageDescriptor out(PixelType::UInt8, width, height, slices, 1);
    out.setSpacing(d.spacing, d.isMetric);
    auto labels = TypedImage<uint8_t>::zeros(out);
    uint8_t *values = labels->pointer();
    QVX_PARALLEL_FOR
    for (int z = 0; z < slices; ++z) {
        for (int y = 0; y < height; ++y) {
            std::vector<double> &row
                = crossings[std::size_t(z) * std::size_t(height) + std::size_t(y)];
            uint8_t *line = values + labels->index(0, y, z);
            std::fill(line, line + width, outside);
            std::sort(row.begin(), row.end());
            // Sorted crossings at 2.3 and 5.7 fill voxels 3 to 5. A last crossing without a
            // partner fills nothing, and a pair lying between two voxel centres gives from > to.
            for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
                const int from = std::max(0, int(std::ceil(row[i])));
                const int to = std::min(width - 1, int(std::floor(row[i + 1])));
                if (from <= to)
                    std::fill(line + from, line + to + 1, inside);
            }
        }
    }
    return labels;
}

}  // namespace

MeshToLabelMapAlgorithm::MeshToLabelMapAlgorithm(const Mesh *mesh, const SharedImageSet *image)
    : m_mesh(mesh)
    , m_image(image)
{
}

MeshToLabelMapAlgorithm::~MeshToLabelMapAlgorithm() = default;

void MeshToLabelMapAlgorithm::compute()
{
    setStatus(Running);
    if (!m_mesh || !m_image || m_image->empty()) {
        setStatus(IncompleteInput);
        return;
    }
    // voxelise() indexes the vertex list by triangle corner without a bounds check, so it depends
    // on this test.
    if (!m_mesh->isValid()) {
        QVX_LOG_ERROR("MeshToLabelMap", "The mesh names vertices it does not have");
        setStatus(Error);
        return;
    }
    auto result = std::make_unique<SharedImageSet>();
    result->setModality(Modality::Label);
    result->setName(m_mesh->name());
    for (int f = 0; f < m_image->size(); ++f) {
        const SharedImage &frame = *m_image->get(f);
        result->add(std::make_shared<SharedImage>(voxelise(*m_mesh, frame, m_inside, m_outside),
                                                  frame.matrix()));
    }
    // A negative focus becomes frame 0.
    result->selection().setFocus(std::max(0, m_image->selection().focus()));
    m_output.add(std::move(result));
    setStatus(Success);
}

}  // namespace Quarvex
