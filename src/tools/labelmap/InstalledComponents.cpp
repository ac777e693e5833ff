/*
 * Holds an analysed component image with its number count and its label assignments, and turns
 * them first into display colours and finally into label values. The three have to stay in step:
 * the methods that change a result update image, count or assignments first and call
 * refreshColorMap() last, which rebuilds the colours and emits signalChanged. install() replaces
 * everything, assigning and splitting edit what is there, and accept() only reads the components
 * while it writes into the caller's frame.
 */
#include "tools/labelmap/InstalledComponents.h"

#include "common/Utils.h"
#include "tools/labelmap/ComponentSplitting.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Math.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/Modality.h>
#include <Quarvex/Data/TypedImage.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace Quarvex {

InstalledComponents::InstalledComponents(int threads)
    : m_threads(threads)
{
    auto *labels = m_components.components().getOrCreate<LabelDataComponent>();
    // Gives each possible 8-bit number a default configuration, which stands until
    // refreshColorMap() first replaces it.
    for (int value = 0; value < 256; ++value)
        labels->setDefaultLabelConfig(value);
}

void InstalledComponents::setLabelSource(std::function<ComponentLabels()> source)
{
    m_assignments.setLabelSource(std::move(source));
}

void InstalledComponents::install(std::shared_ptr<SharedImage> components, unsigned count,
                                  ComponentNumbering::NumberMap locked, bool carryAssignments)
{
    // The carried map has to be complete before anything is installed, because it reads the
    // previous image and its assignments, and both are replaced further down.
    ComponentNumbering::NumberMap carried;
    const SharedImage *previous = m_components.get();
    const ComponentNumbering::NumberMap &assigned = m_assignments.assigned();
    if (carryAssignments && !assigned.empty() && previous) {
        // A new component keeps the assignment of the old component under its first voxel.
        const auto &now = *std::as_const(*components).mem()->as<uint8_t>();
        const auto *before = previous->mem()->as<uint8_t>();
        const auto first = ComponentNumbering::firstElements(now, m_threads);
        for (std::size_t c = 0; c < 256; ++c) {
            // A number that does not occur in the new image has no valid first index and is
            // skipped, as is a first voxel that lies beyond the old image.
            if (first[c] >= now.elements() || !before || first[c] >= before->elements())
                continue;
            // If new component 3 starts at element 500 and the old image holds 7 there, 3 takes
            // over the label position of 7. Two new components that both start inside old
            // component 7 both inherit it.
            const auto found = assigned.find(before->pointer()[first[c]]);
            if (found != assigned.end())
                carried[uint8_t(c)] = found->second;
        }
    }
    m_assignments.install(std::move(carried), std::move(locked));
    m_componentCount = count;
    m_components.clear();
    m_components.add(std::move(components));
    m_components.setModality(Modality::Label);
    refreshColorMap();
}

void InstalledComponents::clear()
{
    m_components.clear();
    m_componentCount = 0;
    m_assignments.clear();
}

unsigned InstalledComponents::unassignedCount() const
{
    return m_assignments.unassignedCount(m_componentCount);
}

QString InstalledComponents::unassignedText() const
{
    if (empty())
        return {};
    const unsigned unassigned = unassignedCount();
    // The count 1 gives "1 unassigned component"; 0 takes the plural, "0 unassigned components".
    return QStringLiteral("%1 unassigned component%2")
        .arg(unassigned)
        .arg(unassigned == 1 ? QString() : QStringLiteral("s"));
}

bool InstalledComponents::assign(uint8_t component, uint8_t position)
{
    // The count goes along so that numbers not in use can be refused; a refusal leaves the colours
    // alone and emits nothing.
    if (!m_assignments.assign(component, position, m_componentCount))
        return false;
    refreshColorMap();
    return true;
}

void InstalledComponents::resetAssignments()
{
    m_assignments.reset();
    refreshColorMap();
}

void InstalledComponents::setUnassignedTo(uint8_t position)
{
    if (m_assignments.setUnassignedTo(position, m_componentCount))
        refreshColorMap();
}

void InstalledComponents::setUnassignedToPreviousLabel(const SharedImage &labelFrame)
{
    const SharedImage *componentsFrame = m_components.get();
    // Without a result the component pointer is null, and the colours are rebuilt only if an
    // assignment changed.
    if (m_assignments.setUnassignedToLabelsAt(
            componentsFrame ? componentsFrame->mem()->as<uint8_t>() : nullptr,
            labelFrame.mem()->as<uint8_t>(), m_componentCount, m_threads))
        refreshColorMap();
}

