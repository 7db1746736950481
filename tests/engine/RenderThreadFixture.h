#pragma once
// A render thread with one scenery whose view paints the top left quarter of its area, for the render
// thread's tests off screen and in windows.

#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Render.View.h"

#include "Eventually.h"
#include "PictureAssert.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace std::chrono_literals;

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

inline std::size_t Count(const std::string& Text, const std::string& Part)
{
    std::size_t n = 0;
    for (auto at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

