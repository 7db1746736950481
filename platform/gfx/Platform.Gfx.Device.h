#pragma once
// The graphics device of the render engine, over OpenGL 3.3 core: only what the engine calls. It draws into
// a back buffer of its creation size (a framebuffer object, so that tests and screenshots read it back),
// which Present stretches to the window's client area; a resize does not recreate it.
//
// Render thread only, apart from making resources (CreateTexture and the others take no GL call) and
// Garbage(): resources realise on first use, and the last owner may let go on any thread.

#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Picture.h"
#include "Platform.Gfx.Resources.h"
#include "Platform.Gfx.Types.h"
#include "System.Types.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class TGfxEffect;
class TGfxFixedProgram;

// Texture targets hold colour premultiplied by alpha, and their alpha is the coverage of what was drawn.
// So: a straight source blended by its alpha adds its alpha "over" the target's (one, one minus source
// alpha), where blending alpha like colour would square a translucent layer's alpha in a transparent texture,
// and square it again at each layer on its way to the screen; a premultiplied source adds its colour as it
// is; and a straight source written into a texture without blending is scaled by its alpha on the way.
// The back buffer's alpha is never shown, and it takes straight writes as they are.
TGfxBlending GfxBlending(const TGfxRenderStates& States, bool TextureTarget, bool SourcePremultiplied) noexcept;

class TGfxDevice {
public:
    // The context must be current on the calling thread, which becomes the device's thread. Resources made
    // for an earlier device of the same owner share its garbage, and are realised again here.
    TGfxDevice(std::unique_ptr<TGfxContext> Context, TGfxSize BackBufferSize,
               std::shared_ptr<TGfxGarbage> Garbage = std::make_shared<TGfxGarbage>());
    ~TGfxDevice();
    TGfxDevice(const TGfxDevice&) = delete;
    TGfxDevice& operator=(const TGfxDevice&) = delete;

    TGfxContext& Context() noexcept { return *FContext; }
    std::string Renderer() const { return FRenderer; }
    TGfxSize BackBufferSize() const noexcept { return FBackBufferSize; }

    // ---- Resources: any thread ----
    std::shared_ptr<TGfxTexture> CreateTexture(int Width, int Height, TGfxFormat Format) const;
    std::shared_ptr<TGfxTexture> CreateRenderTarget(int Width, int Height) const;
    std::shared_ptr<TGfxTexture> CreateStreamedTexture(int Width, int Height, TGfxFormat Format) const;
    std::shared_ptr<TGfxVertexBuffer> CreateVertexBuffer(TGfxVertexFormat Format, std::uint32_t VertexCount) const;
    std::shared_ptr<TGfxIndexBuffer> CreateIndexBuffer(std::uint32_t IndexCount, bool Wide) const;
    const std::shared_ptr<TGfxGarbage>& Garbage() const noexcept { return FGarbage; }

    // ---- Lost contexts ----
    // S_OK; GFXERR_DEVICELOST once after a reset of the GPU; GFXERR_DEVICENOTRESET until Reset succeeds.
    HRESULT DeviceState() noexcept;
    // A new context in place of a lost one (or of a working one, to take new settings): resources realise
    // again from their CPU copies on their next use. Throws EGfxError.
    void Reset(std::unique_ptr<TGfxContext> Context);
    // What a reset of the GPU does to the context: for tests of the lost-device path.
    void MarkLost() noexcept { FLost = true; }
    // Lost and not reset yet (DeviceState tells it once; this asks without telling).
    bool Lost() const noexcept { return FLost; }
    // Times the context was made: a resource realised in an older one is realised again.
    std::uint64_t Generation() const noexcept { return FGeneration; }

    // ---- State ----
    void SetTransform(TGfxTransform Kind, const TGfxMatrix& Matrix) noexcept;
    const TGfxMatrix& Transform(TGfxTransform Kind) const noexcept { return FTransforms[static_cast<int>(Kind)]; }
    // Read at each draw; changes cost only what differs from the last draw.
    TGfxRenderStates& RenderStates() noexcept { return FStates; }
    TGfxSamplerState& Sampler() noexcept { return FSampler; }
    void SetLight(int Index, const TGfxLight& Light);
    void LightEnable(int Index, bool Enable);
    void SetMaterial(const TGfxMaterial& Material) noexcept { FMaterial = Material; }
    // Stage 0; nullptr: no texture. The device keeps it alive while it is set.
    void SetTexture(std::shared_ptr<TGfxTexture> Texture) noexcept { FTexture = std::move(Texture); }
    // In pixels of the current target; a new target resets it to the whole target.
    void SetViewport(const TRect& Viewport) noexcept { FViewport = Viewport; }
    const TRect& Viewport() const noexcept { return FViewport; }
    void SetScissorRect(const TRect& Rect) noexcept { FScissor = Rect; }
    // A render target, or nullptr for the back buffer.
    HRESULT SetRenderTarget(std::shared_ptr<TGfxTexture> Target);

    // ---- Streamed textures: render thread ----
    // New pixels for a streamed texture, 4 bytes a pixel (B, G, R, A or x), rows of Stride bytes, row 0 at
    // the top, handed to OpenGL through a pixel buffer object. E_INVALIDARG for a texture that is not
    // streamed, a stride below the width, or too few bytes.
    HRESULT UpdateStreamedTexture(TGfxTexture& Texture, std::span<const std::uint8_t> Pixels, int Stride);

