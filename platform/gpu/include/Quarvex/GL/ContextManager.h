#pragma once

#include <functional>
#include <memory>

class QOpenGLContext;
class QOffscreenSurface;
class QThread;

namespace Quarvex::GL {

/// Whether OpenGL of at least 3.3 can be had, and a context to run GL work in. The views fall
/// back to the raster painter where it cannot.
class ContextManager
{
public:
    static ContextManager &get();

    /// True when a context of at least 3.3 can be created on this display (checked once; the
    /// environment variable QUARVEX_DISABLE_OPENGL=1 or setForceUnavailable turn it off).
    bool isAvailable();
    /// Why isAvailable() is false: the window system offers no OpenGL at all (the offscreen and
    /// minimal platforms, or OpenGL switched off), or it does but no context of at least 3.3
    /// could be created (no driver, an older one, a failed creation).
    enum class Missing { Nothing, OpenGL, Context };
    Missing missing();
    bool hasVersion(int major, int minor);
    /// Makes the manager's own offscreen context current; false without OpenGL or on a thread
    /// other than the one that made the context.
    bool makeCurrent();
    void doneCurrent();
    /// Runs fn on the calling thread, with the manager's context current when one can be made.
    void runWithOpenGL(const std::function<void()> &fn, bool unused = false);
    /// A new context sharing with Qt's global share context; null without OpenGL.
    std::unique_ptr<QOpenGLContext> createContext();

    /// Compiles a small shader program on a worker thread, in a context of its own that is kept
    /// until the application ends: the driver's shader compiler sets itself up on the first
    /// compile of the process (a software OpenGL spends a tenth of a second or more on it), and
    /// later compiles in any context, such as the first view's, skip that while a context that
    /// compiled lives. Returns at once; does nothing without OpenGL or when called again.
    void prepareShaderCompiler();
    /// Waits until the compile prepareShaderCompiler() started has ended (for tests); true
    /// when one ran and its program linked.
    bool waitForShaderCompiler();
    /// The context the compile ran in, kept until the application ends (for tests).
    QOpenGLContext *shaderCompilerContext() const { return m_compilerContext.get(); }

    /// For tests and the command line: pretend that no suitable context exists.
    void setForceUnavailable(bool force) { m_forceUnavailable = force; }

    /// The surface format the views ask for (3.3 compatibility profile, no alpha buffer: every
    /// window takes this format, and with an alpha buffer X11 puts each of them on a 32-bit
    /// visual that only a compositor is meant to blend; pictures keep their alpha in textures
    /// and framebuffer objects).
    static void applyDefaultFormat();

private:
    ContextManager();
    ~ContextManager();
    void probe();

    bool m_probed = false;
    bool m_windowSystemHasOpenGL = false;
    bool m_forceUnavailable = false;
    int m_major = 0;
    int m_minor = 0;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOffscreenSurface> m_surface;
    // The worker that prepares the shader compiler, and the context and surface it compiled in.
    std::unique_ptr<QThread> m_compilerThread;
    std::unique_ptr<QOpenGLContext> m_compilerContext;
    std::unique_ptr<QOffscreenSurface> m_compilerSurface;
    bool m_compilerReady = false;
};

}  // namespace Quarvex::GL
