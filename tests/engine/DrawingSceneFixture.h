#pragma once
// A render thread off screen with one scenery and a device view over the whole back buffer, for the tests
// that look at what views, sprites and lines draw.

#include "Render.GraphicsView.h"
#include "Render.Scenery.h"
#include "Render.Sprite.h"
#include "Render.Thread.h"

#include "Eventually.h"
#include "PictureAssert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The picture of a frame that Thread drew after the call.
inline TPicture LaterFrame(TRenderThread& Thread)
{
    const std::uint64_t until = Thread.PresentedFrames() + 2;
    EXPECT_TRUE(Eventually([&] { return Thread.PresentedFrames() >= until; }, std::chrono::seconds(20)));
    return Thread.Screenshot();
}

// Call's result, read on Thread: what only the render thread writes is read there.
template <class TCall>
auto OnRenderThreadOf(TRenderThread& Thread, TCall Call)
{
    return Thread.Send([&](TGfxDevice*) { return Call(); });
}

// A render thread off screen with one scenery and a device view over the whole back buffer. Objects are
// built before the thread is initialized; Frame() starts it and gives the picture of a later frame.
struct TDrawingScene {
    // Clock: the sceneries' clock in milliseconds, for a test that moves time itself.
    explicit TDrawingScene(int Width = 160, int Height = 120, TPerformanceCounter Clock = {})
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {Width, Height}}, static_cast<TRendererOptions>(roGraphics));
        if (Clock)
            Thread->Renderer().SetClock(std::move(Clock), 1000);
        Owned = std::make_unique<TScenery>(Thread->Renderer());
        Scenery = Owned.get();
        auto view = std::make_unique<TDeviceView>(*Scenery);
        view->SetArea({0, 0, Width, Height});
        View = view.get();
        Views.push_back(std::move(view));
    }
    ~TDrawingScene()
    {
        if (Thread)
            Thread->Finalize(false);
    }
    // A texture of one colour (0xAARRGGBB), registered under Name.
    TTexture* Solid(const std::string& Name, int Width, int Height, TGfxColor Color)
    {
        return Painted(Name, Width, Height, [Color](int, int) { return Color; });
    }
    template <class TPaint>
    TTexture* Painted(const std::string& Name, int Width, int Height, TPaint Paint)
    {
        auto texture = Thread->CreateTexture(Width, Height, TGfxFormat::A8R8G8B8);
        {
            TGfxLockedBytes bytes = texture->Lock();
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x) {
                    const TGfxColor c = Paint(x, y);
                    std::memcpy(&bytes.Bytes()[static_cast<size_t>(y * Width + x) * 4], &c, 4);
                }
        }
        TTexture* data = nullptr;
        EXPECT_EQ(Thread->AddTexture(Name, texture, data), S_OK);
        return data;
    }
    TSpriteObject& Sprite(TCustomView& InView)
    {
        auto sprite = std::make_unique<TSpriteObject>(InView);
        TSpriteObject& result = *sprite;
        InView.AddSurfaceObject(false, std::move(sprite));
        return result;
    }
    TBitmapSpriteElement& Bitmap(TSpriteObject& Sprite, TTexture* Texture, TPoint Position, int Z = 0)
    {
        auto& element = Sprite.NewElement<TBitmapSpriteElement>();
        element.SetTextureData(Texture);
        element.SetPosition(Position);
        element.SetZ(Z);
        return element;
    }
    // Starts the thread on the first call; the picture of a frame drawn after the call.
    TPicture Frame()
    {
        if (Owned) {
            for (auto& view : Views)
                Scenery->AddView(false, std::move(view));
            Thread->Renderer().AddScenery(false, std::move(Owned));
            EXPECT_EQ(Thread->Initialize(false), S_OK);
            EXPECT_EQ(Thread->SetRenderingEnabled(true), S_OK);
        }
        return LaterFrame(*Thread);
    }

    // Call's result, read on the render thread: what only that thread writes (clip status, the views'
    // matrices) is read there.
    template <class TCall>
    auto OnRenderThread(TCall Call)
    {
        return OnRenderThreadOf(*Thread, Call);
    }

    TThreadPtr<TRenderThread> Thread;
    std::unique_ptr<TScenery> Owned;
    TScenery* Scenery = nullptr;
    TDeviceView* View = nullptr;
    std::vector<std::unique_ptr<TCustomView>> Views;   // registered in this order when the thread starts
};

