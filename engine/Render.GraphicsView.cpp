/*
 * These views draw a frame in three render-thread steps. BeginRender binds the target the subclass
 * reports, sets the viewport to Area and erases it. DrawArtefacts programs sampler, render states
 * and lights from one snapshot of Drawing, then draws in two depth groups. EndRender
 * post-processes and rebinds the back buffer if a texture had been bound. The subclasses differ
 * only in GetTargetSurface and Erase. The surface and texture views hold a record in the render
 * thread's stores, guarded by FDataLock, and screenshots read pixels back through the render
 * thread's Send.
 */
#include "Render.GraphicsView.h"

#include "Diagnostics.Log.h"
#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Device.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "System.SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {

TGfxColorValue ColorValue(const std::array<float, 4>& C) { return {C[0], C[1], C[2], C[3]}; }

TGfxVector3 ToGfxVector(const TVector3& V)
{
    return {static_cast<float>(V.x), static_cast<float>(V.y), static_cast<float>(V.z)};
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// TCustomGraphicsView

TCustomGraphicsView::TCustomGraphicsView(TScenery& Scenery) : TCustomView(Scenery) {}

// Returns a copy taken under the lock, so the render thread always sees one whole struct even
// while another thread calls SetDrawing.
TViewDrawing TCustomGraphicsView::Drawing() const
{
    const std::lock_guard lock(FDrawingLock);
    return FDrawing;
}

void TCustomGraphicsView::SetDrawing(const TViewDrawing& Value)
{
    const std::lock_guard lock(FDrawingLock);
    FDrawing = Value;
}

// Without a device the transform is not applied and S_FALSE tells the caller nothing was set.
HRESULT TCustomGraphicsView::ApplyViewTransformation(const TMatrix4& Matrix)
{
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    device->SetTransform(TGfxTransform::View, TGfxMatrix{ToDeviceMatrix(Matrix)});
    return S_OK;
}

HRESULT TCustomGraphicsView::ApplyProjectionTransformation(const TMatrix4& Matrix)
{
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    device->SetTransform(TGfxTransform::Projection, TGfxMatrix{ToDeviceMatrix(Matrix)});
    return S_OK;
}

HRESULT TCustomGraphicsView::BeginRender()
{
    TGfxDevice* device = Renderer().Device();
    const TTarget target = GetTargetSurface();
    // A view without a device or a target draws nothing this frame.
    if (!device || !target)
        return S_FALSE;
    // A bind failure returns E_FAIL before the viewport or FTargetBound are touched, so EndRender
    // will not try to unbind.
    if (Failed(device->SetRenderTarget(*target))) {
        Trace(*this, TEventType::Warning, "Failed to start rendering on renderTarget: %s", std::string("the target cannot be bound"));
        return E_FAIL;
    }
    // True only for a texture target: TDeviceView reports an empty pointer, meaning the back
    // buffer, which needs no rebinding later.
    FTargetBound = *target != nullptr;
    // The viewport follows Area, so a view covering part of the back buffer draws only there.
    device->SetViewport(Area());
    // An erase failure is logged but the frame still counts as started.
    if (Failed(Erase(*target)))
        Trace(*this, TEventType::Warning, "Erase failed");
    return S_OK;
}

HRESULT TCustomGraphicsView::EndRender()
{
    // Post-processing runs before the target is unbound, while it is still the device's render
    // target.
    if (const TTarget target = GetTargetSurface())
        if (Failed(PostProcess(*target)))
            Trace(*this, TEventType::Warning, "PostProcessing failed");
    TGfxDevice* device = Renderer().Device();
    // Skipped for the device view and after a failed bind, so the back buffer is never rebound
    // needlessly.
    if (FTargetBound && device) {
        // The next view of the frame starts on the back buffer, as the device view expects.
        device->SetRenderTarget(nullptr);
        FTargetBound = false;
    }
    return S_OK;
}

HRESULT TCustomGraphicsView::Erase(const std::shared_ptr<TGfxTexture>&)
{
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    const TRect area = Area();
    // Only the depth inside Area is cleared, so other views sharing the back buffer keep their
    // pixels; a failure is logged with the code as eight hex digits.
    const HRESULT result = device->Clear({&area, 1}, gcZBuffer, 0, 1, 0);
    if (Failed(result))
        Trace(*this, TEventType::Warning, "Clear of Z-buffer failed: %s", Format("%.8X", static_cast<unsigned>(result)));
    return result;
}

HRESULT TCustomGraphicsView::EraseWithBackground(const std::shared_ptr<TGfxTexture>& Target, const char* Failure)
{
    // Called qualified so that the subclass overrides, which call this method, do not recurse. Its
    // result is ignored here because the base already logs its own failure.
    TCustomGraphicsView::Erase(Target);
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    const TRect area = Area();
    const HRESULT result = device->Clear({&area, 1}, gcTarget, BackGroundColor(), 1, 0);
    if (Failed(result))
        Trace(*this, TEventType::Warning, Failure, Format("%.8X", static_cast<unsigned>(result)));
    return result;
}

void TCustomGraphicsView::SetLights(TGfxDevice& Device, bool On)
{
    // A slot is used only by an enabled light, so a disabled light leaves no gap. Lights past
    // GfxMaxLights are dropped in the scenery's order.
    int slot = 0;
    for (TLight* light : Scenery().Lights()) {
        if (slot >= GfxMaxLights)
            break;
        if (!light->Enabled())
            continue;
        const TLightData data = light->Data();
        TGfxLight l;
        // Any type outside 1..3 is pulled to the nearest end: 0 becomes 1, 7 becomes 3.
        l.Type = static_cast<TGfxLightType>(std::clamp(data.Type, 1, 3));
        l.Diffuse = ColorValue(data.Diffuse);
        l.Specular = ColorValue(data.Specular);
        l.Ambient = ColorValue(data.Ambient);
        const TMatrix4& world = light->WorldSpaceTransformation();
        // Row 3 of the world matrix is used as the light's position and row 2 as the direction it
        // points.
        l.Position = ToGfxVector(Row(world, 3));
        l.Direction = ToGfxVector(Row(world, 2));
        l.Range = static_cast<float>(data.Range);
        l.Falloff = static_cast<float>(data.Falloff);
        l.Attenuation0 = static_cast<float>(data.Attenuation0);
        l.Attenuation1 = static_cast<float>(data.Attenuation1);
        l.Attenuation2 = static_cast<float>(data.Attenuation2);
        l.Theta = static_cast<float>(data.Theta);
        l.Phi = static_cast<float>(data.Phi);
        Device.SetLight(slot, l);
        // Lights are programmed even when lighting is off, but left disabled then.
        Device.LightEnable(slot, On);
        ++slot;
    }
    // The unused slots are switched off so lights from an earlier view or frame do not stay lit.
    for (; slot < GfxMaxLights; ++slot)
        Device.LightEnable(slot, false);
}

void TCustomGraphicsView::SetDrawingStates(TGfxDevice& Device, const TViewDrawing& Drawing)
{
    TGfxSamplerState& sampler = Device.Sampler();
    sampler.MinFilter = sampler.MagFilter = Drawing.TextureFiltering;
    sampler.MipFilter = TGfxFilter::None;   // textures have no mipmaps here
    TGfxRenderStates& s = Device.RenderStates();
    s.FillMode = Drawing.FillMode;
    // Fog: the device fogs linearly by distance; the exponential modes have no match.
    s.FogEnable = false;
    if (Drawing.FogMode == TFogMode::Linear) {
        s.FogEnable = true;
        // Forces the alpha byte to FF whatever Drawing holds: 0x00336699 becomes 0xFF336699.
        s.FogColor = Drawing.FogColor | 0xFF000000;
        s.FogStart = Drawing.FogLinearStart;
        s.FogEnd = Drawing.FogLinearEnd;
    } else if (Drawing.FogMode != TFogMode::None) {
        // Exp and Exp2 are logged and drawn without fog.
        Trace(*this, TEventType::Warning, "Fog mode #%d not supported", static_cast<int>(Drawing.FogMode));
    }
    // The flag is named with the spelling it has in TViewDrawing; true turns lighting off.
    s.Lighting = !Drawing.DisableLightning;
    SetLights(Device, s.Lighting);
    s.Ambient = Drawing.AmbientLight;
    s.AlphaBlendEnable = true;
    s.SrcBlend = TGfxBlend::SrcAlpha;
    s.DestBlend = TGfxBlend::InvSrcAlpha;
    s.ZEnable = true;
    s.ZWriteEnable = true;
    s.SpecularEnable = true;
    s.CullMode = TGfxCull::CounterClockwise;
}

HRESULT TCustomGraphicsView::DrawArtefacts(const std::vector<TCustomArtefact*>& Artefacts)
{
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    // Drawing() is read once, so every state comes from the same snapshot.
    SetDrawingStates(*device, Drawing());
    // The list is nearest first. Artefacts without the depth buffer first, then those with it; in each
    // group the opaque pass nearest first, then the transparent one farthest first.
    HRESULT result = S_FALSE;
    // The result is S_OK only when at least one opaque Draw returned S_OK. Draw failures are
    // logged and skipped, and the transparent pass never changes the result.
    const auto pass = [&](bool ZBuffer) {
        // Each group sets ZEnable for itself, overriding the true set in SetDrawingStates.
        device->RenderStates().ZEnable = ZBuffer;
        for (TCustomArtefact* a : Artefacts)
            if (a->DrawOptions().Contains(dZBuffer) == ZBuffer) {
                const HRESULT r = a->Draw(this);
                if (Failed(r))
                    Trace(*this, TEventType::Warning, "Failed to draw artefact \"%s\"", a->Name());
                else if (r == S_OK)
                    result = S_OK;
            }
        // Reverse order, so transparent artefacts are drawn farthest first over what is already
        // there.
        for (auto it = Artefacts.rbegin(); it != Artefacts.rend(); ++it)
            if ((*it)->DrawOptions().Contains(dZBuffer) == ZBuffer && Failed((*it)->DrawTransparent(this, 1.0)))
                Trace(*this, TEventType::Warning, "Failed to draw transparent artefact \"%s\"", (*it)->Name());
    };
    // The group without the depth buffer goes first, so depth-tested artefacts drawn after it can
    // cover it.
    pass(false);
    pass(true);
    return result;
}

HRESULT TCustomGraphicsView::SaveScreenShot(const std::string& FileName, const TRect* Source, bool BackBuffer)
{
    TRenderThread* thread = Renderer().RenderThread();
    if (!thread)
        return E_FAIL;
    // The lambda gets the device through the render thread's Send. A missing device, or a view
    // without any target, yields nullopt.
    std::optional<TPicture> picture = thread->Send([&](TGfxDevice* Device) -> std::optional<TPicture> {
        if (!Device)
            return std::nullopt;
        if (BackBuffer)
            return Device->ReadBackBuffer();
        const TTarget target = GetTargetSurface();
        if (!target)
            return std::nullopt;
        // A null target is the back buffer (TDeviceView), so even a render-target shot reads the
        // back buffer then.
        if (!*target)
            return Device->ReadBackBuffer();
        TPicture shot = Device->ReadTarget(**target);
        // Only target reads pass through Unpremultiply; back-buffer reads are saved as read.
        Unpremultiply(shot);
        return shot;
    });
    // A failed read maps to E_FAIL for back-buffer shots and to E_POINTER for target shots, which
    // covers a missing device too.
    if (!picture)
        return BackBuffer ? E_FAIL : E_POINTER;
    TPicture shot = std::move(*picture);
    if (Source) {
        const TRect& r = *Source;
        // Refuses an empty rectangle and any edge outside the picture before any bytes are copied.
        if (r.IsEmpty() || r.Left < 0 || r.Top < 0 || r.Right > shot.Width || r.Bottom > shot.Height)
            return E_INVALIDARG;
        TPicture part(r.Width(), r.Height());
        // Copies one row at a time, 4 bytes a pixel. With Left 10, Top 5 and a 640-wide shot, row
        // 0 starts at pixel 5*640+10 = 3210, which is byte 12840.
        for (int y = 0; y < part.Height; ++y)
            std::memcpy(&part.Pixels[static_cast<size_t>(y) * part.Width * 4],
                        &shot.Pixels[(static_cast<size_t>(r.Top + y) * shot.Width + r.Left) * 4], static_cast<size_t>(part.Width) * 4);
        shot = std::move(part);
    }
    std::string error;
    // SavePng fills error on failure; that text is logged together with the file name.
    if (!SavePng(shot, FileName, error)) {
        Trace(*this, TEventType::Warning, "Failed to save screenshot to %s: %s", FileName, error);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TCustomGraphicsView::TakeBackBufferScreenShot(const std::string& FileName, const TRect* Source)
{
    return SaveScreenShot(FileName, Source, true);
}

HRESULT TCustomGraphicsView::TakeRenderTargetScreenShot(const std::string& FileName, const TRect* Source)
{
    return SaveScreenShot(FileName, Source, false);
}

// ---------------------------------------------------------------------------------------------------
// TDeviceView

HRESULT TDeviceView::Erase(const std::shared_ptr<TGfxTexture>& Target)
{
    return EraseWithBackground(Target, "Clear of Back-buffer failed: %s");
}

// ---------------------------------------------------------------------------------------------------
// TRenderingSurfaceView

TRenderingSurfaceView::TRenderingSurfaceView(TScenery& Scenery) : TCustomGraphicsView(Scenery)
{
    // Without a render thread, or when registration fails, FRenderingSurfaceData stays null;
    // CreateRenderSurface then returns E_INVALIDARG and the view has no target.
    if (TRenderThread* thread = Renderer().RenderThread()) {
        TSharedResource* data = nullptr;
        if (Succeeded(thread->AddRenderingSurface(Name() + FreshGuidText(), data, std::make_shared<TRenderingSurfaceResource>())))
            FRenderingSurfaceData = data;
    }
}

TRenderingSurfaceView::~TRenderingSurfaceView()
{
    // Gives up this view's hold on its record.
    SetRenderingSurfaceData(nullptr);
}

TSharedResource* TRenderingSurfaceView::RenderingSurfaceData() const
{
    const std::lock_guard lock(FDataLock);
    return FRenderingSurfaceData;
}

void TRenderingSurfaceView::SetRenderingSurfaceData(TSharedResource* Value)
{
    const std::lock_guard lock(FDataLock);
    // Takes the lock first, so Target cannot resolve the old record while it is being let go.
    ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->RenderingSurfaces() : nullptr, FRenderingSurfaceData, Value);
}

std::shared_ptr<TGfxTexture> TRenderingSurfaceView::Target() const
{
    TRenderThread* thread = Renderer().RenderThread();
    // Resolved under the lock: a new record set meanwhile may let go of the last hold on this one.
    const std::lock_guard lock(FDataLock);
    if (!thread || !FRenderingSurfaceData)
        return nullptr;
    // A record holding some other resource kind gives a null pointer here rather than a wrong
    // target.
    auto surface = std::dynamic_pointer_cast<TRenderingSurfaceResource>(thread->RenderingSurfaces().Resource(*FRenderingSurfaceData));
    return surface ? surface->Target : nullptr;
}

HRESULT TRenderingSurfaceView::CreateRenderSurface(int Width, int Height)
{
    TRenderThread* thread = Renderer().RenderThread();
    // Sizes are checked before any device work: a width of 0 or of 16385 returns E_INVALIDARG.
    if (Width <= 0 || Height <= 0 || Width > MaxTargetSize || Height > MaxTargetSize || !thread)
        return E_INVALIDARG;
    auto surface = std::make_shared<TRenderingSurfaceResource>();
    // The target is made outside the lock. If the record turns out to be missing, the new target
    // is simply dropped with surface.
    surface->Target = thread->CreateRenderTarget(Width, Height);
    {
        const std::lock_guard lock(FDataLock);
        if (!FRenderingSurfaceData)
            return E_INVALIDARG;
        thread->RenderingSurfaces().SetResource(*FRenderingSurfaceData, std::move(surface));
    }
    // Area is set only once the record holds the new target, outside the data lock.
    SetArea({0, 0, Width, Height});
    return S_OK;
}

TCustomGraphicsView::TTarget TRenderingSurfaceView::GetTargetSurface()
{
    // A record without a target yet gives nullopt, so BeginRender skips this view rather than
    // drawing into the back buffer.
    if (std::shared_ptr<TGfxTexture> target = Target())
        return target;
    return std::nullopt;
}

HRESULT TRenderingSurfaceView::Erase(const std::shared_ptr<TGfxTexture>& Target)
{
    return EraseWithBackground(Target, "Clear of target surface failed: %s");
}

// ---------------------------------------------------------------------------------------------------
// TRenderingTextureView

TRenderingTextureView::~TRenderingTextureView()
{
    // Gives up this view's hold on its texture record.
    SetTextureData(nullptr);
}

TTexture* TRenderingTextureView::TextureData() const
{
    const std::lock_guard lock(FDataLock);
    return FTextureData;
}

void TRenderingTextureView::SetTextureData(TTexture* Value)
{
    const std::lock_guard lock(FDataLock);
    ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->Textures() : nullptr, FTextureData, Value);
}

std::shared_ptr<TGfxTexture> TRenderingTextureView::Texture() const
{
    TRenderThread* thread = Renderer().RenderThread();
    // Resolved under the lock: a new record set meanwhile may let go of the last hold on this one.
    const std::lock_guard lock(FDataLock);
    return thread && FTextureData ? thread->Textures().Resource(*FTextureData) : nullptr;
}

HRESULT TRenderingTextureView::CreateRenderSurface(TTexture* Texture)
{
    TRenderThread* thread = Renderer().RenderThread();
    // Resolved through the render thread's store; without a thread or a record the pointer stays
    // null.
    const std::shared_ptr<TGfxTexture> texture = thread && Texture ? thread->Textures().Resource(*Texture) : nullptr;
    if (!texture || texture->Width() <= 0 || texture->Height() <= 0) {
        // An unusable texture unbinds the view, so it stops drawing into any earlier texture.
        SetTextureData(nullptr);
        return S_FALSE;
    }
    if (!texture->RenderTarget()) {
        Trace(*this, TEventType::Warning, "Failed to create RenderToSuface object: %s", std::string("the texture is no render target"));
        return E_INVALIDARG;
    }
    // The hold is taken before Area changes, so Area always matches a bound texture.
    SetTextureData(Texture);
    SetArea({0, 0, texture->Width(), texture->Height()});
    return S_OK;
}

void TRenderingTextureView::CreateTargetTexture(const std::string& Name, int Width, int Height)
{
    TRenderThread* thread = Renderer().RenderThread();
    if (!thread)
        throw EGfxError(Format("Failed to create the texture \"%s\": no render thread", Name));
    if (Width <= 0 || Height <= 0 || Width > TRenderingSurfaceView::MaxTargetSize || Height > TRenderingSurfaceView::MaxTargetSize)
        throw EGfxError(Format("Failed to create the texture \"%s\" of %d x %d", Name, Width, Height));
    // Two views of one render thread (a test's, a display being rebuilt) each keep their own.
    const std::string name = thread->GetTexture(Name) ? Name + " " + FreshGuidText() : Name;
    TTexture* texture = nullptr;
    if (Failed(thread->AddTexture(name, thread->CreateRenderTarget(Width, Height), texture)))
        throw EGfxError(Format("Failed to create the texture \"%s\"", name));
    const HRESULT bound = CreateRenderSurface(texture);
    // Called whatever the binding gave, before any throw. On success SetTextureData has taken the
    // view's own hold.
    thread->ReleaseTexture(texture);   // the view holds it now
    // S_FALSE, a texture without pixels, counts as a failure here too.
    if (bound != S_OK)
        throw EGfxError(Format("Failed to render into the texture \"%s\"", name));
}

TCustomGraphicsView::TTarget TRenderingTextureView::GetTargetSurface()
{
    if (std::shared_ptr<TGfxTexture> texture = Texture())
        return texture;
    return std::nullopt;
}

HRESULT TRenderingTextureView::Erase(const std::shared_ptr<TGfxTexture>& Target)
{
    return EraseWithBackground(Target, "Clear of target surface failed: %s");
}
