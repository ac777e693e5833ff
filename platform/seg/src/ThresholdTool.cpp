#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/ThresholdTool.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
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

// Voxels handled as one unit: small enough for the masks to stay in the first-level cache,
// large enough that a worker's share is a long run of them.
constexpr long long kBlock = 8192;
// Frames with fewer voxels run on the calling thread.
constexpr long long kParallelVoxels = 262144;

// The test `a <= v <= b` on stored values. Integer elements compare against the bounds rounded
// inwards to the element type, so the loop needs no conversion and vectorises; the others
// compare as double, as the range was given.
template <class T> struct InRange
{
    using Bound = std::conditional_t<std::is_integral_v<T>, T, double>;
    Bound lo{};
    Bound hi{};
    bool none = false;  ///< no value of T lies in the range

    InRange(double a, double b)
    {
        if constexpr (std::is_integral_v<T>) {
            const double first = std::ceil(a), last = std::floor(b);
            constexpr double tmin = double(std::numeric_limits<T>::lowest());
            constexpr double tmax = double(std::numeric_limits<T>::max());
            none = !(first <= last) || first > tmax || last < tmin;
            if (!none) {
                lo = T(std::max(first, tmin));
                hi = T(std::min(last, tmax));
            }
        } else {
            lo = a;
            hi = b;
            none = !(a <= b);
        }
    }
    bool operator()(T v) const { return Bound(v) >= lo && Bound(v) <= hi; }
};

// mask[i] = 1 where the first channel of voxel `first + i` is in range, for `n` voxels.
template <class T>
void markBlock(const T *p, int channels, long long first, long long n, const InRange<T> &in,
               uint8_t *mask)
{
    if (channels == 1) {
        const T *q = p + first;
#pragma omp simd
        for (long long i = 0; i < n; ++i)
            mask[i] = uint8_t(in(q[i]));
    } else {
        const T *q = p + first * channels;
        for (long long i = 0; i < n; ++i)
            mask[i] = uint8_t(in(q[i * channels]));
    }
}

// The label values a write must leave alone: those preserved and the label written itself.
// Up to eight are compared directly (vectorises); more go through the 256-entry table.
struct Untouchable
{
    std::array<uint8_t, 8> few{};
    const std::array<bool, 256> *table = nullptr;

    Untouchable(uint8_t label, const std::array<bool, 256> &preserved)
    {
        few.fill(label);
        int count = 1;
        for (int v = 0; v < 256; ++v) {
            if (!preserved[size_t(v)] || v == label)
                continue;
            if (count == int(few.size())) {
                table = &preserved;
                return;
            }
            few[size_t(count++)] = uint8_t(v);
        }
    }
};

// Over one block: where the mask is set and the current label may change, write `label`;
// returns how many changed. Only cache lines with a change are stored to, so the untouched
// parts of the label map stay clean.
template <class Skip>
long long writeBlock(const uint8_t *mask, long long n, uint8_t label, Skip skip, uint8_t *out)
{
    constexpr long long kLine = 64;
    long long changed = 0;
    for (long long s = 0; s < n; s += kLine) {
        const long long m = std::min(kLine, n - s);
        uint8_t take[kLine];
        uint32_t lineChanged = 0;
#pragma omp simd reduction(+ : lineChanged)
        for (long long i = 0; i < m; ++i) {
            take[i] = mask[s + i] & uint8_t(!skip(out[s + i]));
            lineChanged += take[i];
        }
        if (lineChanged == 0)
            continue;
        changed += lineChanged;
#pragma omp simd
        for (long long i = 0; i < m; ++i)
            out[s + i] = take[i] ? label : out[s + i];
    }
    return changed;
}

template <class T> void maskTyped(const TypedImage<T> &image, double lo, double hi, uint8_t *mask)
{
    const ImageDescriptor &d = image.descriptor();
    const std::pair<double, double> range = storedRange(d, lo, hi);
    const InRange<T> in(range.first, range.second);
    const long long voxels = (long long)d.width * d.height * d.slices;
    if (in.none) {
        std::fill(mask, mask + voxels, uint8_t(0));
        return;
    }
    const T *p = image.pointer();
    const int channels = d.channels;
    const long long blocks = (voxels + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(static) if (voxels > kParallelVoxels)
    for (long long b = 0; b < blocks; ++b) {
        const long long first = b * kBlock;
        markBlock(p, channels, first, std::min(kBlock, voxels - first), in, mask + first);
    }
}

template <class T>
long long writeRange(const TypedImage<T> &image, double lo, double hi, uint8_t label,
                     const std::array<bool, 256> &preserved, uint8_t *out)
{
    const ImageDescriptor &d = image.descriptor();
    const std::pair<double, double> range = storedRange(d, lo, hi);
    const InRange<T> in(range.first, range.second);
    if (in.none)
        return 0;
    const Untouchable untouchable(label, preserved);
    const auto &few = untouchable.few;
    const auto *table = untouchable.table;
    const auto skipFew = [few](uint8_t v) {
        return (v == few[0]) | (v == few[1]) | (v == few[2]) | (v == few[3]) | (v == few[4])
               | (v == few[5]) | (v == few[6]) | (v == few[7]);
    };
    const auto skipTable = [table, label](uint8_t v) { return v == label || (*table)[v]; };

    const T *p = image.pointer();
    const long long voxels = (long long)d.width * d.height * d.slices;
    const int channels = d.channels;
    const long long blocks = (voxels + kBlock - 1) / kBlock;
    long long changed = 0;
#pragma omp parallel if (voxels > kParallelVoxels)
    {
        alignas(64) uint8_t mask[kBlock];
#pragma omp for reduction(+ : changed) schedule(static)
        for (long long b = 0; b < blocks; ++b) {
            const long long first = b * kBlock;
            const long long n = std::min(kBlock, voxels - first);
            markBlock(p, channels, first, n, in, mask);
            changed += table ? writeBlock(mask, n, label, skipTable, out + first)
                             : writeBlock(mask, n, label, skipFew, out + first);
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
