#pragma once

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

namespace Quarvex::GL::detail {

/// The OpenGL functions of the context current on this thread; null when none is current.
inline QOpenGLExtraFunctions *currentFunctions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->extraFunctions() : nullptr;
}

}  // namespace Quarvex::GL::detail
