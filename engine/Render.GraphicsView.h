#pragma once
// Views that draw with the graphics device: into the back buffer (TDeviceView), into a target surface of
// their own (TRenderingSurfaceView) or into a texture that a sprite of another view then shows
// (TRenderingTextureView), which is how the HUD's layers are put together. Each frame a view binds its
// target, erases its area, draws the scenery's visible artefacts (the plain lighting pass) and its surface
// objects, then post-processes the target.

#include "Render.Resources.h"
#include "Render.View.h"

#include <memory>
#include <optional>
#include <string>

class TGfxDevice;

enum class TFogMode : std::uint8_t { None, Exp, Exp2, Linear };

// How a view draws its artefacts. Shadows and soft shadows are kept for the lighting passes of the meshes.
struct TViewDrawing {
    TShadowTypes Shadows{stShadowVolume};
    bool SoftShadows = true;
    bool DisableLightning = false;
    TGfxColor AmbientLight = 0xFF000000;
    TGfxFill FillMode = TGfxFill::Solid;
    TGfxFilter TextureFiltering = TGfxFilter::Point;   // min, mag and mip filters of sampler 0
    bool FogVertex = true;
    TGfxColor FogColor = 0x1FFFFFFF;                   // the no-colour value
    float FogLinearStart = 0, FogLinearEnd = 1, FogExpDensity = 1;
    TFogMode FogMode = TFogMode::None;
};

class TCustomGraphicsView : public TCustomView {
public:
    explicit TCustomGraphicsView(TScenery& Scenery);

    TViewDrawing Drawing() const;
    void SetDrawing(const TViewDrawing& Value);
    TGfxColor BackGroundColor() const noexcept { return FBackGroundColor.load(std::memory_order_relaxed); }
    void SetBackGroundColor(TGfxColor Value) noexcept { FBackGroundColor.store(Value, std::memory_order_relaxed); }

    // PNG pictures of what the back buffer or this view's target holds now, Source (nullptr: all of it) in
    // its pixels. E_POINTER for a view without a target; E_INVALIDARG for a source outside the picture; E_FAIL
    // when the file cannot be written. Any thread.
    HRESULT TakeBackBufferScreenShot(const std::string& FileName, const TRect* Source);
    HRESULT TakeRenderTargetScreenShot(const std::string& FileName, const TRect* Source);

protected:
    // What the view draws into: a texture, or nullptr for the back buffer; nullopt when it has none.
    using TTarget = std::optional<std::shared_ptr<TGfxTexture>>;
    virtual TTarget GetTargetSurface() = 0;
    // The depth inside Area; the views that own a colour clear it too.
    virtual HRESULT Erase(const std::shared_ptr<TGfxTexture>& Target);
    // The depth, then the colour inside Area with BackGroundColor; a failure is logged with Failure.
    HRESULT EraseWithBackground(const std::shared_ptr<TGfxTexture>& Target, const char* Failure);
    virtual HRESULT PostProcess(const std::shared_ptr<TGfxTexture>&) { return S_FALSE; }

    HRESULT ApplyViewTransformation(const TMatrix4& Matrix) override;
    HRESULT ApplyProjectionTransformation(const TMatrix4& Matrix) override;
    HRESULT BeginRender() override;
    HRESULT EndRender() override;
    HRESULT DrawArtefacts(const std::vector<TCustomArtefact*>& Artefacts) override;

private:
    void SetDrawingStates(TGfxDevice& Device, const TViewDrawing& Drawing);
    void SetLights(TGfxDevice& Device, bool On);
    HRESULT SaveScreenShot(const std::string& FileName, const TRect* Source, bool BackBuffer);

    mutable std::mutex FDrawingLock;
    TViewDrawing FDrawing;
    std::atomic<TGfxColor> FBackGroundColor{0xFF000000};
    bool FTargetBound = false;   // render thread: a texture target is bound until EndRender
};

// Draws into the back buffer, inside its Area.
class TDeviceView : public TCustomGraphicsView {
public:
    using TCustomGraphicsView::TCustomGraphicsView;

protected:
    TTarget GetTargetSurface() override { return std::shared_ptr<TGfxTexture>(); }
    HRESULT Erase(const std::shared_ptr<TGfxTexture>& Target) override;
};

// Draws into a render target of its own, kept in a rendering-surface record registered under the view's
// name and a fresh GUID.
class TRenderingSurfaceView : public TCustomGraphicsView {
public:
    explicit TRenderingSurfaceView(TScenery& Scenery);
    ~TRenderingSurfaceView() override;

    TSharedResource* RenderingSurfaceData() const;
    // Holds the new record once more and lets go of the old one.
    void SetRenderingSurfaceData(TSharedResource* Value);
    // A target of this size in the record; Area becomes (0, 0, Width, Height). E_INVALIDARG for an empty
    // size or one past MaxTargetSize.
    HRESULT CreateRenderSurface(int Width, int Height);
    static constexpr int MaxTargetSize = 16384;
    // Kept: targets have no mipmaps to filter.
    std::uint32_t MIPFilter() const noexcept { return FMIPFilter; }
    void SetMIPFilter(std::uint32_t Value) noexcept { FMIPFilter = Value; }
    std::shared_ptr<TGfxTexture> Target() const;

protected:
    TTarget GetTargetSurface() override;
    HRESULT Erase(const std::shared_ptr<TGfxTexture>& Target) override;

private:
    mutable std::mutex FDataLock;
    TSharedResource* FRenderingSurfaceData = nullptr;
    std::atomic<std::uint32_t> FMIPFilter{1};
};

// Draws into a texture (a render target), which sprites of other views show.
class TRenderingTextureView : public TCustomGraphicsView {
public:
    using TCustomGraphicsView::TCustomGraphicsView;
    ~TRenderingTextureView() override;

    TTexture* TextureData() const;
    // Holds the new record once more and lets go of the old one.
    void SetTextureData(TTexture* Value);
    // Binds the view to Texture: Area becomes the texture's size. nullptr or a texture without pixels
    // unbinds it (S_FALSE); a texture that is no render target is refused with a warning, the view unchanged.
    virtual HRESULT CreateRenderSurface(TTexture* Texture);
    // Makes a render target of Width × Height on the render thread, records it as Name (made unique when
    // another view already holds that name) and binds the view to it. EGfxError when no render thread
    // exists, the size is beyond a target's or the device refuses it.
    void CreateTargetTexture(const std::string& Name, int Width, int Height);
    std::shared_ptr<TGfxTexture> Texture() const;

protected:
    TTarget GetTargetSurface() override;
    HRESULT Erase(const std::shared_ptr<TGfxTexture>& Target) override;

private:
    mutable std::mutex FDataLock;
    TTexture* FTextureData = nullptr;
};
