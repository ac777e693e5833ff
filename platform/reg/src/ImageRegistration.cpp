/*
 * Aligns the focus frame of one image set with that of another, either by one linear
 * transformation or by a dense displacement field. compute() checks the input and branches on the
 * configured mode; both branches turn the frames into plain arrays with world geometry, hand them
 * to the RegDetail functions and carry the result back. The linear branch changes the matrices of
 * the moving set, the demons branch the deformation of its focus frame. Results are written only
 * after the registration succeeded, and every way out sets a status.
 */
#include "LinearRegistration.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Reg/ImageRegistration.h>

#include <Eigen/LU>

#include <algorithm>

namespace Quarvex {

namespace {

// The frame's first channel in original values, with the world geometry of its voxel grid.
RegDetail::PlainImage plainImage(const SharedImage &frame, int dimension)
{
    // The frame must have main-memory pixels; compute() checks this for both frames before either
    // branch.
    const MemImage &mem = *frame.mem();
    const ImageDescriptor &d = mem.descriptor();
    RegDetail::PlainImage plain;
    plain.size = {d.width, d.height, dimension == 3 ? d.slices : 1};
    const size_t voxels = size_t(plain.size[0]) * size_t(plain.size[1]) * size_t(plain.size[2]);
    plain.values.resize(voxels);
    // Channels are interleaved, so the stride skips to the first one: with 3 channels, voxel 4 is
    // read at index 12.
    for (size_t i = 0; i < voxels; ++i)
        plain.values[i] = float(d.toOriginal(mem.valueAtIndex(i * size_t(d.channels))));
    // The geometry is measured by sending the voxel origin and one unit step per axis through
    // pixelToWorld(), so the frame's matrix and spacing are both in it. A step that lands at (0,
    // 2, 0) from the origin gives spacing 2 and direction (0, 1, 0).
    const Eigen::Vector3d origin = frame.pixelToWorld(Eigen::Vector3d::Zero());
    for (int a = 0; a < 3; ++a) {
        plain.origin[size_t(a)] = origin[a];
        Eigen::Vector3d axis = frame.pixelToWorld(Eigen::Vector3d::Unit(a)) - origin;
        if (dimension == 2 && a < 2)
            axis.z() = 0;  // a 2D image is registered in its x-y plane
        // An axis of zero length falls back to spacing 1 and the unit axis, which avoids a
        // division by zero.
        const double length = axis.norm();
        plain.spacing[size_t(a)] = length > 0 ? length : 1.0;
        for (int b = 0; b < 3; ++b)
            plain.direction[size_t(b * 3 + a)] = length > 0 ? axis[b] / length : (a == b ? 1 : 0);
    }
    return plain;
}

}  // namespace

// Neither set is owned, and a null one is accepted here: compute() then reports IncompleteInput.
// The model only picks the starting mode; compute() itself goes by m_mode, which configure() can
// replace.
ImageRegistration::ImageRegistration(SharedImageSet *fixed, SharedImageSet *moving, int model,
                                     bool updateMoving)
    : m_fixed(fixed)
    , m_moving(moving)
    , m_model(model)
    , m_updateMoving(updateMoving)
{
    m_mode = model == Deformable ? "Demons" : "Linear";
}

// Resets the settings alone; the model, the updateMoving choice and the results of an earlier run
// stay.
void ImageRegistration::configureDefaults()
{
    m_affine = false;
    m_optimizerDim = 6;
    m_optimizerType = 34;
    m_updateOnlyIfBetter = true;
    m_similarity.clear();
    m_mode = m_model == Deformable ? "Demons" : "Linear";
    m_numLevels = 3;
    m_minLevel = 1;
    m_halfKernelSize = 3;
    m_maxIterations = 50;
    m_verbose = false;
}

// Blocks are optional: a missing one leaves its settings as they were, so a partial tree can be
// laid over the defaults.
void ImageRegistration::configure(const Properties *p)
{
    if (!p)
        return;
    p->param("Mode", m_mode);
    if (const Properties *linear = p->subProperties("Linear")) {
        linear->param("affine", m_affine);
        if (const Properties *optimizer = linear->subProperties("Optimizer")) {
            optimizer->param("dim", m_optimizerDim);
            optimizer->param("type", m_optimizerType);
            optimizer->param("updateOnlyIfBetter", m_updateOnlyIfBetter);
        }
    }
    if (const Properties *demons = p->subProperties("Demons")) {
        demons->param("numLevels", m_numLevels);
        demons->param("minLevel", m_minLevel);
        demons->param("halfKernelSize", m_halfKernelSize);
        demons->param("maxIterations", m_maxIterations);
        demons->param("verbose", m_verbose);
    }
    if (const Properties *similarity = p->subProperties("SimilarityMeasureFactory"))
        similarity->param("mode", m_similarity);
}

void ImageRegistration::configuration(Properties *p) const
{
    if (!p)
        return;
    p->setParam("Mode", m_mode);
    Properties *linear = p->getOrAddSubProperties("Linear");
    linear->setParam("affine", m_affine);
    Properties *optimizer = linear->getOrAddSubProperties("Optimizer");
    optimizer->setParam("dim", m_optimizerDim);
    optimizer->setParam("type", m_optimizerType);
    optimizer->setParam("updateOnlyIfBetter", m_updateOnlyIfBetter);
    // Written only in demons mode, so a linear configuration carries no demons settings.
    if (m_mode == "Demons") {
        Properties *demons = p->getOrAddSubProperties("Demons");
        demons->setParam("numLevels", m_numLevels);
        demons->setParam("minLevel", m_minLevel);
        demons->setParam("halfKernelSize", m_halfKernelSize);
        demons->setParam("maxIterations", m_maxIterations);
        demons->setParam("verbose", m_verbose);
    }
    p->getOrAddSubProperties("SimilarityMeasureFactory")->setParam("mode", m_similarity);
}

void ImageRegistration::compute()
{
    const SharedImage *fixed = m_fixed ? m_fixed->get(-1) : nullptr;
    const SharedImage *moving = m_moving ? m_moving->get(-1) : nullptr;
    if (!fixed || !moving || !fixed->mem() || !moving->mem()) {
        setStatus(IncompleteInput);
        return;
    }
    // Both branches pick their 2D or 3D variant from this one number, so the frames have to agree
    // on it.
    const int dimension = fixed->descriptor().dimension();
    if (dimension != moving->descriptor().dimension()) {
        QVX_LOG_WARN("Registration", "Cannot register a {}D image onto a {}D image",
                     moving->descriptor().dimension(), dimension);
        setStatus(Error);
        return;
    }
    // This branch sets its own status and leaves m_transformation and the two metrics untouched.
    if (m_mode == "Demons") {
        computeDemons(*fixed, *m_moving->get(-1), dimension);
        return;
    }
    if (m_mode != "Linear") {
        QVX_LOG_WARN("Registration", "Unknown registration mode \"{}\"", m_mode);
        setStatus(Error);
        return;
    }

    RegDetail::LinearOptions options;
    // The optimizer's dimension decides as well: 12 (3D) or 6 (2D) parameters mean affine.
    options.affine = m_affine || (dimension == 3 && m_optimizerDim == 12);
    // Correlation is the fallback for an empty name and for one that is not recognised.
    if (m_similarity == "SAD")
        options.similarity = RegDetail::Similarity::MeanSquares;
    else if (m_similarity == "MI")
        options.similarity = RegDetail::Similarity::MutualInformation;
    else
        options.similarity = RegDetail::Similarity::Correlation;

    const RegDetail::PlainImage a = plainImage(*fixed, dimension);
    const RegDetail::PlainImage b = plainImage(*moving, dimension);
    const auto result = dimension == 2 ? RegDetail::registerLinear2D(a, b, options, progress())
                                       : RegDetail::registerLinear3D(a, b, options, progress());
    if (!result) {
        QVX_LOG_WARN("Registration", "Linear registration failed: {}", result.error().message);
        setStatus(Error);
        return;
    }
    m_initialMetric = result->initialMetric;
    m_finalMetric = result->finalMetric;
    // The 16 values are stored row by row, whereas Eigen's default is column by column; without
    // RowMajor the matrix would come out transposed.
    m_transformation = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(
        result->transformation.data());
    // The negated comparison also holds when a metric is NaN, so such a result never moves the
    // set. The transformation is reset to match the kept pose, while the metrics still tell what
    // the run found; the status is Success here too.
    if (m_updateOnlyIfBetter && !(m_finalMetric < m_initialMetric)) {
        QVX_LOG_INFO("Registration", "Registration found no better alignment; the pose is kept");
        m_transformation.setIdentity();
    } else if (m_updateMoving) {
        // A world point x of the fixed image shows the moving content of x' = T·x: the moving
        // frames' world → image matrices become M·T.
        for (int i = 0; i < m_moving->size(); ++i)
            m_moving->setMatrix(m_moving->matrix(i) * m_transformation, i);
    }
    setStatus(Success);
}

namespace {

// The world positions of the voxel centres of a frame's grid, visited in memory order.
template <class F> void forEachVoxel(const Image &grid, F &&visit)
{
    // x runs fastest, then y, then z. The index counts voxels, not values, so users of a
    // three-component field multiply it by 3.
    const ImageDescriptor &d = grid.descriptor();
    std::size_t i = 0;
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x, ++i)
                visit(i, grid.pixelToWorld(Eigen::Vector3d(x, y, z)));
}

// True when voxel i lies at the same world position in both images, which lets callers copy by
// index instead of resampling. Pixel type and channel count are not compared. The tolerance is
// relative and absorbs rounding in spacing and matrix.
bool sameGrid(const Image &a, const Image &b)
{
    const ImageDescriptor &da = a.descriptor();
    const ImageDescriptor &db = b.descriptor();
    return da.width == db.width && da.height == db.height && da.slices == db.slices
           && da.spacing.isApprox(db.spacing, 1e-9) && a.matrix().isApprox(b.matrix(), 1e-9);
}

/// The first channel of a frame at a world point in original values, trilinear; 0 outside.
double sampleOriginal(const SharedImage &frame, const Eigen::Vector3d &world)
{
    const MemImage &mem = *frame.mem();
    const ImageDescriptor &d = mem.descriptor();
    // A single-slice frame ignores the distance from its plane, so a point in front of or behind
    // it still gets a value.
    Eigen::Vector3d p = frame.worldToPixel(world);
    if (d.slices == 1)
        p.z() = 0;
    const int size[3] = {d.width, d.height, d.slices};
    // Voxels extend half a step around their centres: with size 10, positions from -0.5 to 9.5
    // count as inside.
    for (int a = 0; a < 3; ++a)
        if (p[a] < -0.5 || p[a] > size[a] - 0.5)
            return 0.0;
    int low[3];
    double w[3];
    for (int a = 0; a < 3; ++a) {
        // Within the outer half voxel the border value is held: 9.3 at size 10 becomes 9, with low
        // 9 and weight 0. Further in, 2.25 gives low 2 and weights 0.75 and 0.25.
        const double c = std::clamp(p[a], 0.0, double(size[a] - 1));
        low[a] = std::min(int(c), size[a] - 1);
        w[a] = c - low[a];
    }
    double sum = 0;
    for (int corner = 0; corner < 8; ++corner) {
        int at[3];
        double weight = 1;
        for (int a = 0; a < 3; ++a) {
            // Each bit of `corner` chooses the upper neighbour on one axis: 5 is binary 101, so x
            // and z take the upper one and y the lower.
            const bool high = (corner >> a) & 1;
            at[a] = std::min(low[a] + (high ? 1 : 0), size[a] - 1);
            weight *= high ? w[a] : 1 - w[a];
        }
        if (weight > 0)
            sum += weight * mem.valueAt(at[0], at[1], at[2], 0);
    }
    return d.toOriginal(sum);
}

}  // namespace

