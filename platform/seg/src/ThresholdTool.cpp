#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/ThresholdTool.h>

#include <cmath>
#include <utility>

namespace Quarvex::Seg {

namespace {

// Compare stored values: original = stored / scale - shift, so the range maps back through
// the inverse (the order flips for a negative scale).
std::pair<double, double> storedRange(const ImageDescriptor &d, double lo, double hi)
{
    double a = d.toStored(lo), b = d.toStored(hi);
    if (a > b)
        std::swap(a, b);
    return {a, b};
}

template <class T> void maskTyped(const TypedImage<T> &image, double lo, double hi, uint8_t *mask)
{
    const ImageDescriptor &d = image.descriptor();
    const std::pair<double, double> range = storedRange(d, lo, hi);
    const double a = range.first, b = range.second;
    const T *p = image.pointer();
    const long long voxels = (long long)d.width * d.height * d.slices;
    const int channels = d.channels;
#pragma omp parallel for schedule(static) if (voxels > 262144)
    for (long long i = 0; i < voxels; ++i) {
        const double v = double(p[i * channels]);
        mask[i] = v >= a && v <= b;
    }
}

template <class T>
long long writeRange(const TypedImage<T> &image, double lo, double hi, uint8_t label,
                     const std::array<bool, 256> &preserved, uint8_t *out)
{
    const ImageDescriptor &d = image.descriptor();
    const std::pair<double, double> range = storedRange(d, lo, hi);
    const double a = range.first, b = range.second;
    const T *p = image.pointer();
    const long long voxels = (long long)d.width * d.height * d.slices;
    const int channels = d.channels;
    long long changed = 0;
#pragma omp parallel for reduction(+ : changed) schedule(static) if (voxels > 262144)
    for (long long i = 0; i < voxels; ++i) {
        const double v = double(p[i * channels]);
        const uint8_t current = out[i];
        if (v >= a && v <= b && current != label && !preserved[current]) {
            out[i] = label;
            ++changed;
        }
    }
    return changed;
}

}  // namespace

void thresholdMask(const SharedImage &image, double lo, double hi, uint8_t *mask)
{
    const MemImage *mem = image.mem();
    if (!mem)
        return;
    visitTyped(const_cast<MemImage &>(*mem),
               [&](const auto &typed) { maskTyped(typed, lo, hi, mask); });
}

ThresholdTool::ThresholdTool(DisplayWidgetMultiAdapter display)
    : m_display(display)
{
}

ThresholdTool::~ThresholdTool()
{
    showPreview(false);
}

void ThresholdTool::setTargetLabelMap(const SharedImageSet *image, SharedImageSet *labelMap)
{
    showPreview(false);
    m_image = image;
    m_labelMap = labelMap;
    m_preview.reset();
    if (m_enabled) {
        updatePreview();
        showPreview(true);
    }
}

void ThresholdTool::enable()
{
    m_enabled = true;
    updatePreview();
    showPreview(true);
}

void ThresholdTool::disable()
{
    showPreview(false);
    m_enabled = false;
    m_preview.reset();
    m_display.update();
}

void ThresholdTool::setRangeOriginal(double lo, double hi)
{
    m_lo = lo;
    m_hi = hi;
    if (m_enabled)
        updatePreview();
}

void ThresholdTool::setPreserveLabel(uint8_t label, bool preserve)
{
    m_preserved[label] = preserve;
}

void ThresholdTool::setActiveLabel(uint8_t label)
{
    m_label = label;
}

void ThresholdTool::setPreviewColor(const Eigen::Vector4d &color)
{
    m_color = color;
    if (m_enabled)
        updatePreview();
}

std::size_t ThresholdTool::apply(int frame)
{
    if (!m_image || !m_labelMap)
        return 0;
    const SharedImage *image = m_image->get(frame);
    SharedImage *labels = m_labelMap->get(frame);
    if (!image || !labels || !image->mem() || !std::as_const(*labels).mem())
        return 0;
    const ImageDescriptor &id = image->descriptor();
    const ImageDescriptor &ld = labels->descriptor();
    if (id.width != ld.width || id.height != ld.height || id.slices != ld.slices
        || ld.pixelType != PixelType::UInt8 || ld.channels != 1)
        return 0;
    // One pass over the frame: compare, skip preserved labels, write, count.
    long long changed = 0;
    auto *out = static_cast<uint8_t *>(labels->mem()->rawPointer());
    visitTyped(const_cast<MemImage &>(*image->mem()), [&](const auto &typed) {
        changed = writeRange(typed, m_lo, m_hi, m_label, m_preserved, out);
    });
    if (m_enabled && m_labelMap->get() == labels)
        updatePreview();
    return std::size_t(changed);
}

void ThresholdTool::updatePreview()
{
    if (!m_enabled)
        return;
    const SharedImage *image = m_image ? m_image->get() : nullptr;
    if (!image || !image->mem()) {
        showPreview(false);
        m_preview.reset();
        return;
    }
    const ImageDescriptor &id = image->descriptor();
    const bool fresh = !m_preview || !m_preview->get()
                       || m_preview->get()->descriptor().width != id.width
                       || m_preview->get()->descriptor().height != id.height
                       || m_preview->get()->descriptor().slices != id.slices;
    if (fresh) {
        showPreview(false);
        ImageDescriptor d(PixelType::UInt8, id.width, id.height, id.slices);
        d.setSpacing(id.spacing, id.isMetric);
        m_preview = std::make_unique<SharedImageSet>(
            std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(d), image->matrix()));
        m_preview->setModality(Modality::Label);
        m_preview->setName("Threshold preview");
        m_preview->components().getOrCreate<DisplayOptions2d>()->setAlpha(0.5);
    }
    LabelDataComponent::LabelConfig config;
    config.name = "Threshold";
    config.color = m_color;
    config.visible3d = false;
    m_preview->components().getOrCreate<LabelDataComponent>()->setLabelConfigs({{1, config}});
    auto *mask = static_cast<uint8_t *>(m_preview->get()->mem()->rawPointer());
    thresholdMask(*image, m_lo, m_hi, mask);
    // Voxels that apply() would leave alone are not previewed.
    if (m_labelMap && m_labelMap->get() && std::as_const(*m_labelMap).mem()) {
        const MemImage &labels = *std::as_const(*m_labelMap).mem();
        if (labels.elements() == m_preview->get()->mem()->elements()) {
            const auto *current = static_cast<const uint8_t *>(labels.rawPointer());
            const long long n = (long long)labels.elements();
            const auto &preserved = m_preserved;
#pragma omp parallel for schedule(static) if (n > 262144)
            for (long long i = 0; i < n; ++i)
                if (preserved[current[i]])
                    mask[i] = 0;
        }
    }
    if (fresh && m_enabled)
        showPreview(true);
    m_display.update();
}

void ThresholdTool::showPreview(bool show)
{
    if (!m_preview)
        return;
    for (const InteractiveViewAdapter &view : m_display.views(
             DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews)) {
        if (show && view.acceptsData(*m_preview))
            view.showData(m_preview.get());
        else if (!show)
            view.hideData(m_preview.get());
    }
    m_display.update();
}

}  // namespace Quarvex::Seg
