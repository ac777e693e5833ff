/*
 * Maps integer pixel values to label settings (name, colour, visibility, layer) and keeps two
 * visibility switches for the whole set. Settings come from properties, from setters or from
 * scanning the pixels of an image set. Edits to an existing component end in signalLabelsChanged,
 * sent after the state is updated so that listeners read the new one. Multi-channel label images
 * can also be split into one image set per channel, each with its own matching labels.
 */
#include <Quarvex/Core/Math.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <set>

namespace Quarvex {

namespace {

constexpr const char *kLabelBlock = "Label";

/// Values present in channel 0 of every frame; integer values only.
std::set<int> presentValues(const SharedImageSet &set)
{
    std::set<int> values;
    for (const auto &frame : set.frames()) {
        const MemImage *mem = static_cast<const SharedImage &>(*frame).mem();
        // Used as the loop step, so it must be at least 1 or the loops below would not advance.
        const size_t channels = size_t(std::max(mem->descriptor().channels, 1));
        if (const auto *u8 = mem->as<uint8_t>()) {
            // With only 256 possible values, a flag table replaces one set insertion per pixel;
            // the set is filled once per frame afterwards.
            std::array<bool, 256> seen{};
            const uint8_t *p = u8->pointer();
            // Channels are interleaved, so with 3 channels this visits elements 0, 3, 6 and so on.
            for (size_t i = 0; i < mem->elements(); i += channels)
                seen[p[i]] = true;
            for (int v = 0; v < 256; ++v) {
                if (seen[size_t(v)])
                    values.insert(v);
            }
            continue;
        }
        for (size_t i = 0; i < mem->elements(); i += channels) {
            const double v = mem->valueAtIndex(i);
            // The range test comes before the cast because converting an out-of-range double to
            // int is undefined. 7.0 and -3.0 are kept, while 2.5, NaN and infinities are skipped.
            if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 2147483647.0)
                values.insert(int(v));
        }
    }
    return values;
}

}  // namespace

LabelDataComponent::LabelDataComponent(const SharedImageSet * /*set*/) {}

std::string LabelDataComponent::id() const
{
    return "LabelDataComponent";
}

void LabelDataComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    // Null properties change nothing, but a missing switch goes back to true instead of keeping
    // its current value.
    m_visible2d = properties->param("visible2d", true);
    m_visible3d = properties->param("visible3d", true);
    // Built aside and then moved in, so the labels are replaced, not merged: properties without
    // label blocks leave the map empty.
    std::map<int, LabelConfig> labels;
    for (const Properties *block : properties->subPropertiesList(kLabelBlock)) {
        int value = 0;
        // A block without a value cannot be assigned to a pixel value and is skipped.
        if (!block->param("value", value))
            continue;
        LabelConfig config;
        block->param("name", config.name);
        block->param("color", config.color);
        block->param("visible2d", config.visible2d);
        block->param("visible3d", config.visible3d);
        block->param("layer", config.layer);
        // If two blocks carry the same value, the later one wins.
        labels[value] = config;
    }
    m_labels = std::move(labels);
    signalLabelsChanged.emitSignal();
}

void LabelDataComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    properties->setParam("visible2d", m_visible2d);
    properties->setParam("visible3d", m_visible3d);
    // Writes one block per label in ascending value order, under the keys that configure() reads.
    for (const auto &[value, config] : m_labels) {
        Properties *block = properties->addSubProperties(kLabelBlock);
        block->setParam("value", value);
        block->setParam("name", config.name);
        block->setParam("color", config.color);
        block->setParam("visible2d", config.visible2d);
        block->setParam("visible3d", config.visible3d);
        block->setParam("layer", config.layer);
    }
}

void LabelDataComponent::setLabelConfigs(std::map<int, LabelConfig> labels)
{
    m_labels = std::move(labels);
    signalLabelsChanged.emitSignal();
}

void LabelDataComponent::setLabelConfig(int value, const LabelConfig &config)
{
    m_labels[value] = config;
    signalLabelsChanged.emitSignal();
}

bool LabelDataComponent::removeLabel(int value)
{
    // Removing an unknown value is reported as false and sends no signal.
    if (m_labels.erase(value) == 0)
        return false;
    signalLabelsChanged.emitSignal();
    return true;
}

LabelDataComponent::LabelConfig LabelDataComponent::defaultLabelConfig(int value)
{
    LabelConfig config;
    // Value 0 is the background and starts hidden in both views.
    if (value == 0) {
        config.name = "Background";
        config.visible2d = false;
        config.visible3d = false;
        return config;
    }
    // The palette is generated on the first call and shared by later ones.
    static const std::vector<Eigen::Vector4d> colors = Math::generateUniqueColors(255, true);
    config.name = fmt::format("Label {}", value);
    // Value 1 takes the first colour, and values past the end of the palette start over: with 255
    // colours, value 256 gives index 255 % 255 = 0. The unsigned cast also keeps the index in
    // range for negative values.
    config.color = colors[size_t(value - 1) % colors.size()];
    return config;
}

