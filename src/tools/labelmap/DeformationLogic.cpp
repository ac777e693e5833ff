/*
 * Bends the labels of the active label map while the user drags in a slice view. Each mouse move
 * goes from input through handleDrag to deform, which recomputes the displacement field on the GPU
 * for the box reached so far; releasing the button goes to applyDeformation, which resamples the
 * labels through that field and then zeroes it. The box m_reachLow to m_reachHigh ties these steps
 * together, since it limits what is computed, written and cleared. initDeformation has to succeed
 * before a drag has any effect, and m_previousFrame names the frame that the field was last
 * attached to.
 */
#include "tools/labelmap/DeformationLogic.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/labelmap/TessmarkShaders.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/Framebuffer.h>
#include <Quarvex/GL/GlDeformationField.h>
#include <Quarvex/GL/GlImage.h>
#include <Quarvex/GL/Program.h>
#include <Quarvex/Views/GlCircle.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

// The OpenGL objects sit in one struct so that they can be freed together while a context is
// current, or given up together when none can be made current.
struct DeformationLogic::Gpu
{
    std::unique_ptr<GlDeformationField> field;
    std::unique_ptr<GL::ImageProgram> fieldProgram;
    std::unique_ptr<GL::ImageProgram> applyProgram;
    std::unique_ptr<GlImage> labels;  ///< the attached label frame as the apply program reads it
    // Together with labelsVersion this tells which label data the texture holds, so an unchanged
    // frame isn't uploaded again.
    const SharedImage *labelsFrame = nullptr;
    uint64_t labelsVersion = 0;
    std::unique_ptr<GlImage> output;
    bool flat = false;  ///< a single-slice image
};

namespace {

// Returns null without a dataset, without a pixelwise layer or without a label map; callers check
// only the result.
SharedImageSet *activeLabelMap(DataSet *dataSet)
{
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    return layer ? layer->labelMap() : nullptr;
}

// A negative focus counts as frame 0, and so does a dataset without an image, so the result is
// never negative. It can still lie beyond the label map's last frame, which attachTo checks.
int focusOf(const DataSet &dataSet)
{
    const SharedImageSet *image = dataSet.image();
    return image ? std::max(image->selection().focus(), 0) : 0;
}

/// The linear part (rotation and scaling) of an image's pixel → world map.
Eigen::Matrix3d pixelToWorldLinear(const Image &image)
{
    // Column a is the world step for one pixel along axis a. Subtracting the mapped origin removes
    // the translation: with 2 mm pixels and no rotation the result is 2 on the diagonal, wherever
    // the image lies.
    Eigen::Matrix3d m;
    const Eigen::Vector3d origin = image.pixelToWorld(Eigen::Vector3d::Zero());
    for (int a = 0; a < 3; ++a)
        m.col(a) = image.pixelToWorld(Eigen::Vector3d::Unit(a)) - origin;
    return m;
}

}  // namespace

DeformationLogic::DeformationLogic()
{
    auto circle = std::make_unique<GlCircle>();
    circle->setEditable(false);
    circle->setLabelVisible(false);
    circle->setColor(QColor(255, 235, 59));
    // The plain pointer is taken before the move, because circle is null afterwards. It stays
    // valid as long as m_object owns the circle.
    m_circle = circle.get();
    m_object = std::move(circle);
}

DeformationLogic::~DeformationLogic()
{
    // The frame would otherwise go on carrying the field after this object is gone. This reaches
    // through m_dataSet, which must therefore still exist here.
    detach();
    if (m_gpu && makeCurrent())
        m_gpu.reset();
    else if (m_gpu)
        static_cast<void>(m_gpu.release());  // no context to free its objects in
}

bool DeformationLogic::makeCurrent() const
{
    return GL::ContextManager::get().makeCurrent();
}

// A field already computed keeps its old radius; the next call of deform uses the new one.
void DeformationLogic::setRadius(double radiusMm)
{
    m_radius = radiusMm;
    m_circle->setRadius(radiusMm);
}

void DeformationLogic::setDataSet(DataSet *dataSet)
{
    if (m_dragging)
        m_dragging = false;
    // Needs the old m_dataSet and m_deformation to find and recognise the attached field, so it
    // runs before either is replaced.
    detach();
    // Stops the old dataset's selection from calling followFocus on the new one.
    m_focusReceiver.disconnectAll();
    if (m_gpu) {
        if (makeCurrent())
            m_gpu.reset();
        else
            static_cast<void>(m_gpu.release());
    }
    m_deformation.reset();
    m_resourcesUnavailable = false;
    m_previousFrame = -1;
    m_dataSet = dataSet;
}

