#include "LinearRegistration.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Reg/ImageRegistration.h>

#include <Eigen/LU>

namespace Quarvex {

namespace {

// The frame's first channel in original values, with the world geometry of its voxel grid.
RegDetail::PlainImage plainImage(const SharedImage &frame, int dimension)
{
    const MemImage &mem = *frame.mem();
    const ImageDescriptor &d = mem.descriptor();
    RegDetail::PlainImage plain;
    plain.size = {d.width, d.height, dimension == 3 ? d.slices : 1};
    const size_t voxels = size_t(plain.size[0]) * size_t(plain.size[1]) * size_t(plain.size[2]);
    plain.values.resize(voxels);
    for (size_t i = 0; i < voxels; ++i)
        plain.values[i] = float(d.toOriginal(mem.valueAtIndex(i * size_t(d.channels))));
    const Eigen::Vector3d origin = frame.pixelToWorld(Eigen::Vector3d::Zero());
    for (int a = 0; a < 3; ++a) {
        plain.origin[size_t(a)] = origin[a];
        Eigen::Vector3d axis = frame.pixelToWorld(Eigen::Vector3d::Unit(a)) - origin;
        if (dimension == 2 && a < 2)
            axis.z() = 0;  // a 2D image is registered in its x-y plane
        const double length = axis.norm();
        plain.spacing[size_t(a)] = length > 0 ? length : 1.0;
        for (int b = 0; b < 3; ++b)
            plain.direction[size_t(b * 3 + a)] = length > 0 ? axis[b] / length : (a == b ? 1 : 0);
    }
    return plain;
}

}  // namespace

ImageRegistration::ImageRegistration(SharedImageSet *fixed, SharedImageSet *moving, int model,
                                     bool updateMoving)
    : m_fixed(fixed)
    , m_moving(moving)
    , m_model(model)
    , m_updateMoving(updateMoving)
{
    m_mode = model == Deformable ? "Demons" : "Linear";
}

void ImageRegistration::configureDefaults()
{
    m_affine = false;
    m_optimizerDim = 6;
    m_optimizerType = 34;
    m_updateOnlyIfBetter = true;
    m_similarity.clear();
    m_mode = m_model == Deformable ? "Demons" : "Linear";
}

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
    if (m_mode != "Linear" || m_model == Deformable) {
        QVX_LOG_WARN("Registration", "Deformable registration is not available");
        setStatus(Error);
        return;
    }
    const int dimension = fixed->descriptor().dimension();
    if (dimension != moving->descriptor().dimension()) {
        QVX_LOG_WARN("Registration", "Cannot register a {}D image onto a {}D image",
                     moving->descriptor().dimension(), dimension);
        setStatus(Error);
        return;
    }

    RegDetail::LinearOptions options;
    // The optimizer's dimension decides as well: 12 (3D) or 6 (2D) parameters mean affine.
    options.affine = m_affine || (dimension == 3 && m_optimizerDim == 12);
    if (m_similarity == "SAD")
        options.similarity = RegDetail::Similarity::MeanSquares;
    else if (m_similarity == "MI")
        options.similarity = RegDetail::Similarity::MutualInformation;
    else
        options.similarity = RegDetail::Similarity::Correlation;

    std::string error;
    const RegDetail::PlainImage a = plainImage(*fixed, dimension);
    const RegDetail::PlainImage b = plainImage(*moving, dimension);
    const auto result = dimension == 2
                            ? RegDetail::registerLinear2D(a, b, options, progress(), error)
                            : RegDetail::registerLinear3D(a, b, options, progress(), error);
    if (!result) {
        QVX_LOG_WARN("Registration", "Linear registration failed: {}", error);
        setStatus(Error);
        return;
    }
    m_initialMetric = result->initialMetric;
    m_finalMetric = result->finalMetric;
    m_transformation = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(
        result->transformation.data());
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

}  // namespace Quarvex
