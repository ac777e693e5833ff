#include <Quarvex/GL/ContextManager.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace Quarvex::GL {

ContextManager &ContextManager::get()
{
    static ContextManager manager;
    return manager;
}

ContextManager::ContextManager() = default;

ContextManager::~ContextManager()
{
    // The context may outlive the application object at exit; let the process end reclaim it.
    (void)m_context.release();
    (void)m_surface.release();
    (void)m_compilerContext.release();
    (void)m_compilerSurface.release();
    (void)m_compilerThread.release();
}

namespace {

const char *const kWarmVertex = R"(#version 330
layout(location = 0) in vec2 corner;
out vec2 uv;
void main() { uv = corner; gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0); }
)";
const char *const kWarmFragment = R"(#version 330
uniform sampler2D image;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(image, uv).bgra * vec4(0.5) + vec4(uv, 0.0, 1.0); }
)";

}  // namespace

void ContextManager::prepareShaderCompiler()
{
    if (m_compilerThread || !isAvailable() || QThread::currentThread() != m_context->thread())
        return;
    // A surface is made on the GUI thread; the context is made, used and released on the worker,
    // then handed back to the GUI thread, which ends it with the application.
    m_compilerSurface = std::make_unique<QOffscreenSurface>();
    m_compilerSurface->setFormat(m_context->format());
    m_compilerSurface->create();
    if (!m_compilerSurface->isValid()) {
        m_compilerSurface.reset();
        return;
    }
    QThread *gui = QThread::currentThread();
    const QSurfaceFormat format = m_context->format();
    m_compilerThread.reset(QThread::create([this, gui, format] {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(format);
        if (!context->create() || !context->makeCurrent(m_compilerSurface.get()))
            return;
        {
            QOpenGLShaderProgram program;
            m_compilerReady
                = program.addShaderFromSourceCode(QOpenGLShader::Vertex, kWarmVertex)
                  && program.addShaderFromSourceCode(QOpenGLShader::Fragment, kWarmFragment)
                  && program.link();
        }
        context->doneCurrent();
        // The context's share group was made on this thread too. Qt deletes a group with its
        // last context, at once on the group's own thread, else by a deferred delete that the
        // group's thread runs: left here, it would wait for this thread, which has ended by
        // then, and the group and this thread's data would never be freed.
        context->shareGroup()->moveToThread(gui);
        context->moveToThread(gui);
        m_compilerContext = std::move(context);
    }));
    m_compilerThread->start(QThread::LowPriority);
}

bool ContextManager::waitForShaderCompiler()
{
    if (!m_compilerThread)
        return false;
    m_compilerThread->wait();
    return m_compilerReady;
}

void ContextManager::applyDefaultFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
}

void ContextManager::probe()
{
    if (m_probed)
        return;
    m_probed = true;
    const char *disabled = std::getenv("QUARVEX_DISABLE_OPENGL");
    if (disabled && std::strcmp(disabled, "1") == 0)
        return;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")
        || QGuiApplication::platformName() == QLatin1String("minimal"))
        return;
    m_windowSystemHasOpenGL = true;
    auto surface = std::make_unique<QOffscreenSurface>();
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    surface->setFormat(format);
    surface->create();
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (QOpenGLContext::globalShareContext())
        context->setShareContext(QOpenGLContext::globalShareContext());
    if (!surface->isValid() || !context->create())
        return;
    const QSurfaceFormat got = context->format();
    m_major = got.majorVersion();
    m_minor = got.minorVersion();
    m_surface = std::move(surface);
    m_context = std::move(context);
    // The context must go while the application and its display connection still exist: left
    // to the end of the process it keeps its share group, and the resources every other context
    // in that group made, alive. A later application probes again.
    qAddPostRoutine([] {
        ContextManager &manager = get();
        if (manager.m_compilerThread)
            manager.m_compilerThread->wait();
        manager.m_compilerContext.reset();
        manager.m_compilerSurface.reset();
        manager.m_compilerThread.reset();
        manager.m_compilerReady = false;
        manager.m_context.reset();
        manager.m_surface.reset();
        manager.m_probed = false;
        manager.m_windowSystemHasOpenGL = false;
        manager.m_major = manager.m_minor = 0;
    });
}

bool ContextManager::isAvailable()
{
    return hasVersion(3, 3);
}

ContextManager::Missing ContextManager::missing()
{
    if (isAvailable())
        return Missing::Nothing;
    return m_windowSystemHasOpenGL && !m_forceUnavailable ? Missing::Context : Missing::OpenGL;
}

bool ContextManager::hasVersion(int major, int minor)
{
    probe();
    if (m_forceUnavailable || !m_context)
        return false;
    return m_major > major || (m_major == major && m_minor >= minor);
}

bool ContextManager::makeCurrent()
{
    // The context belongs to the thread that made it; it cannot be made current elsewhere.
    return isAvailable() && m_context->thread() == QThread::currentThread()
           && m_context->makeCurrent(m_surface.get());
}

void ContextManager::doneCurrent()
{
    if (m_context)
        m_context->doneCurrent();
}

void ContextManager::runWithOpenGL(const std::function<void()> &fn, bool)
{
    QOpenGLContext *previous = QOpenGLContext::currentContext();
    QSurface *previousSurface = previous ? previous->surface() : nullptr;
    // On a thread other than the context's, fn runs without it.
    const bool own = !previous && makeCurrent();
    fn();
    if (own)
        doneCurrent();
    else if (previous && QOpenGLContext::currentContext() != previous)
        previous->makeCurrent(previousSurface);
}

std::unique_ptr<QOpenGLContext> ContextManager::createContext()
{
    if (!isAvailable())
        return nullptr;
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(m_context->format());
    context->setShareContext(QOpenGLContext::globalShareContext());
    if (!context->create())
        return nullptr;
    return context;
}

}  // namespace Quarvex::GL