bool DeformationLogic::initDeformation()
{
    // Once the field exists this only reports the earlier outcome, so it is cheap to call
    // repeatedly.
    if (!m_dataSet || m_deformation)
        return !m_resourcesUnavailable;
    SharedImageSet *labelMap = activeLabelMap(m_dataSet);
    const SharedImage *image = m_dataSet->image() ? m_dataSet->image()->get() : nullptr;
    // Drops whatever was created up to the failure. With m_deformation empty again, a later call
    // makes a new attempt instead of returning early.
    const auto fail = [this] {
        QVX_LOG_WARN("", "Could not allocate dense deformation");
        m_deformation.reset();
        if (m_gpu && makeCurrent())
            m_gpu.reset();
        m_resourcesUnavailable = true;
        return false;
    };
    if (!image || !labelMap || labelMap->empty())
        return fail();

    const ImageDescriptor &d = image->descriptor();
    // Integer division could give 0, so each size is at least 1: 512 x 512 x 1 becomes 256 x 256 x
    // 1. The three channels hold one displacement vector per voxel, and the spacing grows by the
    // same factor, for example from 0.5 mm to 1 mm, so that the field still spans the image.
    ImageDescriptor fieldDescriptor(PixelType::Float, std::max(1, d.width / m_downsample),
                                    std::max(1, d.height / m_downsample),
                                    std::max(1, d.slices / m_downsample), 3);
    fieldDescriptor.setSpacing(d.spacing * double(m_downsample), d.isMetric);
    auto field = TypedImage<float>::zeros(fieldDescriptor);
    if (!field)
        return fail();
    m_deformation
        = std::make_shared<GlDenseDeformation>(std::make_unique<SharedImage>(std::move(field)));
    // The texture and the programs created below need a current context.
    if (!makeCurrent())
        return fail();
    m_gpu = std::make_unique<Gpu>();
    m_gpu->field = std::make_unique<GlDeformationField>(*m_deformation);
    if (!m_gpu->field->isValid())
        return fail();
    // The field takes over the placement of the label frame, so that world positions convert to
    // matching voxels in both.
    m_deformation->setTransformation(labelMap->matrix(focusOf(*m_dataSet)));
    attachTo(focusOf(*m_dataSet));

    m_gpu->flat = d.slices < 2;
    // The 2D variant is for a single slice with more than one row. deform sets z to 0 under the
    // same condition, so the two must change together.
    const std::string defines = d.slices < 2 && d.height >= 2 ? "#define USE_2D\n" : "";
    m_gpu->fieldProgram
        = std::make_unique<GL::ImageProgram>(kInteractiveDeformationShader, defines, true, 0, 2);
    m_gpu->fieldProgram->setClearOutputEnabled(true, Eigen::Vector4d::Zero());
    m_gpu->applyProgram = std::make_unique<GL::ImageProgram>(
        "QuarvexLib/GL/ApplyDeformation.frag",
        GL::ImageProgram::genericSamplerDefine(d.slices >= 2), true, 0, 2);

    // Connected through m_focusReceiver rather than this object, so that setDataSet can cut this
    // connection by itself.
    m_dataSet->image()->selection().signalSelectionChanged.connect(&m_focusReceiver,
                                                                   [this] { followFocus(); });
    return true;
}

// Does nothing when the frame is out of range, for example when the label map has fewer frames
// than the image. m_previousFrame changes only after the field has really been attached.
void DeformationLogic::attachTo(int frame)
{
    SharedImageSet *labelMap = activeLabelMap(m_dataSet);
    if (!labelMap || !m_deformation || frame < 0 || frame >= labelMap->size())
        return;
    m_deformation->setTransformation(labelMap->matrix(frame));
    labelMap->setDeformation(m_deformation, frame);
    m_previousFrame = frame;
}

void DeformationLogic::detach()
{
    // Removes the field only where the frame still carries this very one, so a deformation set by
    // other code stays. m_previousFrame keeps its value.
    SharedImageSet *labelMap = activeLabelMap(m_dataSet);
    if (labelMap && m_previousFrame >= 0 && m_previousFrame < labelMap->size()
        && labelMap->deformation(m_previousFrame) == m_deformation)
        labelMap->setDeformation(nullptr, m_previousFrame);
}

