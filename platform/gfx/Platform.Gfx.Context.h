#pragma once
// An OpenGL 3.3 core context from EGL, on an X11 window or on Mesa's surfaceless platform (tests and
// off-screen rendering). The context asks for robustness with lose-context-on-reset, so that a GPU reset is
// reported instead of hanging; a driver that refuses it gets a plain context, and Robust() says so.
//
// Made, used and destroyed on one thread: the render thread.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// What stopped a context from being made, naming what is missing.
class EGfxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why the X display that $DISPLAY names could not be opened, as one line.
std::string XDisplayFailure();

struct TGfxSize {
    int Width = 0, Height = 0;
    friend bool operator==(const TGfxSize&, const TGfxSize&) = default;
};

class TGfxContext {
public:
    // Current on the calling thread when made. Throw EGfxError.
    static std::unique_ptr<TGfxContext> CreateSurfaceless();
    // NativeWindow: an X11 window id of the display that $DISPLAY names.
    static std::unique_ptr<TGfxContext> CreateForWindow(std::uint64_t NativeWindow);
    ~TGfxContext();
    TGfxContext(const TGfxContext&) = delete;
    TGfxContext& operator=(const TGfxContext&) = delete;

    void MakeCurrent();
    bool HasWindow() const noexcept { return FWindow != 0; }
    // The window's client area now; 0 × 0 when it is minimised away or gone. Without a window, 0 × 0.
    TGfxSize ClientSize() const noexcept;
    // Shows the window's back buffer; false when the window is gone.
    bool SwapBuffers() noexcept;
    // 1: wait for the vertical blank; 0: at once. False when the platform refuses it.
    bool SetSwapInterval(int Interval) noexcept;
    bool Robust() const noexcept { return FRobust; }
    std::string Renderer() const;
    std::string Version() const;
    std::string Vendor() const;

private:
    struct TNative;
    TGfxContext();
    void Create(void* NativeDisplay, unsigned Platform, bool OnWindow);
    void CheckFeatures();

    std::unique_ptr<TNative> FNative;
    std::uint64_t FWindow = 0;
    bool FRobust = false;
};
