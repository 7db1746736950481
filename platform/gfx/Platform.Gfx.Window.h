#pragma once
// A plain X11 window of our own, for the programs that draw before the shell exists: it hands its id to
// a context, and tells when the user closed it.

#include "Platform.Gfx.Picture.h"

#include <cstdint>
#include <memory>
#include <string>

class TX11Window {
public:
    // Throws EGfxError when there is no X display.
    TX11Window(int Width, int Height, const std::string& Title);
    ~TX11Window();
    TX11Window(const TX11Window&) = delete;
    TX11Window& operator=(const TX11Window&) = delete;

    std::uint64_t Id() const noexcept { return FWindow; }
    // Handles the events that arrived; false once the user has closed the window or it was destroyed.
    bool ProcessEvents();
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
