/*
 * Implements the display options common to 2D and 3D: opacity, masking and window/level presets.
 * Window and level live in the derived classes, so this code sets them through storeWindowLevel()
 * and then calls changed(). The shared load, save and compare helpers are called from the derived
 * classes' own methods.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptionsBase.h>

namespace Quarvex {

namespace {

constexpr const char *kPresetBlock = "WindowLevelPreset";

}  // namespace

void DisplayOptionsBase::setAlpha(double alpha)
{
    m_alpha = alpha;
    changed();
}

void DisplayOptionsBase::setMaskingMode(MaskingMode mode)
{
    m_maskingMode = mode;
    changed();
}

void DisplayOptionsBase::setMaskingColor(const Eigen::Vector4d &color)
{
    m_maskingColor = color;
    changed();
}

void DisplayOptionsBase::addWindowLevelPreset(const WindowLevelPreset &preset)
{
    m_presets.push_back(preset);
    changed();
}

bool DisplayOptionsBase::removeWindowLevelPreset(int index)
{
    // Rejected indexes leave the list untouched and send no signal.
    if (index < 0 || index >= int(m_presets.size()))
        return false;
    m_presets.erase(m_presets.begin() + index);
    changed();
    return true;
}

void DisplayOptionsBase::applyWindowLevelPreset(int index)
{
    // An index outside the list is ignored silently.
    if (index < 0 || index >= int(m_presets.size()))
        return;
    const WindowLevelPreset &preset = m_presets[size_t(index)];
    storeWindowLevel(preset.window, preset.level);
    changed();
}

void DisplayOptionsBase::setWindowLevel(double window, double level)
{
    // Setting both values through one hook gives listeners a single signal and no half-updated
    // pair.
    storeWindowLevel(window, level);
    changed();
}

// Does not signal; the derived configure() does so after its own fields are read too.
void DisplayOptionsBase::configureShared(const Properties &properties)
{
    properties.param("alpha", m_alpha);
    // Read as a plain integer and checked before the cast, so an out-of-range number keeps the
    // current mode.
    int mode = m_maskingMode;
    if (properties.param("maskingMode", mode) && mode >= Off && mode <= FillOutside)
        m_maskingMode = MaskingMode(mode);
    properties.param("maskingColor", m_maskingColor);
    const auto blocks = properties.subPropertiesList(kPresetBlock);
    // Without preset blocks the present presets stay; otherwise the blocks replace them all.
    if (blocks.empty())
        return;
    m_presets.clear();
    for (const Properties *block : blocks) {
        WindowLevelPreset preset;
        block->param("name", preset.name);
        block->param("window", preset.window);
        block->param("level", preset.level);
        m_presets.push_back(preset);
    }
}

void DisplayOptionsBase::sharedConfiguration(Properties &properties) const
{
    properties.setParam("alpha", m_alpha);
    properties.setParam("maskingMode", int(m_maskingMode));
    properties.setParam("maskingColor", m_maskingColor);
    for (const WindowLevelPreset &preset : m_presets) {
        Properties *block = properties.addSubProperties(kPresetBlock);
        block->setParam("name", preset.name);
        block->setParam("window", preset.window);
        block->setParam("level", preset.level);
    }
}

bool DisplayOptionsBase::sharedEquals(const DisplayOptionsBase &other) const
{
    return m_alpha == other.m_alpha && m_maskingMode == other.m_maskingMode
           && m_maskingColor == other.m_maskingColor && m_presets == other.m_presets;
}

}  // namespace Quarvex
