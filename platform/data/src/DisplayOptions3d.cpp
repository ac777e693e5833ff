#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions3d.h>

namespace Quarvex {

namespace {

constexpr const char *kPresetBlock = "WindowLevelPreset";

}  // namespace

std::string DisplayOptions3d::id() const
{
    return "DisplayOptions3d";
}

void DisplayOptions3d::configure(const Properties *properties)
{
    if (!properties)
        return;
    // Window, level and the control points sit beside the other fields.
    m_transferFunction.configure(*properties);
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

void DisplayOptions3d::configuration(Properties *properties) const
{
    if (!properties)
        return;
    m_transferFunction.configuration(*properties);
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

void DisplayOptions3d::setWindow(double window)
{
    m_transferFunction.setWindow(window);
    changed();
}

void DisplayOptions3d::setLevel(double level)
{
    m_transferFunction.setLevel(level);
    changed();
}

void DisplayOptions3d::setAlpha(double alpha)
{
    m_alpha = alpha;
    changed();
}

void DisplayOptions3d::setMaskingMode(MaskingMode mode)
{
    m_maskingMode = mode;
    changed();
}

void DisplayOptions3d::setMaskingColor(const Eigen::Vector4d &color)
{
    m_maskingColor = color;
    changed();
}

void DisplayOptions3d::setTransferFunction(const TransferFunction &function)
{
    m_transferFunction = function;
    changed();
}

void DisplayOptions3d::addWindowLevelPreset(const WindowLevelPreset &preset)
{
    m_presets.push_back(preset);
    changed();
}

bool DisplayOptions3d::removeWindowLevelPreset(int index)
{
    if (index < 0 || index >= int(m_presets.size()))
        return false;
    m_presets.erase(m_presets.begin() + index);
    changed();
    return true;
}

void DisplayOptions3d::applyWindowLevelPreset(int index)
{
    if (index < 0 || index >= int(m_presets.size()))
        return;
    m_transferFunction.setWindow(m_presets[size_t(index)].window);
    m_transferFunction.setLevel(m_presets[size_t(index)].level);
    changed();
}

bool DisplayOptions3d::operator==(const DisplayOptions3d &other) const
{
    return m_transferFunction == other.m_transferFunction && m_alpha == other.m_alpha
           && m_maskingMode == other.m_maskingMode && m_maskingColor == other.m_maskingColor
           && m_presets == other.m_presets;
}

void DisplayOptions3d::changed()
{
    signalChanged.emitSignal(*this);
}

}  // namespace Quarvex
