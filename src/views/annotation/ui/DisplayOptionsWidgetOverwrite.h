#pragma once

#include <Quarvex/Views/InteractiveViewOptionsOverlay.h>

#include <unordered_map>

namespace Quarvex {

class AnnotationView;
class DisplayOptions2dWidget;

/// Puts the page's own "Add" button into the display-options widget of every view: it asks for
/// a preset name and whether the preset is for all datasets of the modality, and stores the
/// preset through the page. Gives the overlays their own creators back when destroyed.
class DisplayOptionsWidgetOverwrite
{
public:
    explicit DisplayOptionsWidgetOverwrite(AnnotationView &view);
    ~DisplayOptionsWidgetOverwrite();
    DisplayOptionsWidgetOverwrite(const DisplayOptionsWidgetOverwrite &) = delete;
    DisplayOptionsWidgetOverwrite &operator=(const DisplayOptionsWidgetOverwrite &) = delete;

    /// Asks for the name of a preset with the 2D widget's window and level and adds it.
    void showPresetDialog(DisplayOptions2dWidget &widget);

private:
    AnnotationView &m_view;
    std::unordered_map<GUI::InteractiveViewOptionsOverlay *,
                       GUI::InteractiveViewOptionsOverlay::WidgetCreator>
        m_originalCreators;
};

}  // namespace Quarvex
