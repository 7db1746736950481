/*
 * Wraps one X11 window on a display connection of its own. The constructor opens the display, then
 * creates, names and maps the window, and asks the window manager to report a close as a message.
 * The destructor destroys the window unless the server already has, then closes the display.
 * ProcessEvents drains the queue without blocking: pointer events become TWindowPointerEvent
 * values, keys and focus changes go to their handlers, and close, destroy and mapping are recorded
 * in flags. Resize, Hide and Show wait for the server; Capture reads the window's pixels back from
 * it.
 */
#include "Platform.Gfx.Window.h"

#include "Platform.Gfx.Context.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>


// DeleteWindow is the atom that arrives in a ClientMessage when the user closes the window.
struct TX11Window::TNative {
    Display* XDisplay = nullptr;
    Atom DeleteWindow = 0;
};

TX11Window::TX11Window(int Width, int Height, const std::string& Title) : FNative(std::make_unique<TNative>())
{
    FNative->XDisplay = XOpenDisplay(nullptr);
    // The exception leaves the constructor, so the destructor never runs on a null display.
    if (!FNative->XDisplay)
        throw EGfxError(XDisplayFailure());
    Display* d = FNative->XDisplay;
    const int screen = DefaultScreen(d);
    const ::Window window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(Width),
                                                static_cast<unsigned>(Height), 0, BlackPixel(d, screen), BlackPixel(d, screen));
    FWindow = window;
    XStoreName(d, window, Title.c_str());
    FNative->DeleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, window, &FNative->DeleteWindow, 1);
    // StructureNotifyMask brings MapNotify, UnmapNotify and DestroyNotify, which the wait below
    // and ProcessEvents depend on.
    XSelectInput(d, window, StructureNotifyMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask | FocusChangeMask | KeyPressMask);
    XMapWindow(d, window);
    // Mapped before the first frame, so that the first frame has a client area to go to.
    XEvent event;
    // Any event that arrives before MapNotify is read and dropped.
    do
        XNextEvent(d, &event);
    while (event.type != MapNotify);
}

TX11Window::~TX11Window()
{
    // After a DestroyNotify for this window it no longer exists on the server, so it is not
    // destroyed a second time.
    if (FWindow && !FDestroyed)
        XDestroyWindow(FNative->XDisplay, static_cast<::Window>(FWindow));
    XCloseDisplay(FNative->XDisplay);
}

namespace {

// X numbers the buttons 1 left, 2 middle, 3 right, 4 and 5 the wheel's notches up and down (6 and 7 the
// sideways wheel, not told).
std::optional<TWindowPointerEvent> PointerEvent(const XEvent& Event)
{
    using TKind = TWindowPointerEvent::TKind;
    if (Event.type == MotionNotify)
        return TWindowPointerEvent{TKind::Move, {Event.xmotion.x, Event.xmotion.y}, 0, 0};
    if (Event.type != ButtonPress && Event.type != ButtonRelease)
        return std::nullopt;
    const XButtonEvent& b = Event.xbutton;
    const TPoint at{b.x, b.y};
    // Buttons 4 and 5 become a single Wheel event on press: +120 for button 4 and -120 for button
    // 5.
    if (b.button == Button4 || b.button == Button5) {
        if (Event.type == ButtonRelease)
            return std::nullopt;   // a notch is a press and a release: told once
        return TWindowPointerEvent{TKind::Wheel, at, 0, b.button == Button4 ? 120 : -120};
    }
    // Maps X's 1, 2 and 3 to 0 left, 2 middle and 1 right, as TWindowPointerEvent numbers them.
    // Index 0 is never read, because the check below refuses button 0.
    static constexpr int Buttons[] = {-1, 0, 2, 1};
    if (b.button < 1 || b.button > 3)
        return std::nullopt;
    return TWindowPointerEvent{Event.type == ButtonPress ? TKind::Press : TKind::Release, at, Buttons[b.button], 0};
}

} // namespace

bool TX11Window::ProcessEvents()
{
    Display* d = FNative->XDisplay;
    // XPending lets the loop return at once on an empty queue instead of blocking in XNextEvent.
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (const std::optional<TWindowPointerEvent> pointer = PointerEvent(event)) {
            if (OnPointer)
                OnPointer(*pointer);
        } else if (event.type == KeyPress) {
            // Index 0 asks XLookupKeysym for the unshifted symbol, so Shift+q still reports XK_q.
            if (OnKey)
                OnKey(static_cast<std::uint32_t>(XLookupKeysym(&event.xkey, 0)));
        } else if (event.type == FocusIn || event.type == FocusOut) {
            if (OnFocus)
                OnFocus(event.type == FocusIn);
        } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == FNative->DeleteWindow)
            FClosed = true;
        else if (event.type == MapNotify)
            FVisible = true;
        else if (event.type == UnmapNotify)
            FVisible = false;
        else if (event.type == DestroyNotify && event.xdestroywindow.window == static_cast<::Window>(FWindow))
            FClosed = FDestroyed = true;
    }
    // FClosed is never cleared, so every later call returns false as well.
    return !FClosed;
}

void TX11Window::SetTitle(const std::string& Title)
{
    XStoreName(FNative->XDisplay, static_cast<::Window>(FWindow), Title.c_str());
    // XFlush sends the request at once without waiting for the server's reply.
    XFlush(FNative->XDisplay);
}

void TX11Window::Resize(int Width, int Height)
{
    XResizeWindow(FNative->XDisplay, static_cast<::Window>(FWindow), static_cast<unsigned>(Width), static_cast<unsigned>(Height));
    // XSync waits until the server has handled the resize; the events it brings are left queued
    // for the next ProcessEvents.
    XSync(FNative->XDisplay, False);
}

void TX11Window::Hide()
{
    XUnmapWindow(FNative->XDisplay, static_cast<::Window>(FWindow));
    XSync(FNative->XDisplay, False);
}

void TX11Window::Show()
{
    XMapWindow(FNative->XDisplay, static_cast<::Window>(FWindow));
    XSync(FNative->XDisplay, False);
}

TPicture TX11Window::Capture() const
{
    Display* d = FNative->XDisplay;
    XWindowAttributes attributes{};
    // A window that is not viewable, because it or a parent is unmapped, gives an empty picture
    // without calling XGetImage.
    if (!XGetWindowAttributes(d, static_cast<::Window>(FWindow), &attributes) || attributes.map_state != IsViewable)
        return {};
    XImage* image = XGetImage(d, static_cast<::Window>(FWindow), 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    TPicture picture(attributes.width, attributes.height);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            std::uint8_t* p = &picture.Pixels[(static_cast<size_t>(y) * attributes.width + x) * 4];
            // Each channel is masked and shifted down by its mask's trailing zero bits: with a red
            // mask of 0xFF0000, the pixel 0x336699 gives 0x33. Bytes are stored R, G, B, then an
            // opaque alpha.
            p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            p[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            p[3] = 0xFF;
        }
    XDestroyImage(image);
    return picture;
}
