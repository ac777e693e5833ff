/*
 * Reads the tool's stored settings and turns them into the limit on how many components an
 * analysis keeps.
 */
#include "tools/labelmap/ConnectedComponentsSettings.h"

#include <Quarvex/Core/Properties.h>

#include <algorithm>
#include <cstdint>

namespace Quarvex {

void ConnectedComponentsSettings::configure(const Properties *properties)
{
    if (!properties)
        return;
    bool flag = false;
    uint32_t number = 0;
    if (properties->param("autoStart", flag))
        autoStart = flag;
    // Clamped while still unsigned, so a huge number ends at 99999 instead of turning negative in
    // the cast.
    if (properties->param("minimumComponentSize", number))
        minimumComponentSize = int(std::clamp<uint32_t>(number, 1, kMaximumMinimumSize));
    if (properties->param("onlyNBiggest", flag))
        onlyNBiggest = flag;
    if (properties->param("numberBiggest", number))
        numberBiggest = int(std::clamp<uint32_t>(number, 1, kMaximumNumberBiggest));
}

int ConnectedComponentsSettings::maximumCount() const
{
    // One is added for the background: numberBiggest 3 gives 4.
    return onlyNBiggest ? numberBiggest + 1 : kMaximumNumberBiggest + 1;
}

}  // namespace Quarvex
