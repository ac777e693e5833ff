/*
 * Keeps a sparse map from frame number to label origin, where a missing entry means None. Storing
 * splits the map into two parallel lists, and loading pairs them up again by position. Loaded
 * pairs pass through addFrame, so the rule that None is never stored holds for them too.
 */
#include "dataset/FrameInfoDataComponent.h"

#include <Quarvex/Core/Properties.h>

#include <algorithm>
#include <vector>

namespace Quarvex {

std::string FrameInfoDataComponent::id() const
{
    return "FrameInfoDataComponent";
}

void FrameInfoDataComponent::addFrame(uint64_t frame, Type type)
{
    if (type == None)
        m_frameTypes.erase(frame);
    else
        m_frameTypes[frame] = type;
}

void FrameInfoDataComponent::removeFrame(uint64_t frame)
{
    m_frameTypes.erase(frame);
}

FrameInfoDataComponent::Type FrameInfoDataComponent::frameType(uint64_t frame) const
{
    auto it = m_frameTypes.find(frame);
    return it == m_frameTypes.end() ? None : it->second;
}

bool FrameInfoDataComponent::hasTypeAtFrame(uint64_t frame, Type type) const
{
    auto it = m_frameTypes.find(frame);
    return it != m_frameTypes.end() && it->second == type;
}

void FrameInfoDataComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    std::vector<uint64_t> indices;
    std::vector<int32_t> types;
    indices.reserve(m_frameTypes.size());
    types.reserve(m_frameTypes.size());
    // Both lists are filled in the same pass, since position is all that links a frame to its
    // type.
    for (const auto &[frame, type] : m_frameTypes) {
        indices.push_back(frame);
        types.push_back(type);
    }
    properties->setParam("FrameIndices", indices);
    properties->setParam("FrameTypes", types);
}

void FrameInfoDataComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    std::vector<uint64_t> indices;
    std::vector<int32_t> types;
    // Both lists are read into locals before the map is cleared, so a missing one leaves the
    // present entries alone.
    if (!properties->param("FrameIndices", indices) || !properties->param("FrameTypes", types))
        return;
    // A stored component with lists of different lengths is malformed; keep the pairs it has.
    m_frameTypes.clear();
    const size_t count = std::min(indices.size(), types.size());
    // Indices 3, 7, 9 with types 2, 1 give frame 3 Annotated and frame 7 Propagated; 9 is dropped.
    // For a repeated index the later pair wins.
    for (size_t i = 0; i < count; ++i)
        addFrame(indices[i], static_cast<Type>(types[i]));
}

bool FrameInfoDataComponent::operator==(const FrameInfoDataComponent &other) const
{
    return m_frameTypes == other.m_frameTypes;
}

}  // namespace Quarvex
