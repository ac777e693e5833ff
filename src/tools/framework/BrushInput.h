#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Flags.h>
#include <Quarvex/Views/View.h>

#include <QPoint>

#include <functional>
#include <utility>

namespace Quarvex {

/// The keys and wheel gestures that change the shared brush, for the brush-like tools and for
/// the brush controls of their pages alike. GUI thread.
namespace BrushInput {

/// The brush settings a tool offers, as flags: a key or gesture acts only on what is offered.
enum class Control : int {
    Size = 1,
    Adaptiveness = 2,
    NoiseSuppression = 4,  ///< the noise level and "Smoothing"
    Contiguous = 8,
    ViewsFollowBrush = 16,
    Brush2D = 32
};

/// D, T, S and F (any modifiers) toggle the 2D brush, contiguous painting, smoothing and views
/// following the brush, each when offered. True when the key is one of them (a repeat is taken
/// without toggling); false leaves the key to others.
bool keyPress(AnnotationActionSharedState::BrushSettings &brush, Flags<Control> controls, int key,
              bool autoRepeat);

/// Ctrl + wheel changes the radius by 3 % of [minRadius, maxRadius] per turn (whatever the
/// turn's size), Alt + wheel the adaptiveness by 0.03 (a wheel turned with Alt reports a
/// horizontal delta); each only when offered, clamped to its range. True when the gesture is
/// one of them (also with a zero delta); false leaves it to others.
bool wheel(AnnotationActionSharedState::BrushSettings &brush, Flags<Control> controls,
           double minRadius, double maxRadius, Qt::KeyboardModifiers modifiers,
           const QPoint &angleDelta);

/// A brush-like tool (the brush, the eraser, interactive deformation) as the shared keys and
/// the wheel see it.
struct Tool
{
    AnnotationActionSharedState::BrushSettings &brush;
    /// The brush settings the tool offers.
    Flags<Control> controls;
    /// The radius range of the loaded image, in mm.
    std::pair<double, double> radiusRange;
    /// X pressed (true) and released (false), auto-repeats aside: paint without adaptiveness
    /// while it is held. The press, the release and the repeats are all taken. Unset: X is not
    /// the tool's.
    std::function<void(bool held)> holdX = {};
    /// Space pressed, auto-repeats aside: switches the tool's painting or deforming off and on;
    /// true when it did. Unset: Space is not the tool's.
    std::function<bool()> space = {};
    /// Whether every Space event is the tool's (its releases and repeats too, the brush), or
    /// only a press that switched (interactive deformation).
    bool spaceTakesAll = false;
};

/// The wheel and keys a brush-like tool shares: the wheel (wheel()), X held and Space as the
/// tool offers them, then the brush keys (keyPress()) on a press. True when the input was
/// used; false leaves it to the tool's own keys.
bool input(const ToolInput &in, const Tool &tool);

/// Hands the mouse of the 2D and slice views to a platform tool that paints or draws with the
/// left button (the brush, the lasso), which the host has told not to take the views' input
/// itself: the left press, every move and the left release as world points, and the pointer
/// leaving a view. True when the tool used the input.
template <class MouseTool> bool mouse(MouseTool &tool, const ToolInput &in)
{
    if (!in.isMouse() || !dynamic_cast<const GUI::SliceView *>(in.view))
        return false;
    switch (in.type) {
    case ToolInput::Type::Leave:
        tool.leave(*in.view);
        return false;
    case ToolInput::Type::Press:
        return in.button == GUI::InputEvent::Left && tool.press(in.world, *in.view);
    case ToolInput::Type::Move:
        return tool.move(in.world, in.leftHeld(), *in.view);
    case ToolInput::Type::Release:
        return in.button == GUI::InputEvent::Left && tool.release(in.world, *in.view);
    default:
        return false;
    }
}

}  // namespace BrushInput

QVX_DECLARE_FLAG_OPERATORS(BrushInput::Control)

}  // namespace Quarvex