    // ---- Effects ----
    // Compiles every pass of every technique now, unless done in this context already (a draw compiles
    // only the technique it uses, after a new context). Throws EGfxError with the compiler's log, naming
    // the technique, the pass and the effect's files; a technique that failed is not compiled again in
    // the same context, and throws the same error.
    void CompileEffect(TGfxEffect& Effect);
    // Until EndEffectPass, draws use Pass of the effect's current technique, with the effect's parameters
    // as they are at each draw, and its depth state. A pass that samples the current target draws into a
    // second target of the same size, which then takes the first one's place: it reads what the previous
    // pass left, and the drawing must cover the whole target. E_INVALIDARG for a pass the technique lacks;
    // E_FAIL when the technique does not compile. EndEffectPass gives back the depth state of before.
    HRESULT BeginEffectPass(std::shared_ptr<TGfxEffect> Effect, std::size_t Pass);
    void EndEffectPass() noexcept;

    // ---- Drawing ----
    // Each rectangle (all of the viewport when none is given) of the target, depth or stencil.
    HRESULT Clear(std::span<const TRect> Rects, std::uint32_t Flags, TGfxColor Color, float Z, std::uint32_t Stencil);
    HRESULT DrawPrimitive(TGfxPrimitive Type, TGfxVertexBuffer& Vertices, std::uint32_t StartVertex, std::uint32_t Count);
    HRESULT DrawIndexedPrimitive(TGfxPrimitive Type, TGfxVertexBuffer& Vertices, TGfxIndexBuffer& Indices,
                                 std::int32_t BaseVertex, std::uint32_t StartIndex, std::uint32_t Count);
    // Vertices from memory, Count primitives of Format.
    HRESULT DrawPrimitiveUP(TGfxPrimitive Type, TGfxVertexFormat Format, std::uint32_t Count, std::span<const std::uint8_t> Vertices);
    // Copies and scales a rectangle between render targets (nullptr: the back buffer); null rectangles
    // mean the whole surface. Textures that are not targets may be sources.
    HRESULT StretchRect(TGfxTexture* Source, const TRect* SourceRect, TGfxTexture* Dest, const TRect* DestRect, TGfxFilter Filter);
    // What the back buffer (or Target) holds now, row 0 at the top.
    TPicture ReadBackBuffer();
    TPicture ReadTarget(TGfxTexture& Target);
    // The back buffer stretched to the window's client area, then shown. A 0 × 0 client area shows
    // nothing and is no failure. Without a window, the frame is finished and nothing is shown.
    HRESULT Present();
    // 1: presents wait for the vertical blank.
    bool SetSwapInterval(int Interval) noexcept { return FContext->SetSwapInterval(Interval); }

    std::uint64_t DrawCalls() const noexcept { return FDrawCalls; }
    // Waits until the GPU has done everything asked so far: for measurements.
    void Finish();

private:
    void CreateGLState();
    void DestroyGLState() noexcept;
    void EmptyGarbage();
    void Realise(TGfxTexture& Texture);
    void Realise(TGfxCopiedResource& Buffer, unsigned Target);
    void BindTarget(TGfxTexture* Target);
    void ApplyStates();
    void ApplyUniforms(TGfxVertexFormat Format);
    // The effect pass's program and parameters; the spare target to draw into when the pass samples the
    // current one, else nullptr.
    std::shared_ptr<TGfxTexture> ApplyEffectUniforms();
    std::shared_ptr<TGfxTexture> SpareTarget(const TGfxTexture& Target);
    void CompileTechnique(TGfxEffect& Effect, std::size_t Technique);
    TGfxFixedProgram& Program(std::uint32_t Features);
    void BindVertexLayout(TGfxVertexFormat Format, std::size_t Offset);
    HRESULT Draw(TGfxPrimitive Type, TGfxVertexFormat Format, std::uint32_t Count, const std::function<void(unsigned, int)>& Issue);
    TPicture Read(int Width, int Height);

    std::unique_ptr<TGfxContext> FContext;
    std::string FRenderer;
    TGfxSize FBackBufferSize;
    std::shared_ptr<TGfxGarbage> FGarbage;
    std::uint64_t FGeneration;
    bool FLost = false;
    bool FLossReported = false;

    // GL objects of the device itself, remade with each context.
    bool FHasGLState = false;
    std::array<std::unique_ptr<TGfxFixedProgram>, 64> FPrograms;   // by features, compiled on first use
    std::uint32_t FCurrentProgram = 0;                              // the GL name in use
    std::uint32_t FBackBuffer = 0, FBackColor = 0, FBackDepth = 0;
    std::uint32_t FVertexArray = 0, FStreamBuffer = 0, FUploadBuffer = 0;
    std::array<std::uint32_t, 8> FEffectSamplers{};   // by minification, magnification and wrapping
    int FEffectUnits = 0;                              // texture units the last effect draw bound samplers to

    std::array<TGfxMatrix, 3> FTransforms{};
    TGfxRenderStates FStates;
    std::optional<TGfxRenderStates> FApplied;   // what OpenGL holds; none after a new context
    TGfxBlending FAppliedBlending;               // with FApplied
    TGfxSamplerState FSampler;
    std::array<TGfxLight, GfxMaxLights> FLights{};
    std::array<bool, GfxMaxLights> FLightEnabled{};
    TGfxMaterial FMaterial;
    std::shared_ptr<TGfxTexture> FTexture;
    std::shared_ptr<TGfxTexture> FTarget;
    TRect FViewport, FScissor;
    std::shared_ptr<TGfxEffect> FEffect;   // between BeginEffectPass and EndEffectPass
    std::size_t FEffectTechnique = 0, FEffectPass = 0;   // as they were at BeginEffectPass
    bool FZEnableBeforeEffect = true;
    std::vector<std::shared_ptr<TGfxTexture>> FSpareTargets;   // for passes that sample their own target
    std::uint64_t FDrawCalls = 0;
};
