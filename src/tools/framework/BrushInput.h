#pragma once

#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Flags.h>

#include <QPoint>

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

}  // namespace BrushInput

QVX_DECLARE_FLAG_OPERATORS(BrushInput::Control)

}  // namespace Quarvex
