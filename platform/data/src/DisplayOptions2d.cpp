/*
 * Keeps window and level as plain numbers for 2D display and leaves the remaining options to the
 * shared base. Setters store first and then emit signalChanged with this object, so listeners read
 * the new state.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>

namespace Quarvex {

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
    configureShared(*properties);
    // One signal covers all fields read above, including the shared ones.
    changed();
}

void DisplayOptions2d::configuration(Properties *properties) const
{
    if (!properties)
        return;
    properties->setParam("window", m_window);
    properties->setParam("level", m_level);
    sharedConfiguration(*properties);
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

bool DisplayOptions2d::operator==(const DisplayOptions2d &other) const
{
    return m_window == other.m_window && m_level == other.m_level && sharedEquals(other);
}

// Stays silent because the base class calls changed() itself after this hook.
void DisplayOptions2d::storeWindowLevel(double window, double level)
{
    m_window = window;
    m_level = level;
}

void DisplayOptions2d::changed()
{
    signalChanged.emitSignal(*this);
}

}  // namespace Quarvex
