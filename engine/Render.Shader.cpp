/*
 * Post-processing views that draw one quad through a pixel-shader effect. The quad mesh holds a
 * unit square of four textured vertices and is scaled to the view's area each time it is drawn.
 * The view pairs this with an identity view matrix and an orthographic projection of the same
 * size, so the quad fills the area. RenderArtefacts switches off the device states that would
 * alter the quad, then RunEffect sets the technique and draws the quad once for each pass of the
 * effect. The source texture and the effect are held through the render thread's resource lists,
 * swapped under per-view locks and released in the destructors.
 */
#include "Render.Shader.h"

#include "Diagnostics.Log.h"
#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Device.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "System.SysUtils.h"

#include <cstring>

// ---------------------------------------------------------------------------------------------------
// TPixelShaderQuadMesh

TPixelShaderQuadMesh::TPixelShaderQuadMesh(TCustomPixelShaderPostProcessingView& View)
    : TCustomMeshArtefact(View.Scenery()), FView(View)
{
    SetName("Pixel Shader rendering Quad");
    if (Failed(AddSubset(vfPosition | vfTexture, 4, vbtLinear, TShadowTypes{}, 0, FSubset)) || !FSubset->Buffer)
        return;   // no render thread: nothing to draw with
    // Four vertices in strip order (top-left, top-right, bottom-left, bottom-right) give the two
    // triangles of the square.
    FSubset->AddPrimitives(TGfxPrimitive::TriangleStrip, 0, 2);
    // A white diffuse color leaves the material from tinting the result.
    FSubset->Material.Diffuse = {1, 1, 1, 1};
    // x, y, z, u, v: the top of the area (y up) is row 0 of the textures (v 0).
    const float vertices[4][5] = {{-0.5f, 0.5f, 0, 0, 0}, {0.5f, 0.5f, 0, 1, 0}, {-0.5f, -0.5f, 0, 0, 1}, {0.5f, -0.5f, 0, 1, 1}};
    const TGfxLockedBytes locked = FSubset->Buffer->Lock();
    // The copy is 4 × 5 floats, 80 bytes: position and texture coordinates for each of the four
    // vertices.
    std::memcpy(locked.Bytes().data(), vertices, sizeof vertices);
}

HRESULT TPixelShaderQuadMesh::DrawQuad(int Width, int Height)
{
    TGfxDevice* device = Renderer().Device();
    if (!device || !FSubset)
        return S_FALSE;
    // The unit square spans -0.5 to 0.5, so scaling it by the area's size matches the projection
    // built in ComputeProjectionTransformation; e.g. an 800 × 600 area gives a quad from -400 to
    // 400 across.
    device->SetTransform(TGfxTransform::World, TGfxMatrix{ToDeviceMatrix(MatrixScaling(Width, Height, 1))});
    return DrawSubsetPrimitives(*FSubset);
}

// ---------------------------------------------------------------------------------------------------
// TCustomPixelShaderPostProcessingView

TCustomPixelShaderPostProcessingView::TCustomPixelShaderPostProcessingView(TScenery& Scenery)
    : TRenderingTextureView(Scenery), FRenderingQuad(std::make_unique<TPixelShaderQuadMesh>(*this))
{
    // Only artefacts are drawn, without shadows or lighting, so the output is the effect's
    // rendering of the quad alone.
    SetRenderFlags(TViewRenders{vrDrawArtefacts});
    TViewDrawing drawing = Drawing();
    drawing.Shadows = {};
    drawing.DisableLightning = true;
    SetDrawing(drawing);
}

TCustomPixelShaderPostProcessingView::~TCustomPixelShaderPostProcessingView()
{
    // Releases the held reference to the source texture.
    SetSourceTextureData(nullptr);
}

TTexture* TCustomPixelShaderPostProcessingView::SourceTextureData() const
{
    const std::lock_guard lock(FSourceLock);
    return FSourceTextureData;
}

void TCustomPixelShaderPostProcessingView::SetSourceTextureData(TTexture* Value)
{
    const std::lock_guard lock(FSourceLock);
    // The swap goes through the render thread's texture list when there is a render thread, and
    // through null when there is none.
    ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->Textures() : nullptr, FSourceTextureData, Value);
}

HRESULT TCustomPixelShaderPostProcessingView::ComputeViewTransformation(TMatrix4& Matrix)
{
    // The identity matrix leaves the quad's coordinates unchanged.
    Matrix = TMatrix4::Identity();
    return S_OK;
}

HRESULT TCustomPixelShaderPostProcessingView::ComputeProjectionTransformation(TMatrix4& Matrix)
{
    const TRect area = Area();
    // An empty area fails here instead of yielding a degenerate projection.
    if (area.Width() <= 0 || area.Height() <= 0)
        return E_FAIL;
    Matrix = MatrixOrthoLH(area.Width(), area.Height(), 0, 1);
    return S_OK;
}

HRESULT TCustomPixelShaderPostProcessingView::RenderArtefacts(const std::vector<TCustomArtefact*>&)
{
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    TGfxRenderStates& s = device->RenderStates();
    // No depth test, blending, alpha test, fog or scissor can hide or alter the quad, and with
    // culling off its winding order does not matter.
    s.ZEnable = false;
    s.ZWriteEnable = false;
    s.Lighting = false;
    s.AlphaBlendEnable = false;
    s.AlphaTestEnable = false;
    s.FogEnable = false;
    s.ScissorTestEnable = false;
    s.CullMode = TGfxCull::None;
    s.FillMode = TGfxFill::Solid;
    return RunEffect();
}