void DeformationLogic::followFocus()
{
    if (!m_active || !m_dataSet)
        return;
    const int focus = focusOf(*m_dataSet);
    if (focus == m_previousFrame)
        return;
    // The field's values belong to the drag on the old frame. Without clearing them, the new frame
    // would show that displacement as soon as the field is attached.
    if (m_dragging) {
        resetDisplacementField();
        m_dragging = false;
    }
    detach();
    attachTo(focus);
    if (m_repaint)
        m_repaint();
}

// Before initDeformation has created the field this only sets the flag; initDeformation then
// attaches the field itself.
void DeformationLogic::activate()
{
    m_active = true;
    if (m_deformation && m_dataSet)
        attachTo(focusOf(*m_dataSet));
}

void DeformationLogic::deactivate()
{
    // Cleared first, so that from here on a change of focus no longer attaches the field again.
    m_active = false;
    if (m_dragging) {
        resetDisplacementField();
        m_dragging = false;
    }
    m_circle->setCircle(Eigen::Vector3d::Constant(-20000.0), Eigen::Vector3d::UnitX(),
                        Eigen::Vector3d::UnitY(), m_radius);
    detach();
}

void DeformationLogic::addToViews(const DisplayWidgetMultiAdapter &adapter)
{
    m_dragging = false;
    for (const InteractiveViewAdapter &view :
         adapter.views(DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews))
        view.addObject(m_object.get());
    m_inViews = true;
    adapter.update();
}

void DeformationLogic::removeFromViews(const DisplayWidgetMultiAdapter &adapter)
{
    // The drag can't be finished once input stops accepting events, so its field is zeroed here
    // and the labels stay as they were.
    if (m_dragging) {
        resetDisplacementField();
        m_dragging = false;
    }
    for (const InteractiveViewAdapter &view :
         adapter.views(DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews))
        view.removeObject(m_object.get());
    m_inViews = false;
    adapter.update();
}

bool DeformationLogic::input(const ToolInput &in)
{
    const bool buttonEvent = in.type == ToolInput::Type::Press || in.type == ToolInput::Type::Move
                             || in.type == ToolInput::Type::Release;
    // The order of the conditions matters: the view is dereferenced only after the event is known
    // to be a mouse press, move or release.
    return m_inViews && in.isMouse() && buttonEvent
           && handleDrag(in.leftHeld(), in.world, *in.glView());
}

// Called for hovering, dragging and releasing alike. The first call with the button held only
// notes the start, later ones deform from that start, and the first call without the button
// applies the drag. It returns true only while the button is held, so hovering and the release
// count as unused.
bool DeformationLogic::handleDrag(bool held, const Eigen::Vector3d &world, const GlView &view)
{
    if (view.kind() != GlView::SliceKind)
        return false;
    const GL::ViewState state = view.viewState();
    m_circle->setCircle(world, state.unprojectPixelIncrement(1, 0),
                        state.unprojectPixelIncrement(0, 1), m_radius);
    if (m_repaint)
        m_repaint();
    if (held) {
        if (!m_dragging) {
            m_dragging = true;
            m_dragStart = world;
            // A low corner above the high one marks the box as empty. The first deform of the new
            // drag then doesn't merge with the box of an earlier one.
            m_reachLow = Eigen::Vector3i::Constant(1);
            m_reachHigh = Eigen::Vector3i::Zero();
            return true;
        }
        // The field is always computed from the start of the drag and not from the last position,
        // so the moves in between don't add up.
        deform(m_dragStart, world);
        return true;
    }
    if (m_dragging) {
        applyDeformation();
        m_dragging = false;
    }
    return false;
}