// Needs frames with pixels and the same dimension, as compute() has checked. Displacements are
// world vectors stored as three floats per voxel, in 2D as well, so moving them between grids only
// needs sampling at other positions, not turning.
void ImageRegistration::computeDemons(const SharedImage &fixed, SharedImage &moving, int dimension)
{
    // The field to start from, on the fixed grid: that of a dense deformation on the moving
    // frame (refined in place), else any other deformation's displacements, else zero.
    auto dense = std::dynamic_pointer_cast<GlDenseDeformation>(moving.deformation());
    // Stays empty when the moving frame has no deformation.
    RegDetail::PlainField initial;
    if (const std::shared_ptr<Deformation> start = moving.deformation()) {
        // Dividing by the channel count gives the number of voxels, each of which takes three
        // components.
        initial.resize(3 * fixed.descriptor().numElements() / size_t(fixed.descriptor().channels));
        // The stored floats can be read by index only if the field lies on the fixed grid.
        // Otherwise, and for other kinds of deformation, the displacement is what apply() adds to
        // the voxel's world position.
        const bool direct = dense && sameGrid(dense->displacementField(), fixed);
        const float *values
            = direct ? static_cast<const float *>(dense->displacementField().mem()->rawPointer())
                     : nullptr;
        forEachVoxel(fixed, [&](std::size_t i, const Eigen::Vector3d &p) {
            const Eigen::Vector3d d
                = values ? Eigen::Vector3d(values[3 * i], values[3 * i + 1], values[3 * i + 2])
                         : Eigen::Vector3d(start->apply(p) - p);
            initial[3 * i] = float(d.x());
            initial[3 * i + 1] = float(d.y());
            initial[3 * i + 2] = dimension == 2 ? 0.0f : float(d.z());
        });
    }

    RegDetail::DemonsOptions options;
    options.numLevels = m_numLevels;
    options.minLevel = m_minLevel;
    options.halfKernelSize = m_halfKernelSize;
    options.maxIterations = m_maxIterations;
    options.verbose = m_verbose;
    // The demons compare the images voxel by voxel: the moving frame is sampled on the fixed grid
    // first when the grids differ.
    const RegDetail::PlainImage a = plainImage(fixed, dimension);
    // The copy supplies the size and geometry of the fixed grid; if the grids differ, every value
    // is then overwritten with a sample of the moving frame.
    RegDetail::PlainImage b = a;
    if (sameGrid(fixed, moving))
        b = plainImage(moving, dimension);
    else
        forEachVoxel(fixed, [&](std::size_t i, const Eigen::Vector3d &p) {
            b.values[i] = float(sampleOriginal(moving, p));
        });
    const auto result = dimension == 2
                            ? RegDetail::registerDemons2D(a, b, initial, options, progress())
                            : RegDetail::registerDemons3D(a, b, initial, options, progress());
    // Nothing has been written to the moving frame yet, so a failure leaves its old deformation as
    // it was.
    if (!result) {
        QVX_LOG_WARN("Registration", "Deformable registration failed: {}", result.error().message);
        setStatus(Error);
        return;
    }

    // Reached without a dense field: either there was no deformation, or one of another kind,
    // whose displacements are already part of the starting field and which is now replaced.
    if (!dense) {
        dense = std::make_shared<GlDenseDeformation>(&moving);
        moving.setDeformation(dense);
    }
    // Written through a reference, so whoever holds the existing deformation object sees the
    // refined field.
    SharedImage &field = dense->displacementField();
    auto *out = static_cast<float *>(field.mem()->rawPointer());
    if (sameGrid(field, fixed)) {
        std::copy(result->begin(), result->end(), out);
    } else {
        // The field lives on another grid: sample the result there (trilinear on the fixed
        // grid, held constant beyond its outer voxels).
        const ImageDescriptor &f = fixed.descriptor();
        // Wraps the result as a three-channel image with the spacing and matrix of the fixed
        // frame, so that it can be looked up by world position.
        ImageDescriptor d(PixelType::Float, f.width, f.height, f.slices, 3);
        d.setSpacing(f.spacing, f.isMetric);
        auto onFixed = std::make_unique<SharedImage>(MemImage::create(d), fixed.matrix());
        std::copy(result->begin(), result->end(),
                  static_cast<float *>(onFixed->mem()->rawPointer()));
        // Takes over the image, so the values have to be copied in before this line.
        const GlDenseDeformation sampler(std::move(onFixed));
        forEachVoxel(field, [&](std::size_t i, const Eigen::Vector3d &p) {
            const Eigen::Vector3d d = sampler.displacement(p);
            out[3 * i] = float(d.x());
            out[3 * i + 1] = float(d.y());
            out[3 * i + 2] = float(d.z());
        });
    }
    // The values went in through a raw pointer, which the image cannot notice by itself, so it has
    // to be told that its memory changed.
    field.setDirtyMem();
    setStatus(Success);
}

}  // namespace Quarvex