const std::array<Eigen::Vector4d, 256> &InstalledComponents::palePalette()
{
    // Built on the first call and shared by all instances afterwards.
    static const std::array<Eigen::Vector4d, 256> palette = [] {
        std::array<Eigen::Vector4d, 256> pale;
        const std::vector<Eigen::Vector4d> &colors = Utils::colors();
        for (std::size_t i = 0; i < 256; ++i) {
            // Numbers past the end of the default colours start from a zero vector, so their alpha
            // is 0.
            const Eigen::Vector4d color = i < colors.size() ? colors[i] : Eigen::Vector4d::Zero();
            const Eigen::Vector3d hsv = Math::RGBtoHSV(color.head<3>());
            // Only the hue of the default colour is kept: pure red (1, 0, 0) becomes about (0.8,
            // 0.64, 0.64).
            const Eigen::Vector3d rgb
                = Math::HSVtoRGB(Eigen::Vector3d(hsv[0], double(0.2f), double(0.8f)));
            pale[i] = Eigen::Vector4d(rgb[0], rgb[1], rgb[2], color[3]);
        }
        return pale;
    }();
    return palette;
}

void InstalledComponents::refreshColorMap()
{
    const auto &pale = palePalette();
    std::map<int, LabelDataComponent::LabelConfig> configs;
    LabelDataComponent::LabelConfig background;
    background.visible2d = background.visible3d = false;
    configs[0] = background;
    // Numbers not in use are configured too, so a split that brings a new number into use finds
    // its pale colour ready.
    for (int c = 1; c < 256; ++c) {
        LabelDataComponent::LabelConfig config;
        config.color = pale[std::size_t(c)];
        configs[c] = config;
    }
    const ComponentLabels list = m_assignments.labels();
    for (const auto &[component, position] : m_assignments.assigned()) {
        // The label list is read afresh and may be shorter than when the assignment was made; such
        // a component keeps its pale colour.
        if (position >= list.size())
            continue;
        LabelDataComponent::LabelConfig &config = configs[component];
        if (list[position].value != 0) {
            config.color = list[position].color;
            config.visible2d = config.visible3d = true;
        } else {
            config.color = Eigen::Vector4d(0.1, 0.1, 0.1, 1.0);
            config.visible2d = true;
            config.visible3d = false;
        }
    }
    m_components.components().getOrCreate<LabelDataComponent>()->setLabelConfigs(
        std::move(configs));
    // Listeners are told only here, so callers must have the count and the assignments up to date
    // before they call this method.
    signalChanged();
}

std::string InstalledComponents::splitAlongPlane(const Eigen::Vector3d &normal,
                                                 const Eigen::Vector3d &point)
{
    SharedImage *frame = m_components.get();
    // Without a result the text is empty too, the same answer as for a cut without warnings.
    if (!frame)
        return {};
    // The keys of the locked map are component numbers, the values their labels; the split needs
    // only the numbers.
    std::set<uint8_t> leaveAlone;
    for (const auto &entry : m_assignments.locked())
        leaveAlone.insert(entry.first);
    std::string message;
    m_componentCount = ComponentSplitting::splitAlongPlane(*frame, normal, point, leaveAlone,
                                                           message, m_threads);
    refreshColorMap();
    return message;
}

bool InstalledComponents::splitInside(const SharedImageSet &inside)
{
    SharedImage *frame = m_components.get();
    const auto *mask = inside.mem() ? inside.mem()->as<uint8_t>() : nullptr;
    if (!frame || !mask)
        return false;
    auto &components = *frame->mem()->as<uint8_t>();
    // The split edits the component memory directly and returns the matching assignments and
    // count, which must be taken over together.
    ComponentSplitting::OutlineSplit split = ComponentSplitting::splitInside(
        components, *mask, m_componentCount, m_assignments.assigned(), m_assignments.locked());
    if (!split.changed)
        return false;
    m_assignments.replace(std::move(split.assignments), std::move(split.lockedAssignments));
    m_componentCount = split.count;
    // The voxels were changed behind the frame's back, so it has to be told that its memory is
    // newer than other copies of the image.
    frame->setDirtyMem();
    refreshColorMap();
    return true;
}

bool InstalledComponents::accept(SharedImage &labelFrame)
{
    const SharedImage *componentsFrame = m_components.get();
    auto *labelsImage = labelFrame.mem()->as<uint8_t>();
    if (!componentsFrame || !labelsImage)
        return false;
    const auto &components = *componentsFrame->mem()->as<uint8_t>();
    // Checked before the first write, because the translation pairs the two images element by
    // element.
    if (components.elements() != labelsImage->elements()) {
        QVX_LOG_ERROR("", "The label map and the components differ in size; nothing accepted");
        return false;
    }
    // One label value per component number: if component 3 is assigned to a label of value 7,
    // entry 3 is 7 and its voxels become 7.
    const std::array<uint8_t, 256> valueOf = m_assignments.acceptedValues();
    ComponentNumbering::translate(components, *labelsImage, valueOf, m_threads);
    labelFrame.setDirtyMem();
    return true;
}

}  // namespace Quarvex