void DeformationLogic::deform(const Eigen::Vector3d &from, const Eigen::Vector3d &to)
{
    if (!m_deformation || !m_gpu || !m_dataSet || !makeCurrent())
        return;
    SharedImage &field = m_deformation->displacementField();
    const ImageDescriptor &fd = field.descriptor();
    // worldToPixel puts whole numbers at voxel centres. Adding 0.5 moves them to the voxel
    // borders, so the centre of voxel 3 becomes 3.5 for the shader.
    Eigen::Vector3d fromPixel = field.worldToPixel(from) + Eigen::Vector3d::Constant(0.5);
    Eigen::Vector3d toPixel = field.worldToPixel(to) + Eigen::Vector3d::Constant(0.5);
    const SharedImage *image = m_dataSet->image()->get();
    if (image->descriptor().slices <= 1 && image->descriptor().height > 1) {
        fromPixel.z() = 0.0;
        toPixel.z() = 0.0;
    }

    // The voxels this drag reaches: the radius around every cursor position so far.
    const Eigen::Vector3i size(fd.width, fd.height, fd.slices);
    const Eigen::Vector3d centre = field.worldToPixel(to);
    Eigen::Vector3i low, high;
    for (int a = 0; a < 3; ++a) {
        // The radius in voxels plus one as a margin. With a radius of 10 mm and 1 mm field voxels
        // the reach is 11; a centre at 40.3 then gives floor(29.3) = 29 to ceil(51.3) = 52,
        // clamped to the field.
        const double reach = m_radius / fd.spacing[a] + 1.0;
        low[a] = std::clamp(int(std::floor(centre[a] - reach)), 0, size[a] - 1);
        high[a] = std::clamp(int(std::ceil(centre[a] + reach)), 0, size[a] - 1);
    }
    // The box only grows during a drag. Voxels written for an earlier cursor position must be
    // computed again, or they would keep displacements that no longer fit the current one.
    if ((m_reachHigh.array() >= m_reachLow.array()).all()) {
        low = low.cwiseMin(m_reachLow);
        high = high.cwiseMax(m_reachHigh);
    }
    m_reachLow = low;
    m_reachHigh = high;

    GL::ImageProgram &program = *m_gpu->fieldProgram;
    program.setArgument("u_from", fromPixel);
    program.setArgument("u_to", toPixel);
    program.setArgument("u_spacing", Eigen::Vector3d(fd.spacing));
    program.setArgument("u_pow", 5.0f);
    program.setArgument("u_defDownsampleFactor", m_downsample);
    program.setArgument("u_radius", float(m_radius));
    program.setArgument("u_mat", pixelToWorldLinear(field));
    if (m_gpu->labels)
        program.setArgument("u_labels", *m_gpu->labels);
    program.compute(m_gpu->field->texture(),
                    Geometry::AlignedBox(low.cast<double>(), high.cast<double>()));
    program.unbindImages();
    program.disable();
    // Brings the CPU copy of the field up to date, for the computed box only.
    m_gpu->field->download(low, high);
    if (m_repaint)
        m_repaint();
}

bool DeformationLogic::applyDeformation()
{
    SharedImageSet *labelMap = activeLabelMap(m_dataSet);
    if (!m_deformation || !m_gpu || !labelMap || m_previousFrame < 0
        || m_previousFrame >= labelMap->size())
        return false;
    // Writes to the frame that carries the field, which is the one the user saw deformed.
    SharedImage &labels = *labelMap->get(m_previousFrame);
    const ImageDescriptor &ld = labels.descriptor();
    const bool reached = (m_reachHigh.array() >= m_reachLow.array()).all();
    if (reached && makeCurrent()) {
        // The label voxels whose field the drag reached; elsewhere the field is zero and the
        // labels stay as they are.
        const SharedImage &field = m_deformation->displacementField();
        // The bounds start inverted, so the first corner replaces both.
        Eigen::Vector3d low = Eigen::Vector3d::Constant(1e300), high = -low;
        // Each bit of corner picks the low or high side of one axis: corner 5, binary 101, takes
        // high x, low y and high z. All eight are mapped because the field and the labels can
        // differ in resolution. The half voxel covers the outer voxels to their borders.
        for (int corner = 0; corner < 8; ++corner) {
            Eigen::Vector3d p;
            for (int a = 0; a < 3; ++a)
                p[a] = ((corner >> a) & 1) ? m_reachHigh[a] + 0.5 : m_reachLow[a] - 0.5;
            const Eigen::Vector3d q = labels.worldToPixel(field.pixelToWorld(p));
            low = low.cwiseMin(q);
            high = high.cwiseMax(q);
        }
        const Eigen::Vector3i size(ld.width, ld.height, ld.slices);
        Eigen::Vector3i lower, upper;
        for (int a = 0; a < 3; ++a) {
            // Rounds outwards and adds one voxel as a margin: bounds of 19.5 and 41.5 give 18 and
            // 43. Clamping keeps the box inside the label image.
            lower[a] = std::clamp(int(std::floor(low[a])) - 1, 0, size[a] - 1);
            upper[a] = std::clamp(int(std::ceil(high[a])) + 1, 0, size[a] - 1);
        }
        if (!m_gpu->labels || m_gpu->labels->descriptor().width != ld.width
            || m_gpu->labels->descriptor().height != ld.height
            || m_gpu->labels->descriptor().slices != ld.slices)
            m_gpu->labels = std::make_unique<GlImage>(ld);
        // The whole frame is uploaded, so this is skipped while the texture still holds the same
        // frame at the same version.
        if (m_gpu->labelsFrame != &labels || m_gpu->labelsVersion != labels.memVersion()) {
            m_gpu->labels->upload(*labels.mem());
            m_gpu->labelsFrame = &labels;
            m_gpu->labelsVersion = labels.memVersion();
        }
        if (!m_gpu->output || m_gpu->output->descriptor().width != ld.width
            || m_gpu->output->descriptor().height != ld.height
            || m_gpu->output->descriptor().slices != ld.slices)
            m_gpu->output = std::make_unique<GlImage>(ld);

        GL::ImageProgram &program = *m_gpu->applyProgram;
        program.addAbstractIncludeDefinition(*m_gpu->field, 1);
        m_gpu->field->bindArguments(program, labels, "deform");
        // Label values are categories and mustn't be interpolated: halfway between labels 2 and 4
        // lies 3, a different label. Positions outside the image read the border value instead of
        // repeating the edge labels.
        program.setArgument("tex", *m_gpu->labels,
                            GL::Sampler{GL::Sampler::Nearest, GL::Sampler::ClampToBorder});
        program.setArgument("correctionMat", Eigen::Matrix4f(Eigen::Matrix4f::Identity()));
        const bool computed = program.compute(
            *m_gpu->output, Geometry::AlignedBox(lower.cast<double>(), upper.cast<double>()));
        program.unbindImages();
        program.disable();
        // Only the computed box is copied into the frame, and only if the program ran; otherwise
        // the labels keep their values.
        if (computed)
            m_gpu->output->download(*labels.mem(lower, upper), lower, upper);
    }
    if (DataSet::PixelwiseData *layer = m_dataSet->pixelwise())
        layer->incrementDataTimestamp();
    if (m_recordUndo)
        m_recordUndo("Deformation", {std::size_t(m_previousFrame)});
    // Must follow the write. The frame still carries the field, so leaving it would displace the
    // labels a second time on screen.
    resetDisplacementField();
    if (m_repaint)
        m_repaint();
    return true;
}

