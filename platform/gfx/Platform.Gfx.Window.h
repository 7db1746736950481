#pragma once
// A plain X11 window of our own, for the programs that draw before the shell exists: it hands its id to
// a context, and tells when the user closed it.

#include "Platform.Gfx.Picture.h"
#include "System.Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the pointer did in the window, in its client pixels.
struct TWindowPointerEvent {
    enum class TKind : std::uint8_t { Move, Press, Release, Wheel };
    TKind Kind = TKind::Move;
    TPoint Position;
    int Button = 0;       // Press, Release: 0 left, 1 right, 2 middle
    int WheelDelta = 0;   // Wheel: 120 a notch, positive away from the user
};

class TX11Window {
public:
    // Throws EGfxError when there is no X display.
    TX11Window(int Width, int Height, const std::string& Title);
    ~TX11Window();
    TX11Window(const TX11Window&) = delete;
    TX11Window& operator=(const TX11Window&) = delete;

    std::uint64_t Id() const noexcept { return FWindow; }
    // Handles the events that arrived; false once the user has closed the window or it was destroyed.
    // The pointer's and the focus's are handed to the handlers below, on the calling thread.
    bool ProcessEvents();
    std::function<void(const TWindowPointerEvent&)> OnPointer;
    std::function<void(bool Focused)> OnFocus;
    // A key pressed: its symbol as X names it (XK_Escape, XK_q ...), the same whatever the modifiers.
    std::function<void(std::uint32_t KeySymbol)> OnKey;
    void SetTitle(const std::string& Title);
    // Mapped (not minimised, not hidden), as the last events said.
    bool Visible() const noexcept { return FVisible; }
    // Destroyed by someone else (the window manager, another client), not closed by the user.
    bool Destroyed() const noexcept { return FDestroyed; }
    void Resize(int Width, int Height);
    // Unmapped, as a minimised window is: no client area to draw into.
    void Hide();
    void Show();
    // What the window shows now, as the X server holds it; empty when it cannot be read.
    TPicture Capture() const;

private:
    struct TNative;
    std::unique_ptr<TNative> FNative;
    std::uint64_t FWindow = 0;
    bool FClosed = false;
    bool FVisible = true;
    bool FDestroyed = false;
};