void LabelDataComponent::setDefaultLabelConfig(int value)
{
    setLabelConfig(value, defaultLabelConfig(value));
}

void LabelDataComponent::detectLabels(const SharedImageSet &set)
{
    bool added = false;
    for (int value : presentValues(set)) {
        if (!hasLabel(value)) {
            // Labels already configured are left as they are. Writing to the map directly, not
            // through setLabelConfig(), allows one signal for the whole scan instead of one per
            // label.
            m_labels[value] = defaultLabelConfig(value);
            added = true;
        }
    }
    if (added)
        signalLabelsChanged.emitSignal();
}

void LabelDataComponent::removeUnusedLabels(const SharedImageSet &set)
{
    const std::set<int> present = presentValues(set);
    bool removed = false;
    for (auto it = m_labels.begin(); it != m_labels.end();) {
        if (present.count(it->first) == 0) {
            // erase() returns the next valid iterator, so the iterator is advanced by hand only in
            // the other branch. The background entry goes too if no pixel holds 0.
            it = m_labels.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed)
        signalLabelsChanged.emitSignal();
}

void LabelDataComponent::setLabelColor(int value, const Eigen::Vector4d &color)
{
    auto it = m_labels.find(value);
    // Only recolours existing labels; an unknown value neither creates an entry nor sends a
    // signal.
    if (it == m_labels.end())
        return;
    it->second.color = color;
    signalLabelsChanged.emitSignal();
}

void LabelDataComponent::setVisibility2d(bool visible)
{
    m_visible2d = visible;
    signalLabelsChanged.emitSignal();
}

void LabelDataComponent::setVisibility3d(bool visible)
{
    m_visible3d = visible;
    signalLabelsChanged.emitSignal();
}

std::vector<std::unique_ptr<SharedImageSet>>
LabelDataComponent::convertOverlapEncoderToLayers(const SharedImageSet &set)
{
    std::vector<std::unique_ptr<SharedImageSet>> layers;
    const SharedImage *first = set.get(0);
    // An empty result means there is nothing to split: the set has no first image, or that image
    // has a single channel.
    if (!first || first->descriptor().channels <= 1)
        return layers;
    // The first frame decides how many layers are made, even if later frames have other channel
    // counts.
    const int channels = first->descriptor().channels;
    const auto *source = set.components().get<LabelDataComponent>();
    for (int c = 0; c < channels; ++c) {
        auto layer = set.clone(SharedImageSet::StructureOnly | SharedImageSet::WithoutComponents);
        for (const auto &frame : set.frames()) {
            const MemImage *mem = static_cast<const SharedImage &>(*frame).mem();
            ImageDescriptor d = mem->descriptor();
            const int frameChannels = d.channels;
            d.channels = 1;
            // Zero-filling would be wasted work, since the copy loop below writes every voxel.
            auto out = MemImage::createUninitialized(d);
            const size_t voxels = out->elements();
            const int typeSize = d.typeSize();
            const auto *src = static_cast<const uint8_t *>(mem->rawPointer());
            auto *dst = static_cast<uint8_t *>(out->rawPointer());
            // A frame with fewer channels than the first repeats its last one: with 2 channels,
            // layer 2 is filled from channel 1.
            const int channel = std::min(c, frameChannels - 1);
            for (size_t v = 0; v < voxels; ++v) {
                // Copies raw bytes, so one loop serves all pixel types. For voxel 4, channel 1 of
                // 3 and 2-byte pixels, the source offset is (4 * 3 + 1) * 2 = 26 and the target
                // offset is 8.
                std::copy_n(src + (v * size_t(frameChannels) + size_t(channel)) * size_t(typeSize),
                            typeSize, dst + v * size_t(typeSize));
            }
            layer->add(std::make_shared<SharedImage>(std::move(out), frame->matrix()));
        }
        layer->selection().setFocus(set.selection().focus());
        auto labels = std::make_unique<LabelDataComponent>();
        if (source) {
            labels->m_visible2d = source->m_visible2d;
            labels->m_visible3d = source->m_visible3d;
            for (const auto &[value, config] : source->m_labels) {
                // Each layer keeps the labels assigned to its channel, plus the background,
                // whatever layer that one names.
                if (config.layer == c || value == 0) {
                    LabelConfig copy = config;
                    // The new set has a single channel, so its labels all belong to layer 0.
                    copy.layer = 0;
                    labels->m_labels[value] = copy;
                }
            }
        }
        // Added even when the source has no label component; the layer then carries an empty label
        // map.
        layer->components().add(std::move(labels));
        layers.push_back(std::move(layer));
    }
    return layers;
}

bool LabelDataComponent::operator==(const LabelDataComponent &other) const
{
    return m_labels == other.m_labels && m_visible2d == other.m_visible2d
           && m_visible3d == other.m_visible3d;
}

}  // namespace Quarvex
