#pragma once
// The pitch ladder: drawn once into a texture of its own (the horizon, a rung every 5 degrees, their
// labels), at the camera picture's angular scale, then moved and turned every frame so that the rung of
// the aircraft's pitch stands on its nose. It is drawn again only when rebuilt (a new field of view) or
// recoloured, or, when the device's limit cut the texture short of 180 degrees, when the pitch nears the
// end of what the texture holds.

#include "Render.GraphicsView.h"
#include "Render.Lines.h"
#include "Render.Sprite.h"
#include "Velt.HUD.Geometry.h"

#include <atomic>
#include <utility>
#include <vector>

class THUDMainRenderingView;

class THUDPitchLadderRenderingView : public TRenderingTextureView {
public:
    THUDPitchLadderRenderingView(TScenery& Scenery, THUDMainRenderingView& Main);
    ~THUDPitchLadderRenderingView() override;

    // A texture for the camera's field of view, and the ladder laid out on it; drawn at the next frame.
    // A texture that cannot be made keeps the previous one, the ladder laid out again on it.
    void Rebuild();
    // Draws the ladder at the next frame.
    void Update()
    {
        FUpdates.fetch_add(1);
        SetEnabled(true);
    }
    // The labels' and the lines' colour; drawn at the next frame.
    void SetColor(TGfxColor Value);
    // The sprite's element that shows the texture.
    void SetWorkBitmap(TBitmapSpriteElement* Value) noexcept { FWorkBitmap = Value; }
    // Render thread after a Rebuild: the texture's height, the pitch scale and the pitch at its middle.
    TLadderSpan Span() const;
    // A clamped texture drawn again around another pitch (radians, nose up), at the next frame.
    void Recentre(double Pitch);

protected:
    HRESULT BeginRender() override;
    // Drawn once: the texture keeps the ladder until the next Rebuild or colour. An Update that came
    // while it was drawn leaves it enabled, to be drawn again.
    HRESULT EndRender() override;

private:
    void Align(const TLadderSpan& Span);

    THUDMainRenderingView& FMain;
    const int FWidth;
    TLinesObject* FHorizon = nullptr;
    TLinesObject* FPitchLines = nullptr;
    TSpriteObject* FTextSprite = nullptr;
    std::vector<std::pair<TFontSpriteElement*, TFontSpriteElement*>> FLabels;   // -17 ... 17
    TBitmapSpriteElement* FWorkBitmap = nullptr;
    std::atomic<std::uint64_t> FUpdates{0};
    std::uint64_t FUpdatesDrawn = 0;   // render thread: the updates this drawing shows
    mutable std::mutex FSpanLock;
    TLadderSpan FSpan;
};

class THUDPitchLadderSprite : public TSpriteObject {
public:
    explicit THUDPitchLadderSprite(THUDMainRenderingView& Main);

    THUDPitchLadderRenderingView& RenderingView() const noexcept { return *FRenderingView; }
    // The aircraft whose pitch and roll the ladder shows; not owned.
    TCustomSpacialObject* Drone() const noexcept { return FDrone.load(); }
    void SetDrone(TCustomSpacialObject* Value) noexcept { FDrone.store(Value); }

protected:
    // Every frame: the rung of the pitch on the nose, turned about it by the roll.
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;

private:
    THUDMainRenderingView& FMain;
    THUDPitchLadderRenderingView* FRenderingView = nullptr;   // owned by the scenery
    TBitmapSpriteElement* FWorkBitmap = nullptr;
    std::atomic<TCustomSpacialObject*> FDrone{nullptr};
};