HRESULT TCustomPixelShaderPostProcessingView::DrawRenderingQuad()
{
    const TRect area = Area();
    // The area is read on every draw, so a resized view draws a quad of the new size.
    return FRenderingQuad->DrawQuad(area.Width(), area.Height());
}

// ---------------------------------------------------------------------------------------------------
// TSimplePixelShaderPostProcessingView

TSimplePixelShaderPostProcessingView::TSimplePixelShaderPostProcessingView(TScenery& Scenery)
    : TCustomPixelShaderPostProcessingView(Scenery)
{
}

TSimplePixelShaderPostProcessingView::~TSimplePixelShaderPostProcessingView()
{
    // Releases the held reference to the effect.
    SetEffectData(nullptr);
}

TSharedResource* TSimplePixelShaderPostProcessingView::EffectData() const
{
    const std::lock_guard lock(FEffectLock);
    return FEffectData;
}

void TSimplePixelShaderPostProcessingView::SetEffectData(TSharedResource* Value)
{
    const std::lock_guard lock(FEffectLock);
    ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->Effects() : nullptr, FEffectData, Value);
}

std::shared_ptr<TGfxEffect> TSimplePixelShaderPostProcessingView::Effect() const
{
    TRenderThread* thread = Renderer().RenderThread();
    // FEffectData is read under the lock, so a concurrent SetEffectData cannot swap it during the
    // lookup.
    const std::lock_guard lock(FEffectLock);
    return thread ? thread->Effect(FEffectData) : nullptr;
}

std::string TSimplePixelShaderPostProcessingView::Technique() const
{
    const std::lock_guard lock(FEffectLock);
    return FTechnique;
}

void TSimplePixelShaderPostProcessingView::SetTechnique(const std::string& Value)
{
    const std::lock_guard lock(FEffectLock);
    FTechnique = Value;
}

void TSimplePixelShaderPostProcessingView::SetSourceTextureData(TTexture* Value)
{
    TCustomPixelShaderPostProcessingView::SetSourceTextureData(Value);
    TRenderThread* thread = Renderer().RenderThread();
    const std::shared_ptr<TGfxTexture> source = thread && Value ? thread->Textures().Resource(*Value) : nullptr;
    // A missing source or a source of no size makes no target texture.
    if (!source || source->Width() <= 0 || source->Height() <= 0)
        return;
    // The target texture has the same size as the source and is named after the technique and the
    // texture.
    CreateTargetTexture(Format("PS: %s - %s", Technique(), Value->FName), source->Width(), source->Height());
}

namespace {

// Ends the device's effect pass however the drawing ends.
class TEffectPassGuard {
public:
    explicit TEffectPassGuard(TGfxDevice& Device) : FDevice(Device) {}
    // The pass is ended at the close of each loop iteration, before the next pass begins, and also
    // when DrawQuad throws.
    ~TEffectPassGuard() { FDevice.EndEffectPass(); }
    TEffectPassGuard(const TEffectPassGuard&) = delete;
    TEffectPassGuard& operator=(const TEffectPassGuard&) = delete;

private:
    TGfxDevice& FDevice;
};

} // namespace

HRESULT TSimplePixelShaderPostProcessingView::RunEffect()
{
    const std::shared_ptr<TGfxEffect> effect = Effect();
    TGfxDevice* device = Renderer().Device();
    // Without a source there is nothing to process.
    if (!effect || !device || !SourceTextureData())
        return S_FALSE;
    const std::string technique = Technique();
    if (Failed(effect->SetTechnique(technique))) {
        // Told once, not every frame, until the technique changes.
        if (std::exchange(FMissingTechnique, technique) != technique)
            Trace(*this, TEventType::Warning, "Failed to set effect technique to \"%s\"", technique);
        return S_FALSE;
    }
    // Clearing the name lets a later failure of the same technique be reported again.
    FMissingTechnique.clear();
    const std::size_t passes = effect->Passes().size();
    HRESULT result = S_OK;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const HRESULT begun = device->BeginEffectPass(effect, pass);
        // E_FAIL is taken as a compile failure; TellCompileError compiles the effect again to
        // obtain the message.
        if (begun == E_FAIL) {
            TellCompileError(*device, *effect);
            return E_FAIL;
        }
        if (Failed(begun))
            return begun;   // another thread chose a technique of fewer passes: the next frame runs it
        // A pass began, so a later compile failure is reported again.
        FEffectFailing = false;
        const TEffectPassGuard guard(*device);
        if (Failed(DrawQuad(pass))) {
            Trace(*this, TEventType::Warning, "Failed to draw PS Quad");
            // The remaining passes are still drawn, but the frame reports the failure.
            result = E_FAIL;
        }
    }
    return result;
}

void TSimplePixelShaderPostProcessingView::TellCompileError(TGfxDevice& Device, TGfxEffect& Effect)
{
    // Only the first failure of a run is logged; RunEffect clears FEffectFailing once a pass
    // begins.
    if (std::exchange(FEffectFailing, true))
        return;
    try {
        // The compile error is reported through the thrown exception's message.
        Device.CompileEffect(Effect);
    } catch (const std::exception& e) {
        Trace(*this, TEventType::Warning, "Failed to compile effect technique \"%s\": %s", Effect.Technique(), std::string(e.what()));
    }
}

HRESULT TSimplePixelShaderPostProcessingView::DrawQuad(std::size_t)
{
    // The pass number is not used: every pass draws the same quad.
    return DrawRenderingQuad();
}
