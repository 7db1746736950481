/*
 * Makes an OpenGL 3.3 core context through EGL, on Mesa's surfaceless platform or on an X11 window
 * reached through an X connection of its own. The factories check the client extensions they need,
 * build a bare object and call Create. Create goes from platform display to current context and
 * throws EGfxError with EGL's error text at the first step that fails. The handles live in
 * TNative, which the destructor reads to undo what was made, in reverse order.
 */
#include "Platform.Gfx.Context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace {

// Xlib's own handler ends the process on any error, a window destroyed under us included: ours keeps
// the program alive, and the failing call reports the failure.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// EGL's own names for its errors, which its documentation explains.
const char* EglErrorName(EGLint Code)
{
    switch (Code) {
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC: out of memory";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH: the driver does not offer what was asked for";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW: no such window";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    // Codes not listed here come back as nullptr, and EglErrorText then shows the hexadecimal code
    // alone.
    default: return nullptr;
    }
}

std::string EglErrorText(const char* What)
{
    // eglGetError returns and clears the thread's last error, so this must follow the failing EGL
    // call directly; the text then reads "eglInitialize failed (EGL error 0x…,
    // EGL_NOT_INITIALIZED)".
    const EGLint code = eglGetError();
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
    const char* name = EglErrorName(code);
    return std::string(What) + " failed (EGL error " + text + (name ? std::string(", ") + name : std::string()) + ")";
}

bool HasClientExtension(const char* Name)
{
    // EGL_NO_DISPLAY asks for client extensions, which are known before any display exists; the
    // platform extensions are of that kind.
    return epoxy_has_egl_extension(EGL_NO_DISPLAY, Name);
}

} // namespace

std::string XDisplayFailure()
{
    const char* name = std::getenv("DISPLAY");
    // An unset or empty DISPLAY is told apart from one that names a display that would not open.
    return name && *name ? std::string("cannot open the X display \"") + name + "\"" : std::string("no X display: DISPLAY is not set");
}

// Each handle starts at its own none value; the destructor tests them to learn what was made.
struct TGfxContext::TNative {
    Display* XDisplay = nullptr;
    EGLDisplay EglDisplay = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
    EGLSurface Surface = EGL_NO_SURFACE;
};

// Create fills the handles later, so a throw midway leaves a partial TNative that the destructor
// still undoes.
TGfxContext::TGfxContext() : FNative(std::make_unique<TNative>()) {}

