// The render thread drawing into real X11 windows, on a private Xvfb: what the window shows, its
// minimising and destruction, and a display that is not there yet.

#include "RenderThreadFixture.h"

#include "Platform.Gfx.Window.h"
#include "Render.Input.h"
#include "Xvfb.h"

#include <X11/Xlib.h>

#include <cstdlib>

// Mesa's X11 driver leaves a few bytes behind when a display is terminated, in a library unloaded by then,
// so that no suppression can name them; each test here runs in a process of its own, which ends with that
// leak. The tests that render off screen look for leaks of ours.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

TEST(RenderThread, ADeviceThatCannotBeMadeIsTriedAgainAndToldOnce)
{
    TXvfb x;
    ASSERT_FALSE(x.Display.empty()) << "Xvfb could not be started";
    TX11Window window(64, 48, "render thread test");
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder.Path().string());
    ::unsetenv("DISPLAY");
    {
        // No display to reach: the thread stays alive and serving, and says so once.
        TRunningThread r({window.Id(), {64, 48}});
        EXPECT_EQ(r.Thread->Initialize(false), S_OK);
        EXPECT_FALSE(r.Thread->HasDevice());
        EXPECT_EQ(r.Thread->DeviceError(), "no X display: DISPLAY is not set");
        ASSERT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
        std::this_thread::sleep_for(std::chrono::nanoseconds(TRenderThread::DeviceRetryNs) + 500ms);   // one more try
        EXPECT_FALSE(r.Thread->HasDevice());
        EXPECT_EQ(r.View->Frames, 0);
        EXPECT_EQ(r.Thread->Send([](TGfxDevice* Device) { return Device == nullptr; }), true);
        // The display comes: the next try makes the device, and drawing starts.
        ::setenv("DISPLAY", x.Display.c_str(), 1);
        EXPECT_TRUE(Eventually([&] { return r.Thread->HasDevice(); }, 5s));
        EXPECT_TRUE(r.WaitFrames(2));
    }
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    const std::string log = ReadAllFiles(folder.Path());
    EXPECT_EQ(Count(log, "Failed to create OpenGL Device: no X display: DISPLAY is not set"), 1u) << log;
}

TEST(RenderThread, DrawsIntoARealWindowAndSurvivesItsMinimising)
{
    TXvfb x;
    ASSERT_FALSE(x.Display.empty()) << "Xvfb could not be started";
    TX11Window window(80, 60, "render thread test");
    TRunningThread r({window.Id(), {80, 60}});
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    ASSERT_TRUE(r.Thread->HasDevice()) << r.Thread->DeviceError();
    ASSERT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
    ASSERT_TRUE(r.WaitFrames(3));
    // What the window shows is the back buffer, the right way up.
    const TPicture shown = window.Capture();
    EXPECT_TRUE(PixelNear(shown, 5, 5, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(shown, 5, 50, {0, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(shown, 70, 5, {0, 0, 0, 255}));
    // The window is bigger than the back buffer: positions scale between them, and the picture with them.
    window.Resize(160, 120);
    EXPECT_TRUE(Eventually([&] { return r.Thread->GetMainViewPos({160, 60}) == TPoint{80, 30}; }, 5s));
    EXPECT_EQ(r.Thread->GetScreenPos({80, 30}), (TPoint{160, 60}));
    ASSERT_TRUE(r.WaitFrames(2));
    const TPicture stretched = window.Capture();
    EXPECT_TRUE(PixelNear(stretched, 70, 50, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(stretched, 70, 70, {0, 0, 0, 255}));
    // Unmapped, the window has no client area: nothing is drawn, nothing divides by it, and drawing
    // resumes when it comes back.
    window.Hide();
    EXPECT_TRUE(Eventually([&] { return r.Thread->GetMainViewPos({7, 9}) == TPoint{7, 9}; }, 5s));
    const int frames = r.View->Frames;
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(r.View->Frames, frames + 1);
    window.Show();
    EXPECT_TRUE(r.WaitFrames(3));

    // Destroyed by someone else: the window says so, and the thread draws nothing more but lives on.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, static_cast<Window>(window.Id()));
    XCloseDisplay(other);
    EXPECT_TRUE(Eventually([&] { return !window.ProcessEvents() && window.Destroyed(); }, 5s));
    std::this_thread::sleep_for(100ms);
    const int last = r.View->Frames;
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(r.View->Frames, last + 1);
    EXPECT_EQ(r.Thread->Send([](TGfxDevice* Device) { return Device != nullptr; }), true);
}


namespace {

// An event as the X server hands it to the window, sent by another client.
void SendPointer(Display* D, ::Window W, int Type, int X, int Y, unsigned Button)
{
    XEvent e{};
    e.type = Type;
    if (Type == MotionNotify) {
        e.xmotion.window = W;
        e.xmotion.x = X;
        e.xmotion.y = Y;
        XSendEvent(D, W, False, PointerMotionMask, &e);
    } else {
        e.xbutton.window = W;
        e.xbutton.x = X;
        e.xbutton.y = Y;
        e.xbutton.button = Button;
        XSendEvent(D, W, False, Type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(D);
}

} // namespace

TEST(RenderThread, TheWindowsPointerEventsFeedTheMouseStateThatTheRenderThreadPolls)
{
    TXvfb x;
    ASSERT_FALSE(x.Display.empty()) << "Xvfb could not be started";
    TX11Window window(200, 150, "mouse test");
    TMouseInputState state;
    window.OnPointer = [&](const TWindowPointerEvent& Event) { FeedMouseState(state, Event); };
    Display* other = XOpenDisplay(x.Display.c_str());
    ASSERT_NE(other, nullptr);
    const auto w = static_cast<::Window>(window.Id());
    const auto handled = [&] {
        XSync(other, False);
        std::this_thread::sleep_for(50ms);
        window.ProcessEvents();
        return state.Take();
    };

    SendPointer(other, w, MotionNotify, 40, 30, 0);
    TMouseState s = handled();
    EXPECT_EQ(s.Cursor, (TPoint{40, 30}));
    // X's right button is its third: the engine's second (index 1).
    SendPointer(other, w, ButtonPress, 50, 35, Button3);
    s = handled();
    EXPECT_EQ(s.Cursor, (TPoint{50, 35}));
    EXPECT_TRUE(s.Buttons[1] & 0x80);
    SendPointer(other, w, ButtonRelease, 52, 36, Button3);
    EXPECT_FALSE(handled().Buttons[1] & 0x80);
    // Two notches away, then one back, between two polls: one notch in all.
    SendPointer(other, w, ButtonPress, 52, 36, Button4);
    SendPointer(other, w, ButtonRelease, 52, 36, Button4);
    SendPointer(other, w, ButtonPress, 52, 36, Button4);
    SendPointer(other, w, ButtonRelease, 52, 36, Button4);
    SendPointer(other, w, ButtonPress, 52, 36, Button5);
    EXPECT_EQ(handled().DeltaZ, 120);
    XCloseDisplay(other);
}
