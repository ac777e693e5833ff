/*
 * Keeps 3D display options, with window and level held inside a transfer function instead of
 * separate fields. The shared base handles the other options and reaches window and level through
 * storeWindowLevel().
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions3d.h>

namespace Quarvex {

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
    configureShared(*properties);
    changed();
}

void DisplayOptions3d::configuration(Properties *properties) const
{
    if (!properties)
        return;
    // The function writes into the same property block as the shared options, so their keys must
    // not clash.
    m_transferFunction.configuration(*properties);
    sharedConfiguration(*properties);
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

void DisplayOptions3d::setTransferFunction(const TransferFunction &function)
{
    // Replaces window and level too, since they belong to the function.
    m_transferFunction = function;
    changed();
}

bool DisplayOptions3d::operator==(const DisplayOptions3d &other) const
{
    return m_transferFunction == other.m_transferFunction && sharedEquals(other);
}

// Sends no signal; the base class does so once after both values are set.
void DisplayOptions3d::storeWindowLevel(double window, double level)
{
    m_transferFunction.setWindow(window);
    m_transferFunction.setLevel(level);
}

void DisplayOptions3d::changed()
{
    signalChanged.emitSignal(*this);
}

}  // namespace Quarvex