// Clears the reached box in the texture and in the CPU copy, which have to agree. The field is
// zero outside that box, so an empty box means there is nothing to do.
void DeformationLogic::resetDisplacementField()
{
    if (!m_deformation || !m_gpu)
        return;
    const bool reached = (m_reachHigh.array() >= m_reachLow.array()).all();
    if (!reached)
        return;
    if (makeCurrent()) {
        const Eigen::Vector3d low = m_reachLow.cast<double>(), high = m_reachHigh.cast<double>();
        // An empty program with output clearing zeroes the reached box on the GPU.
        GL::Framebuffer framebuffer;
        for (int z = m_reachLow.z(); z <= m_reachHigh.z(); ++z)
            if (framebuffer.attach(m_gpu->field->texture(), z))
                framebuffer.clear(0, 0, 0, 0, int(low.x()), int(low.y()), int(high.x()),
                                  int(high.y()));
        framebuffer.release();
    }
    // The CPU field follows.
    SharedImage &field = m_deformation->displacementField();
    const ImageDescriptor &fd = field.descriptor();
    auto *values = static_cast<float *>(field.mem(m_reachLow, m_reachHigh)->rawPointer());
    for (int z = m_reachLow.z(); z <= m_reachHigh.z(); ++z)
        for (int y = m_reachLow.y(); y <= m_reachHigh.y(); ++y) {
            // The pointer addresses the whole field, with three floats per voxel and x running
            // fastest. In a 256 x 256 field, voxel (10, 2, 1) starts at 3 * (10 + 256 * (2 + 256 *
            // 1)) = 198174. A row from x = 10 to 20 clears 3 * 11 = 33 floats.
            float *row
                = values
                  + 3
                        * (std::size_t(m_reachLow.x())
                           + std::size_t(fd.width) * (std::size_t(y) + std::size_t(fd.height) * z));
            std::fill(row, row + 3 * std::size_t(m_reachHigh.x() - m_reachLow.x() + 1), 0.0f);
        }
    // Marks the box as empty again, so a second call returns early.
    m_reachLow = Eigen::Vector3i::Constant(1);
    m_reachHigh = Eigen::Vector3i::Zero();
    if (m_repaint)
        m_repaint();
}

}  // namespace Quarvex
