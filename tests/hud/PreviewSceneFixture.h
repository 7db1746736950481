#pragma once
// A render thread off screen drawing the HUD preview (its aircraft, camera and HUD) at the settings' size,
// for the suites that look at the HUD as the program builds it.

#include "DrawingSceneFixture.h"
#include "Velt.HUD.Preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

struct THUDPreviewScene {
    explicit THUDPreviewScene(const THUDPreviewSettings& Settings)
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {Settings.Width, Settings.Height}},
                                                      static_cast<TRendererOptions>(roGraphics));
        Preview.emplace(*Thread, Settings);
    }
    ~THUDPreviewScene()
    {
        Preview.reset();
        Thread->Finalize(false);
    }
    // Starts the rendering; the picture of a frame drawn after each call.
    TPicture Frame()
    {
        if (!FStarted) {
            FStarted = true;
            EXPECT_EQ(Thread->Initialize(false), S_OK);
            EXPECT_EQ(Thread->SetRenderingEnabled(true), S_OK);
        }
        return LaterFrame(*Thread);
    }
    // Call's result, read on the render thread, which alone writes what the instruments show.
    template <class TCall>
    auto OnRenderThread(TCall Call)
    {
        return OnRenderThreadOf(*Thread, Call);
    }
    THUDRenderingView& HUD() const { return Preview->HUD(); }

    TThreadPtr<TRenderThread> Thread;
    std::optional<THUDPreview> Preview;

private:
    bool FStarted = false;
};
