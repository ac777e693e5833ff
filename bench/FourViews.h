// What the probes that run the application on the real-size CT wait for: the four-view layout
// showing a volume.
#pragma once

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>

namespace Quarvex::Bench {

/// Whether every slice view and the 3D view of `display` is laid out and shows a volume.
inline bool showsVolumeInFourViews(const GUI::Display &display)
{
    int showing = 0;
    for (const auto &view : display.views()) {
        if (view->kind() == GUI::View::View2D)
            continue;
        const SharedImageSet *data = view->primaryData();
        if (!view->isVisible() || view->viewport().isEmpty() || !data || data->empty())
            return false;
        ++showing;
    }
    return showing == 4;
}

}  // namespace Quarvex::Bench
