// The render thread with a real device: off screen on Mesa's software renderer, and in a real X11 window
// on a private Xvfb. What it draws is read back.

#include "Platform.Gfx.Window.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Render.View.h"

#include "Eventually.h"
#include "PictureAssert.h"
#include "TempFolder.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Fills the top left quarter of its area with a colour each frame, and counts its frames.
class TPaintView : public TCustomView {
public:
    using TCustomView::TCustomView;
    std::atomic<int> Frames{0};
    std::atomic<TGfxColor> Color{0xFFFF0000};

    HRESULT Render(const std::vector<TCustomArtefact*>& Artefacts) override
    {
        TCustomView::Render(Artefacts);
        TGfxDevice* device = Renderer().Device();
        if (!device)
            return S_FALSE;
        const TRect area = Area();
        const TRect quarter{area.Left, area.Top, area.Left + area.Width() / 2, area.Top + area.Height() / 2};
        device->Clear({&quarter, 1}, gcTarget, Color, 1, 0);
        ++Frames;
        return S_OK;
    }
};

struct TRunningThread {
    explicit TRunningThread(TRenderOutput Output = {0, {64, 48}})
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Thread = TCustomThread::Create<TRenderThread>(false, Output, static_cast<TRendererOptions>(roGraphics));
        auto scenery = std::make_unique<TScenery>(Thread->Renderer());
        auto view = std::make_unique<TPaintView>(*scenery);
        view->SetArea({0, 0, Output.Size.Width, Output.Size.Height});
        View = view.get();
        scenery->AddView(false, std::move(view));
        Scenery = scenery.get();
        EXPECT_EQ(Thread->Renderer().AddScenery(false, std::move(scenery)), S_FALSE);   // not initialized yet
    }
    ~TRunningThread()
    {
        if (Thread)
            Thread->Finalize(false);
    }
    // Waits until Count more frames were drawn.
    bool WaitFrames(int Count)
    {
        const int until = View->Frames + Count;
        return Eventually([&] { return View->Frames >= until; }, 20s);
    }

    TThreadPtr<TRenderThread> Thread;
    TScenery* Scenery = nullptr;
    TPaintView* View = nullptr;
};

std::size_t Count(const std::string& Text, const std::string& Part)
{
    std::size_t n = 0;
    for (auto at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(RenderThread, RendersItsSceneriesOffScreenOnceEnabled)
{
    TRunningThread r;
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    ASSERT_TRUE(r.Thread->HasDevice()) << r.Thread->DeviceError();
    EXPECT_NE(r.Thread->RendererName().find("llvmpipe"), std::string::npos);
    // Nothing is drawn before rendering is enabled.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(r.View->Frames, 0);
    EXPECT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
    EXPECT_EQ(r.Thread->SetRenderingEnabled(true), S_FALSE);
    ASSERT_TRUE(r.WaitFrames(3));
    const TPicture picture = r.Thread->Screenshot();
    EXPECT_TRUE(PixelNear(picture, 2, 2, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(picture, 60, 2, {0, 0, 0, 255}));   // the render thread's own clear
    EXPECT_TRUE(PixelNear(picture, 2, 40, {0, 0, 0, 255}));
    EXPECT_TRUE(Eventually([&] { return r.Thread->FPS() > 0; }, 5s));
    // Off screen, the main view and the screen are the same.
    EXPECT_EQ(r.Thread->GetMainViewPos({30, 20}), (TPoint{30, 20}));
}

TEST(RenderThread, CallsCarryResultsAndExceptionsBack)
{
    TRunningThread r;
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    EXPECT_EQ(r.Thread->Send([](TGfxDevice* Device) { return Device->BackBufferSize(); }), (TGfxSize{64, 48}));
    EXPECT_THROW(r.Thread->Send([](TGfxDevice*) -> int { throw std::runtime_error("on the render thread"); }), std::runtime_error);
}

TEST(RenderThread, AMessageBoxIsPostedNotWaitedFor)
{
    // The user-interface thread waits in a call to the render thread, which asks for a message box: the
    // box is handed on without waiting, so neither waits for the other.
    TRunningThread r;
    std::atomic<TThreadID> askedOn{0};
    std::vector<std::string> shown;
    std::mutex shownLock;
    r.Thread->OnMessageBox = [&](const std::string& Title, const std::string& Text) {
        askedOn = GetCurrentThreadId();
        const std::lock_guard lock(shownLock);
        shown.push_back(Title + ": " + Text);
    };
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    r.Thread->Send([&](TGfxDevice*) { r.Thread->ShowMessageBox("Effect compilation error", "line 3: syntax error"); });
    EXPECT_EQ(askedOn, r.Thread->ThreadID());
    const std::lock_guard lock(shownLock);
    EXPECT_EQ(shown, std::vector<std::string>{"Effect compilation error: line 3: syntax error"});
}

TEST(RenderThread, TogglingVSyncRebuildsTheDeviceAndItsResourcesFollow)
{
    TRunningThread r;
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    ASSERT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
    const std::uint64_t before = r.Thread->Send([](TGfxDevice* Device) { return Device->Generation(); });
    EXPECT_EQ(r.Thread->SetVSync(false), S_OK);
    EXPECT_EQ(r.Thread->SetVSync(false), S_FALSE);
    EXPECT_GT(r.Thread->Send([](TGfxDevice* Device) { return Device->Generation(); }), before);
    r.View->Color = 0xFF00FF00;
    ASSERT_TRUE(r.WaitFrames(2));
    EXPECT_TRUE(PixelNear(r.Thread->Screenshot(), 2, 2, {0, 255, 0, 255}));
}

TEST(RenderThread, ALostDeviceIsResetAndDrawingGoesOn)
{
    TRunningThread r;
    std::atomic<int> lost{0};
    r.Thread->OnDeviceLost = [&](TObject&) { ++lost; };
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    ASSERT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
    ASSERT_TRUE(r.WaitFrames(1));
    const std::uint64_t before = r.Thread->Send([](TGfxDevice* Device) { return Device->Generation(); });
    r.Thread->Send([](TGfxDevice* Device) { Device->MarkLost(); });
    EXPECT_TRUE(Eventually([&] { return lost == 1; }, 5s));
    EXPECT_TRUE(Eventually([&] { return r.Thread->Send([](TGfxDevice* Device) { return Device->Generation(); }) > before; }, 5s));
    r.View->Color = 0xFF0000FF;
    ASSERT_TRUE(r.WaitFrames(2));
    EXPECT_TRUE(PixelNear(r.Thread->Screenshot(), 2, 2, {0, 0, 255, 255}));
    EXPECT_EQ(lost, 1);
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

TEST(RenderThread, FinalizingDuringThePacingWaitIsNoTimerFault)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder.Path().string());
    for (int i = 0; i < 5; ++i) {
        TRunningThread r;
        r.Thread->SetRenderRate(10);   // a long wait after each frame
        ASSERT_EQ(r.Thread->Initialize(false), S_OK);
        ASSERT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
        ASSERT_TRUE(r.WaitFrames(1));
        ASSERT_EQ(r.Thread->Finalize(false), S_OK);
    }
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    EXPECT_EQ(ReadAllFiles(folder.Path()).find("Presentation timer"), std::string::npos);
}