TGfxContext::~TGfxContext()
{
    // Releasing the context first lets the surface and context be destroyed now rather than when
    // they stop being current.
    if (FNative->EglDisplay != EGL_NO_DISPLAY) {
        eglMakeCurrent(FNative->EglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (FNative->Surface != EGL_NO_SURFACE)
            eglDestroySurface(FNative->EglDisplay, FNative->Surface);
        if (FNative->Context != EGL_NO_CONTEXT)
            eglDestroyContext(FNative->EglDisplay, FNative->Context);
        // A display on our own X connection is ours alone, and must go before the connection: EGL would
        // otherwise reach for the closed connection when the process ends. The surfaceless display is
        // shared by every context of the process, and stays.
        if (FNative->XDisplay)
            eglTerminate(FNative->EglDisplay);
    }
    if (FNative->XDisplay)
        XCloseDisplay(FNative->XDisplay);
}

std::unique_ptr<TGfxContext> TGfxContext::CreateSurfaceless()
{
    // Checked before anything is made, so the error names what is missing instead of a later,
    // vaguer EGL failure.
    if (!HasClientExtension("EGL_MESA_platform_surfaceless"))
        throw EGfxError("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless): install libegl-mesa0");
    std::unique_ptr<TGfxContext> context(new TGfxContext());
    // The surfaceless platform takes EGL_DEFAULT_DISPLAY as its native display; false asks for no
    // window surface.
    context->Create(EGL_DEFAULT_DISPLAY, EGL_PLATFORM_SURFACELESS_MESA, false);
    return context;
}

std::unique_ptr<TGfxContext> TGfxContext::CreateForWindow(std::uint64_t NativeWindow)
{
    if (NativeWindow == 0)
        throw EGfxError("no window to draw into");
    if (!HasClientExtension("EGL_KHR_platform_x11") && !HasClientExtension("EGL_EXT_platform_x11"))
        throw EGfxError("EGL cannot draw into X11 windows (EGL_KHR_platform_x11): install libegl-mesa0");
    // The Xlib error handler is process-wide, so it is installed once, by whichever thread gets
    // here first.
    static std::once_flag handlerSet;
    std::call_once(handlerSet, [] { XSetErrorHandler(IgnoreXError); });
    std::unique_ptr<TGfxContext> context(new TGfxContext());
    // Each window context has its own X connection, owned here and closed by the destructor;
    // nullptr means the display that $DISPLAY names.
    context->FNative->XDisplay = XOpenDisplay(nullptr);
    if (!context->FNative->XDisplay)
        throw EGfxError(XDisplayFailure());
    context->FWindow = NativeWindow;
    context->Create(context->FNative->XDisplay, EGL_PLATFORM_X11_KHR, true);
    return context;
}

// Each step needs the one before: display, initialise, bind OpenGL, config, context, window
// surface, current, features. Handles made before a throw stay in FNative for the destructor.
void TGfxContext::Create(void* NativeDisplay, unsigned Platform, bool OnWindow)
{
    TNative& n = *FNative;
    n.EglDisplay = eglGetPlatformDisplayEXT(Platform, NativeDisplay, nullptr);
    if (n.EglDisplay == EGL_NO_DISPLAY)
        throw EGfxError(EglErrorText("eglGetPlatformDisplay"));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(n.EglDisplay, &major, &minor))
        throw EGfxError(EglErrorText("eglInitialize") + ": no usable OpenGL driver (install libgl1-mesa-dri)");
    if (!eglBindAPI(EGL_OPENGL_API))
        throw EGfxError(EglErrorText("eglBindAPI(OpenGL)"));
    // A surface mask of 0 demands no surface kind, so a surfaceless display may offer any config.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, OnWindow ? EGL_WINDOW_BIT : 0,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(n.EglDisplay, configAttributes, &config, 1, &configs) || configs == 0)
        throw EGfxError("EGL offers no RGB 8-bit configuration for OpenGL");
    // Robust first; a driver without robustness still renders.
    const EGLint robust[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                             EGL_CONTEXT_OPENGL_ROBUST_ACCESS, EGL_TRUE,
                             EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_LOSE_CONTEXT_ON_RESET,
                             EGL_NONE};
    const EGLint plain[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
    // FRobust records whether the robust attributes were accepted; DeviceState queries the reset
    // status only when they were.
    n.Context = eglCreateContext(n.EglDisplay, config, EGL_NO_CONTEXT, robust);
    FRobust = n.Context != EGL_NO_CONTEXT;
    if (!FRobust)
        n.Context = eglCreateContext(n.EglDisplay, config, EGL_NO_CONTEXT, plain);
    if (n.Context == EGL_NO_CONTEXT)
        throw EGfxError(EglErrorText("eglCreateContext(OpenGL 3.3 core)"));
    if (OnWindow) {
        ::Window nativeWindow = static_cast<::Window>(FWindow);
        n.Surface = eglCreatePlatformWindowSurfaceEXT(n.EglDisplay, config, &nativeWindow, nullptr);
        if (n.Surface == EGL_NO_SURFACE)
            throw EGfxError(EglErrorText("eglCreateWindowSurface"));
    }
    MakeCurrent();
    CheckFeatures();
}

void TGfxContext::CheckFeatures()
{
    // epoxy_gl_version gives major × 10 + minor, so 3.3 is 33; glClipControl is core only from 4.5
    // (45), and below that the extension must be present.
    if (epoxy_gl_version() < 33)
        throw EGfxError("OpenGL " + Version() + " is older than 3.3");
    // Direct3D's clip space: y up to row 0 at the top, depth 0 to 1.
    if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control"))
        throw EGfxError("the OpenGL driver \"" + Renderer() + "\" lacks GL_ARB_clip_control");
}

void TGfxContext::MakeCurrent()
{
    if (!eglMakeCurrent(FNative->EglDisplay, FNative->Surface, FNative->Surface, FNative->Context))
        throw EGfxError(EglErrorText("eglMakeCurrent"));
}

TGfxSize TGfxContext::ClientSize() const noexcept
{
    if (!FNative->XDisplay)
        return {};
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(FNative->XDisplay, static_cast<::Window>(FWindow), &attributes))
        return {};
    // An unmapped or iconified window still reports a size; only a viewable one counts, so Present
    // skips drawing to it.
    if (attributes.map_state != IsViewable)
        return {};
    return {attributes.width, attributes.height};
}

bool TGfxContext::SwapBuffers() noexcept
{
    return FNative->Surface == EGL_NO_SURFACE || eglSwapBuffers(FNative->EglDisplay, FNative->Surface);
}

bool TGfxContext::SetSwapInterval(int Interval) noexcept
{
    return eglSwapInterval(FNative->EglDisplay, Interval);
}

std::string TGfxContext::Renderer() const
{
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString gives nullptr on error, for example with no current context; the result is then
    // empty.
    return text ? text : "";
}

std::string TGfxContext::Version() const
{
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return text ? text : "";
}

std::string TGfxContext::Vendor() const
{
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    return text ? text : "";
}
