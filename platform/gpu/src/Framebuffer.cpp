/*
 * Directs drawing and reading at a GlImage through a framebuffer object of the context current on
 * the thread. The first attach saves the caller's framebuffer binding and viewport, later ones
 * only switch the image or slice, and release puts both back. The clears act only between attach
 * and release. Each method looks the functions up afresh and does no GL work when no context is
 * current.
 */
#include "CurrentFunctions.h"

#include <Quarvex/GL/Framebuffer.h>
#include <Quarvex/GL/GlImage.h>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

namespace Quarvex::GL {

Framebuffer::Framebuffer()
{
    if (QOpenGLExtraFunctions *f = detail::currentFunctions())
        f->glGenFramebuffers(1, &m_id);
}

Framebuffer::~Framebuffer()
{
    release();
    if (QOpenGLExtraFunctions *f = detail::currentFunctions(); f && m_id)
        f->glDeleteFramebuffers(1, &m_id);
}

bool Framebuffer::attach(const GlImage &image, int slice)
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f || !m_id || !image.isValid())
        return false;
    // Saved once per run of attaches: by the second slice the binding is already m_id, and saving
    // that would make release return to this object instead of the caller's.
    if (!m_bound) {
        f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_previous);
        f->glGetIntegerv(GL_VIEWPORT, m_viewport);
        m_bound = true;
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_id);
    if (image.is3D())
        f->glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, image.texture(), 0,
                                     slice);
    else
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                  image.texture(), 0);
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    f->glDrawBuffers(1, &buffer);
    f->glViewport(0, 0, image.descriptor().width, image.descriptor().height);
    return f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void Framebuffer::release()
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!m_bound || !f)
        return;
    // Detaches while m_id is still bound, since the call acts on the bound framebuffer.
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_previous));
    f->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    m_bound = false;
}

void Framebuffer::clear(float r, float g, float b, float a)
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f || !m_bound)
        return;
    f->glDisable(GL_SCISSOR_TEST);
    f->glClearColor(r, g, b, a);
    f->glClear(GL_COLOR_BUFFER_BIT);
}

void Framebuffer::clear(float r, float g, float b, float a, int x0, int y0, int x1, int y1)
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f || !m_bound || x1 < x0 || y1 < y0)
        return;
    f->glEnable(GL_SCISSOR_TEST);
    // Both corners are inclusive, hence the + 1: x0 = 2 and x1 = 5 clear four columns.
    f->glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    f->glClearColor(r, g, b, a);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glDisable(GL_SCISSOR_TEST);
}

}  // namespace Quarvex::GL
