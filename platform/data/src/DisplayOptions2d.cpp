#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>

namespace Quarvex {

namespace {

constexpr const char *kPresetBlock = "WindowLevelPreset";

}  // namespace

std::string DisplayOptions2d::id() const
{
    return "DisplayOptions2d";
}

void DisplayOptions2d::configure(const Properties *properties)
{
    if (!properties)
        return;
    properties->param("window", m_window);
    properties->param("level", m_level);
    properties->param("alpha", m_alpha);
    int mode = m_maskingMode;
    if (properties->param("maskingMode", mode) && mode >= Off && mode <= FillOutside)
        m_maskingMode = MaskingMode(mode);
    properties->param("maskingColor", m_maskingColor);
    const auto blocks = properties->subPropertiesList(kPresetBlock);
    if (!blocks.empty()) {
        m_presets.clear();
        for (const Properties *block : blocks) {
            WindowLevelPreset preset;
            block->param("name", preset.name);
            block->param("window", preset.window);
            block->param("level", preset.level);
            m_presets.push_back(preset);
        }
    }
    changed();
}

void DisplayOptions2d::configuration(Properties *properties) const
{
    if (!properties)
        return;
    properties->setParam("window", m_window);
    properties->setParam("level", m_level);
    properties->setParam("alpha", m_alpha);
    properties->setParam("maskingMode", int(m_maskingMode));
    properties->setParam("maskingColor", m_maskingColor);
    for (const WindowLevelPreset &preset : m_presets) {
        Properties *block = properties->addSubProperties(kPresetBlock);
        block->setParam("name", preset.name);
        block->setParam("window", preset.window);
        block->setParam("level", preset.level);
    }
}

void DisplayOptions2d::setWindow(double window)
{
    m_window = window;
    changed();
}

void DisplayOptions2d::setLevel(double level)
{
    m_level = level;
    changed();
}

void DisplayOptions2d::setAlpha(double alpha)
{
    m_alpha = alpha;
    changed();
}

void DisplayOptions2d::setMaskingMode(MaskingMode mode)
{
    m_maskingMode = mode;
    changed();
}

void DisplayOptions2d::setMaskingColor(const Eigen::Vector4d &color)
{
    m_maskingColor = color;
    changed();
}

void DisplayOptions2d::addWindowLevelPreset(const WindowLevelPreset &preset)
{
    m_presets.push_back(preset);
    changed();
}

bool DisplayOptions2d::removeWindowLevelPreset(int index)
{
    if (index < 0 || index >= int(m_presets.size()))
        return false;
    m_presets.erase(m_presets.begin() + index);
    changed();
    return true;
}

void DisplayOptions2d::applyWindowLevelPreset(int index)
{
    if (index < 0 || index >= int(m_presets.size()))
        return;
    m_window = m_presets[size_t(index)].window;
    m_level = m_presets[size_t(index)].level;
    changed();
}

bool DisplayOptions2d::operator==(const DisplayOptions2d &other) const
{
    return m_window == other.m_window && m_level == other.m_level && m_alpha == other.m_alpha
           && m_maskingMode == other.m_maskingMode && m_maskingColor == other.m_maskingColor
           && m_presets == other.m_presets;
}

void DisplayOptions2d::changed()
{
    signalChanged.emitSignal(*this);
}

}  // namespace Quarvex
