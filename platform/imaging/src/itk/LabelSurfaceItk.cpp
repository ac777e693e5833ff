/*
 * Extracts the surface of one label inside a box of voxels as an indexed triangle list. The box is
 * copied into a padded binary ITK mask, ITK's mesh source builds the surface, and the resulting
 * points and cells are repacked into a LabelSurface. Both box corners are inclusive and must lie
 * within the image with lower <= upper, since the copy loop reads the pixels without checking.
 */
#include "LabelSurface.h"

#include <itkBinaryMask3DMeshSource.h>
#include <itkImage.h>
#include <itkMesh.h>

#include <unordered_map>

namespace Quarvex::ImagingDetail {

bool labelSurfaceAvailable()
{
    return true;
}

LabelSurface extractLabelSurface(const TypedImage<uint8_t> &image, uint8_t label,
                                 const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    using MaskType = itk::Image<unsigned char, 3>;
    using MeshType = itk::Mesh<double, 3>;
    using SourceType = itk::BinaryMask3DMeshSource<MaskType, MeshType>;

    // A binary copy of the box with one background voxel on every side, so surfaces close at
    // the box (and image) border. Physical coordinates of the copy are the frame's pixel indices.
    const Eigen::Vector3i size = (upper - lower).array() + 3;
    // With lower 4 and upper 6 along an axis, the box has 3 voxels and the mask 5.
    auto mask = MaskType::New();
    MaskType::RegionType region;
    region.SetSize({{itk::SizeValueType(size.x()), itk::SizeValueType(size.y()),
                     itk::SizeValueType(size.z())}});
    mask->SetRegions(region);
    // Mask index 0 is the padding voxel at lower - 1, so index 1 falls on pixel `lower` and the
    // points need no shift afterwards.
    const MaskType::PointType origin(
        std::array<double, 3>{double(lower.x() - 1), double(lower.y() - 1), double(lower.z() - 1)}
            .data());
    mask->SetOrigin(origin);
    // `true` zero-fills the buffer; the copy below skips the padding, which has to be background.
    mask->Allocate(true);
    unsigned char *out = mask->GetBufferPointer();
    const int channels = image.descriptor().channels;
    const uint8_t *in = image.pointer();
    for (int z = lower.z(); z <= upper.z(); ++z) {
        for (int y = lower.y(); y <= upper.y(); ++y) {
            const size_t row = image.index(0, y, z);
            // The + 1 in y, z and x steps over the padding. Of an image with several channels, the
            // first one is compared.
            unsigned char *target = out
                                    + size_t(size.x())
                                          * (size_t(y - lower.y() + 1)
                                             + size_t(size.y()) * size_t(z - lower.z() + 1));
            for (int x = lower.x(); x <= upper.x(); ++x)
                target[x - lower.x() + 1] = in[row + size_t(x) * size_t(channels)] == label;
        }
    }

    auto source = SourceType::New();
    source->SetInput(mask);
    // Matches the 1 that a true comparison stored in the mask.
    source->SetObjectValue(1);
    source->Update();
    MeshType *mesh = source->GetOutput();

    LabelSurface surface;
    // Triangles refer to ITK point identifiers, while LabelSurface needs positions in `points`;
    // this maps one to the other without assuming that the identifiers are consecutive.
    std::unordered_map<MeshType::PointIdentifier, uint32_t> indexOf;
    surface.points.reserve(mesh->GetNumberOfPoints());
    for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it) {
        const MeshType::PointType &p = it.Value();
        indexOf.emplace(it.Index(), uint32_t(surface.points.size()));
        surface.points.emplace_back(p[0], p[1], p[2]);
    }
    surface.triangles.reserve(mesh->GetNumberOfCells());
    for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it) {
        const MeshType::CellType *cell = it.Value();
        // Exactly three corners also keeps `corner` within the bounds of the array below.
        if (cell->GetNumberOfPoints() != 3)
            continue;
        std::array<uint32_t, 3> triangle{};
        bool known = true;
        size_t corner = 0;
        for (auto id = cell->PointIdsBegin(); id != cell->PointIdsEnd(); ++id, ++corner) {
            const auto found = indexOf.find(*id);
            known = known && found != indexOf.end();
            if (found != indexOf.end())
                triangle[corner] = found->second;
        }
        // A triangle naming an unknown point is dropped whole, as its missing corner would
        // otherwise stay at index 0.
        if (known)
            surface.triangles.push_back(triangle);
    }
    return surface;
}

}  // namespace Quarvex::ImagingDetail
