/*
 * Turns key and wheel input into changes of the shared brush settings. input() is the dispatcher:
 * a wheel turn ends in wheel(), whose answer is final, while a key passes the tool's X and Space
 * callbacks before a press reaches keyPress(). The settings are changed in place through
 * references, and the returned bool only says whether the input was consumed.
 */
#include "tools/framework/BrushInput.h"

#include <algorithm>

namespace Quarvex::BrushInput {

bool keyPress(AnnotationActionSharedState::BrushSettings &brush, Flags<Control> controls, int key,
              bool autoRepeat)
{
    // Stays null both for a foreign key and for one whose control is not offered, so the two cases
    // share one refusal below.
    Parameter<bool> *field = nullptr;
    switch (key) {
    case Qt::Key_D:
        field = controls.testFlag(Control::Brush2D) ? &brush.only2D : nullptr;
        break;
    case Qt::Key_T:
        field = controls.testFlag(Control::Contiguous) ? &brush.sampleOnPath : nullptr;
        break;
    case Qt::Key_S:
        field = controls.testFlag(Control::NoiseSuppression) ? &brush.filter : nullptr;
        break;
    case Qt::Key_F:
        field = controls.testFlag(Control::ViewsFollowBrush) ? &brush.linkViews : nullptr;
        break;
    default:
        break;
    }
    if (!field)
        return false;
    // Without this check a held key would flip the setting with every repeat.
    if (!autoRepeat)
        field->setValue(!field->value());
    return true;
}

bool wheel(AnnotationActionSharedState::BrushSettings &brush, Flags<Control> controls,
           double minRadius, double maxRadius, Qt::KeyboardModifiers modifiers,
           const QPoint &angleDelta)
{
    // Equality, not a flag test: Ctrl + Shift + wheel is not taken.
    if (modifiers == Qt::ControlModifier && controls.testFlag(Control::Size)) {
        const int delta = angleDelta.y();
        if (delta != 0) {
            // For a range of 0.5 to 50.5 one turn gives 0.03 * 50 = 1.5, so a radius of 50 going
            // up stops at 50.5.
            const double step = 0.03 * (maxRadius - minRadius) * (delta > 0 ? 1 : -1);
            brush.radius = float(std::clamp(double(brush.radius) + step, minRadius, maxRadius));
        }
        return true;
    }
    if (modifiers == Qt::AltModifier && controls.testFlag(Control::Adaptiveness)) {
        const int delta = angleDelta.x();
        if (delta != 0)
            brush.adaptiveness
                = std::clamp(brush.adaptiveness + (delta > 0 ? 0.03f : -0.03f), 0.0f, 1.0f);
        return true;
    }
    return false;
}

bool input(const ToolInput &in, const Tool &tool)
{
    if (in.type == ToolInput::Type::Wheel)
        return wheel(tool.brush, tool.controls, tool.radiusRange.first, tool.radiusRange.second,
                     in.keyboardModifiers, in.angleDelta);
    if (!in.isKey())
        return false;
    const bool press = in.isKeyPress();
    if (in.key == Qt::Key_X && tool.holdX) {
        if (!in.autoRepeat)
            tool.holdX(press);
        return true;
    }
    if (in.key == Qt::Key_Space && tool.space) {
        // The callback runs last in the condition, so releases and repeats never reach it.
        const bool switched = press && !in.autoRepeat && tool.space();
        if (switched || tool.spaceTakesAll)
            return true;
    }
    return press && keyPress(tool.brush, tool.controls, in.key, in.autoRepeat);
}

}  // namespace Quarvex::BrushInput
