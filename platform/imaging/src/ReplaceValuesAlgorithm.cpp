/*
 * Rewrites pixel values in place according to source and target pairs, deciding either by the
 * pixel's own value or by the value at the same index of a reference image. compute() checks all
 * frames before it writes to the first, so a failed check leaves the target unchanged. It then
 * builds one lookup table from the pairs, applies it frame by frame and, if m_updateLabels is set,
 * moves the label configurations to their new values with the same table.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>

namespace Quarvex {

namespace {

constexpr int kUnmapped = -1;

/// Value → replacement for 0..65535; kUnmapped where a value stays.
using LookupTable = std::vector<int32_t>;

int32_t lookup(const LookupTable &table, double value)
{
    // Negative, fractional and too large values stay unmapped. The negated range test also catches
    // NaN, which must not reach the cast to an index.
    if (!(value >= 0.0 && value <= 65535.0) || value != std::floor(value))
        return kUnmapped;
    return table[size_t(value)];
}

}  // namespace

ReplaceValuesAlgorithm::ReplaceValuesAlgorithm(SharedImageSet *target, SharedImageSet *reference)
    : m_target(target)
    , m_reference(reference)
{
}

ReplaceValuesAlgorithm::~ReplaceValuesAlgorithm() = default;

// Accepts one or two images and nothing else; the first becomes the target, the second the
// reference. With a null `out` it just answers whether the data fit, otherwise the caller receives
// a new object through a raw pointer.
bool ReplaceValuesAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    const auto images = data.getImages();
    if (images.empty() || images.size() > 2 || int(images.size()) != data.size())
        return false;
    if (out)
        *out = new ReplaceValuesAlgorithm(images[0], images.size() == 2 ? images[1] : nullptr);
    return true;
}

void ReplaceValuesAlgorithm::setReplaceValues(std::vector<uint16_t> sources,
                                              std::vector<uint16_t> targets)
{
    m_sources = std::move(sources);
    m_targets = std::move(targets);
}

void ReplaceValuesAlgorithm::compute()
{
    setStatus(Running);
    if (!m_target || m_target->empty()) {
        setStatus(IncompleteInput);
        return;
    }
    if (m_sources.size() != m_targets.size()) {
        QVX_LOG_ERROR("ReplaceValues", "{} source values but {} target values", m_sources.size(),
                      m_targets.size());
        setStatus(Error);
        return;
    }
    for (int i = 0; i < m_target->size(); ++i) {
        const ImageDescriptor &d = m_target->get(i)->descriptor();
        if (d.pixelType == PixelType::Half) {
            QVX_LOG_ERROR("ReplaceValues", "Half-float images are not supported");
            setStatus(Error);
            return;
        }
        // A reference of one frame serves every target frame, otherwise frames pair by index.
        // Element counts are what has to agree, since both buffers are walked with one flat index.
        if (m_reference) {
            const SharedImage *ref = m_reference->get(m_reference->size() == 1 ? 0 : i);
            if (!ref || ref->mem()->elements() != m_target->get(i)->mem()->elements()) {
                QVX_LOG_ERROR("ReplaceValues", "The reference image does not match frame {}", i);
                setStatus(Error);
                return;
            }
        }
    }
    // One table from the values before any change: pairs apply simultaneously.
    LookupTable table(65536, kUnmapped);
    // With the pairs 1 to 2 and 2 to 3, a pixel of 1 ends as 2 and not 3, because it is looked up
    // once. If a source is listed twice, the last pair wins.
    for (size_t i = 0; i < m_sources.size(); ++i)
        table[m_sources[i]] = m_targets[i];

    bool clamped = false;
    for (int i = 0; i < m_target->size(); ++i) {
        const MemImage *ref
            = m_reference ? m_reference->get(m_reference->size() == 1 ? 0 : i)->mem() : nullptr;
        visitTyped(*m_target->mem(i), [&](auto &image) {
            using T = typename std::decay_t<decltype(image)>::ValueType;
            T *values = image.pointer();
            const size_t n = image.elements();
            if constexpr (std::is_same_v<T, uint8_t>) {
                if (!ref) {
                    // Label maps: one 256-entry table over all cores.
                    std::array<uint8_t, 256> bytes;
                    // All 256 byte values are resolved up front, clamping included, so the pixel
                    // loop is a bare table read that threads can share.
                    for (int v = 0; v < 256; ++v) {
                        const int32_t to = table[size_t(v)];
                        clamped = clamped || to > 255;
                        bytes[size_t(v)]
                            = to == kUnmapped ? uint8_t(v) : uint8_t(std::min(to, 255));
                    }
#pragma omp parallel for schedule(static) if (n >= (size_t(1) << 20))
                    for (long long k = 0; k < (long long)n; ++k)
                        values[k] = bytes[values[k]];
                    return;
                }
            }
            for (size_t k = 0; k < n; ++k) {
                const int32_t to = lookup(table, ref ? ref->valueAtIndex(k) : double(values[k]));
                if (to == kUnmapped)
                    continue;
                if constexpr (std::is_integral_v<T>) {
                    // A uint8_t image with a reference comes through here: a target of 300 is
                    // stored as 255.
                    if (to > int32_t(std::numeric_limits<T>::max())) {
                        clamped = true;
                        values[k] = std::numeric_limits<T>::max();
                        continue;
                    }
                }
                values[k] = T(to);
            }
        });
    }
    if (clamped)
        QVX_LOG_WARN("ReplaceValues", "Target values above the image's range were clamped");

    auto *labels = m_updateLabels ? m_target->components().get<LabelDataComponent>() : nullptr;
    if (labels) {
        std::map<int, LabelDataComponent::LabelConfig> moved;
        // Unmapped entries go in first, so a moved configuration replaces one already at its new
        // value: with the pair 1 to 2, label 2 ends with the configuration of label 1. The
        // separate map keeps one move from feeding into the next.
        for (const auto &[value, config] : labels->labelConfigs())
            if (lookup(table, value) == kUnmapped)
                moved[value] = config;
        for (const auto &[value, config] : labels->labelConfigs()) {
            const int32_t to = lookup(table, value);
            if (to != kUnmapped)
                moved[to] = config;
        }
        labels->setLabelConfigs(std::move(moved));
    }
    setStatus(Success);
}

}  // namespace Quarvex
