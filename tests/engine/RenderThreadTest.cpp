// The render thread with a real device, off screen on Mesa's software renderer: what it draws is read
// back.

#include "RenderThreadFixture.h"

// The fixture's view paints red at the top left while the rest keeps the render thread's black
// clear, so one red sample and two black ones catch both a missing draw and a wrong clear.
TEST(RenderThread, RendersItsSceneriesOffScreenOnceEnabled)
{
    TRunningThread r;
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    ASSERT_TRUE(r.Thread->HasDevice()) << r.Thread->DeviceError();
    // The renderer name must contain "llvmpipe", so on any other driver the test fails here
    // instead of comparing pixels it was not written for.
    EXPECT_NE(r.Thread->RendererName().find("llvmpipe"), std::string::npos);
    // Nothing is drawn before rendering is enabled.
    std::this_thread::sleep_for(50ms);
    // Frames counts the fixture view's Render calls: zero after 50 ms shows that Initialize alone
    // starts no drawing.
    EXPECT_EQ(r.View->Frames, 0);
    EXPECT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
    // Enabling again with the same value returns S_FALSE, so the result tells whether the setting
    // changed.
    EXPECT_EQ(r.Thread->SetRenderingEnabled(true), S_FALSE);
    ASSERT_TRUE(r.WaitFrames(3));
    const TPicture picture = r.Thread->Screenshot();
    EXPECT_TRUE(PixelNear(picture, 2, 2, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(picture, 60, 2, {0, 0, 0, 255}));   // the render thread's own clear
    EXPECT_TRUE(PixelNear(picture, 2, 40, {0, 0, 0, 255}));
    // FPS is polled for up to 5 s rather than read once, since it may not be filled after the
    // first frames.
    EXPECT_TRUE(Eventually([&] { return r.Thread->FPS() > 0; }, 5s));
    // Off screen, the main view and the screen are the same.
    EXPECT_EQ(r.Thread->GetMainViewPos({30, 20}), (TPoint{30, 20}));
}

TEST(RenderThread, CallsCarryResultsAndExceptionsBack)
{
    TRunningThread r;
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    // Send runs the lambda on the render thread with its device and returns the lambda's value to
    // the caller; 64 by 48 is the back buffer the off-screen fixture is expected to make.
    EXPECT_EQ(r.Thread->Send([](TGfxDevice* Device) { return Device->BackBufferSize(); }), (TGfxSize{64, 48}));
    // An exception thrown inside the lambda is rethrown by Send on the calling thread with its
    // type kept.
    EXPECT_THROW(r.Thread->Send([](TGfxDevice*) -> int { throw std::runtime_error("on the render thread"); }), std::runtime_error);
}

TEST(RenderThread, AMessageBoxIsPostedNotWaitedFor)
{
    // The user-interface thread waits in a call to the render thread, which asks for a message box: the
    // box is handed on without waiting, so neither waits for the other.
    TRunningThread r;
    // Atomic because the handler writes it on another thread while the test reads it.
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
    // The handler already ran on the render thread by the time Send returned, so the box was
    // handed on within that call.
    EXPECT_EQ(askedOn, r.Thread->ThreadID());
    const std::lock_guard lock(shownLock);
    EXPECT_EQ(shown, std::vector<std::string>{"Effect compilation error: line 3: syntax error"});
}

TEST(RenderThread, TogglingVSyncRebuildsTheDeviceAndItsResourcesFollow)
{
    TRunningThread r;
    ASSERT_EQ(r.Thread->Initialize(false), S_OK);
    ASSERT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
    // Generation is read on the render thread before and after the switch; a larger value shows
    // the device was made anew.
    const std::uint64_t before = r.Thread->Send([](TGfxDevice* Device) { return Device->Generation(); });
    EXPECT_EQ(r.Thread->SetVSync(false), S_OK);
    EXPECT_EQ(r.Thread->SetVSync(false), S_FALSE);
    EXPECT_GT(r.Thread->Send([](TGfxDevice* Device) { return Device->Generation(); }), before);
    // A new colour after the rebuild, seen in the read-back pixel, shows the view's resources work
    // on the new device.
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
    // The loss is marked on the render thread, as device calls here go through Send.
    r.Thread->Send([](TGfxDevice* Device) { Device->MarkLost(); });
    EXPECT_TRUE(Eventually([&] { return lost == 1; }, 5s));
    EXPECT_TRUE(Eventually([&] { return r.Thread->Send([](TGfxDevice* Device) { return Device->Generation(); }) > before; }, 5s));
    r.View->Color = 0xFF0000FF;
    ASSERT_TRUE(r.WaitFrames(2));
    EXPECT_TRUE(PixelNear(r.Thread->Screenshot(), 2, 2, {0, 0, 255, 255}));
    EXPECT_EQ(lost, 1);
}

TEST(RenderThread, FinalizingDuringThePacingWaitIsNoTimerFault)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder.Path().string());
    // Five rounds repeat the finalize at different points of the long wait.
    for (int i = 0; i < 5; ++i) {
        TRunningThread r;
        r.Thread->SetRenderRate(10);   // a long wait after each frame
        ASSERT_EQ(r.Thread->Initialize(false), S_OK);
        ASSERT_EQ(r.Thread->SetRenderingEnabled(true), S_OK);
        ASSERT_TRUE(r.WaitFrames(1));
        // Finalize comes right after the first frame, while the thread is expected to be waiting
        // out its pacing.
        ASSERT_EQ(r.Thread->Finalize(false), S_OK);
    }
    // The singleton's folder is set back for later tests before the temporary logs are read.
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    // Any log line containing "Presentation timer" from the five rounds fails the test.
    EXPECT_EQ(ReadAllFiles(folder.Path()).find("Presentation timer"), std::string::npos);
}
